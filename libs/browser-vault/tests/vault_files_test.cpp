// The vault files: the frozen format, the reading rules, the key file and
// the atomic write, including a save killed half-way.

#include <gtest/gtest.h>

#include <csignal>
#include <fstream>
#include <sodium.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include "kelvarin/testing/temp_dir.h"
#include "kelvarin/vault/vault_files.h"
#include "test_guard.h"

namespace kelvarin::vault {
namespace {

namespace fs = std::filesystem;
using testing::read_text;
using testing::TestGuard;
using testing::write_text;

VaultKey key_of(std::uint8_t first) {
  VaultKey key;
  // Counts up from `first` and wraps past 255. Keys made from different starts differ in each
  // byte, as with `key_of(20)` and `key_of(21)` below.
  for (std::size_t i = 0; i < key.bytes.size(); ++i) key.bytes[i] = static_cast<std::uint8_t>(first + i);
  return key;
}

VaultEntry entry(std::string id, std::string origin, std::string user, std::string_view password, std::int64_t t) {
  return VaultEntry{std::move(id), std::move(origin), std::move(user), SecretText(password), t};
}

// Seals `plaintext` the way the format says, independently of the code:
// the tag is written out here so that changing it in the code fails.
struct Sealed {
  std::string nonce_hex, data_hex;
};
// The tag goes in as additional data: it is authenticated but not stored, so the reader must
// supply the same one.
Sealed seal_by_hand(std::string_view plaintext, const VaultKey& key, std::string_view tag = "kelvarin-vault-v1") {
  // `sodium_init` returns 1 when the library is already set up, so only a negative value is a
  // failure.
  EXPECT_GE(sodium_init(), 0);
  std::array<std::uint8_t, 24> nonce{};
  // A fixed nonce makes the hand-made file the same on each run.
  for (std::size_t i = 0; i < nonce.size(); ++i) nonce[i] = static_cast<std::uint8_t>(0xA0 + i);
  // The sealed text is 16 bytes longer than the plain one, for the authentication tag.
  std::vector<std::uint8_t> out(plaintext.size() + 16);
  unsigned long long n = 0;
  crypto_aead_xchacha20poly1305_ietf_encrypt(out.data(), &n, reinterpret_cast<const std::uint8_t*>(plaintext.data()),
                                             plaintext.size(), reinterpret_cast<const std::uint8_t*>(tag.data()),
                                             tag.size(), nullptr, nonce.data(), key.bytes.data());
  return {hex_prefix(nonce, 24), hex_prefix(out, out.size())};
}

// Without spaces and in this field order, which the offsets in the tests rely on: the nonce starts
// at 16, the data at 74.
std::string file_text(const Sealed& s) {
  return "{\"v\":1,\"nonce\":\"" + s.nonce_hex + "\",\"data\":\"" + s.data_hex + "\"}";
}

class VaultFiles : public ::testing::Test {
 protected:
  // Declared first because `dir` and `guard` are built from its path. The guard's key folder lies
  // outside "profile", so a test can move the profile without moving the wrapping key.
  kelvarin::testing::TempDir temp{"kelvarin-vault"};
  fs::path dir = temp.path() / "profile" / "vault";
  TestGuard guard{temp.path() / "keys"};
};

TEST_F(VaultFiles, TheFormatTagAndLayoutAreFrozen) {
  // A file written by hand under the 17-byte tag opens...
  VaultKey key = key_of(1);
  // `open_vault` and `seal_vault` are used here without `load_vault_key`, which is what creates
  // the folder on first use.
  fs::create_directories(dir);
  const std::string plain =
      R"([{"id":"a1","origin":"https://example.org","username":"ann","password":"p\"w\\\u00e9","updated":-5}])";
  write_text(dir / "passwords.vault", file_text(seal_by_hand(plain, key)));
  auto opened = open_vault(dir, key);
  ASSERT_TRUE(opened.has_value());
  ASSERT_EQ(opened->size(), 1u);
  EXPECT_EQ((*opened)[0].origin, "https://example.org");
  EXPECT_EQ((*opened)[0].password.view(), "p\"w\\\xc3\xa9");
  EXPECT_EQ((*opened)[0].updated, -5);

  // ...one under any other tag does not.
  write_text(dir / "passwords.vault", file_text(seal_by_hand(plain, key, "kelvarin-vault-v2")));
  // Key and nonce are right here; only the additional data differs, and that alone must make
  // decryption fail.
  EXPECT_TRUE(std::holds_alternative<DecryptFailed>(open_vault(dir, key).error()));

  // What the code writes is the same layout, and opens with the hand-made tag.
  ASSERT_TRUE(seal_vault(dir, key, *opened).has_value());
  std::string text = read_text(dir / "passwords.vault");
  // The opening takes 16 characters, the nonce 48 (24 bytes), the middle piece 10, so the data
  // starts at 74. The 2 taken off its length are the closing quote and brace.
  ASSERT_EQ(text.substr(0, 16), "{\"v\":1,\"nonce\":\"");
  auto nonce = hex_decode(text.substr(16, 48));
  ASSERT_EQ(text.substr(64, 10), "\",\"data\":\"");
  auto data = hex_decode(text.substr(74, text.size() - 74 - 2));
  ASSERT_TRUE(nonce && data);
  std::vector<std::uint8_t> back(data->size() - 16);
  unsigned long long n = 0;
  const std::string_view tag = "kelvarin-vault-v1";
  ASSERT_EQ(crypto_aead_xchacha20poly1305_ietf_decrypt(back.data(), &n, nullptr, data->data(), data->size(),
                                                       reinterpret_cast<const std::uint8_t*>(tag.data()), tag.size(),
                                                       nonce->data(), key.bytes.data()),
            0);
  EXPECT_EQ(std::string(back.begin(), back.end()),
            R"([{"id":"a1","origin":"https://example.org","username":"ann","password":"p\"w\\é","updated":-5}])");
}

TEST_F(VaultFiles, EmptyListSealsTo36HexDigitsAndEverySealIsFresh) {
  VaultKey key = key_of(7);
  fs::create_directories(dir);
  ASSERT_TRUE(seal_vault(dir, key, {}).has_value());
  std::string first = read_text(dir / "passwords.vault");
  // An empty list is the two bytes "[]"; with the 16-byte tag that makes 18 bytes, or 36 hex
  // digits, and 112 characters for the file.
  EXPECT_EQ(first.size(), 16 + 48 + 10 + 36 + 2u);
  ASSERT_TRUE(seal_vault(dir, key, {}).has_value());
  // Same key and same list, yet a different file: each seal must draw a new nonce, since using one
  // twice under the same key breaks the cipher's secrecy.
  EXPECT_NE(read_text(dir / "passwords.vault"), first);
  auto opened = open_vault(dir, key);
  ASSERT_TRUE(opened.has_value());
  EXPECT_TRUE(opened->empty());
}

TEST_F(VaultFiles, AwkwardPasswordsComeBackByteForByte) {
  VaultKey key = key_of(3);
  fs::create_directories(dir);
  std::vector<VaultEntry> entries;
  // The length 11 is given by hand to take in the literal's closing zero: the ten visible
  // characters are followed by a NUL byte, which must survive as well. The list also has an emoji
  // beyond 16 bits and an empty password.
  const std::string awkward[] = {"quote\" back\\slash", std::string("ctl\x01\x1f\n\t\b\f\r", 11),
                                 "नमस्ते 🙂 ß", ""};
  for (std::size_t i = 0; i < std::size(awkward); ++i)
    entries.push_back(entry("id" + std::to_string(i), "https://s", "u" + awkward[i], awkward[i], 1700000000 + i));
  ASSERT_TRUE(seal_vault(dir, key, entries).has_value());
  auto opened = open_vault(dir, key);
  ASSERT_TRUE(opened.has_value());
  ASSERT_EQ(opened->size(), entries.size());
  for (std::size_t i = 0; i < entries.size(); ++i) {
    EXPECT_EQ((*opened)[i].password.view(), awkward[i]);
    EXPECT_EQ((*opened)[i].username, "u" + awkward[i]);
    EXPECT_EQ((*opened)[i].id, "id" + std::to_string(i));
  }
}

TEST_F(VaultFiles, ReadingRulesOfTheFile) {
  VaultKey key = key_of(9);
  fs::create_directories(dir);
  // One good sealed list serves all the cases. Only the text around it changes, so a refusal comes
  // from the rules for the outer file.
  Sealed s = seal_by_hand("[]", key);
  std::string upper = s.data_hex;
  for (char& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  // Both carry their quotes. Cases that spoil the hex build it by hand instead: a nonce of 47
  // digits, of 23 or of 25 bytes, and data of 15 bytes (shorter than the tag), of odd length or
  // with "zz" in it.
  const std::string N = "\"" + s.nonce_hex + "\"", D = "\"" + s.data_hex + "\"";
  // The version must be a whole number from 0 to 255 but need not be 1: 7 and 0 open, 256, -1, 1.0
  // and "1" do not. Fields may come in any order or as a bare array, and unknown ones are ignored.
  // A repeated or missing field, a byte order mark or text after the end is refused.
  struct Case {
    std::string text;
    bool opens;
  } cases[] = {
      {"{\"v\":7,\"nonce\":" + N + ",\"data\":" + D + "}", true},
      {"{\"data\":" + D + ",\"nonce\":" + N + ",\"v\":0}", true},
      {"[1," + N + "," + D + "]", true},
      {" {\"v\":1,\"x\":{\"deep\":[1,2.5e3,null,true]},\"nonce\":" + N + ",\"data\":\"" + upper + "\"}\n", true},
      {"{\"v\":1,\"nonce\":" + N + ",\"data\":" + D + "}\r\n\t ", true},
      {"{\"v\":256,\"nonce\":" + N + ",\"data\":" + D + "}", false},
      {"{\"v\":-1,\"nonce\":" + N + ",\"data\":" + D + "}", false},
      {"{\"v\":1.0,\"nonce\":" + N + ",\"data\":" + D + "}", false},
      {"{\"v\":\"1\",\"nonce\":" + N + ",\"data\":" + D + "}", false},
      {"{\"nonce\":" + N + ",\"data\":" + D + "}", false},
      {"{\"v\":1,\"nonce\":" + N + ",\"nonce\":" + N + ",\"data\":" + D + "}", false},
      {"[1," + N + "]", false},
      {"[1," + N + "," + D + ",4]", false},
      {"\xEF\xBB\xBF{\"v\":1,\"nonce\":" + N + ",\"data\":" + D + "}", false},
      {"{\"v\":1,\"nonce\":" + N + ",\"data\":" + D + "}x", false},
      {"{\"v\":1,\"nonce\":\"" + s.nonce_hex.substr(1) + "\",\"data\":" + D + "}", false},
      {"{\"v\":1,\"nonce\":\"" + s.nonce_hex.substr(2) + "\",\"data\":" + D + "}", false},
      {"{\"v\":1,\"nonce\":\"" + s.nonce_hex + "00\",\"data\":" + D + "}", false},
      {"{\"v\":1,\"nonce\":" + N + ",\"data\":\"" + s.data_hex.substr(0, 30) + "\"}", false},
      {"{\"v\":1,\"nonce\":" + N + ",\"data\":\"" + s.data_hex.substr(0, 35) + "\"}", false},
      {"{\"v\":1,\"nonce\":" + N + ",\"data\":\"" + s.data_hex.substr(0, 34) + "zz\"}", false},
      {"", false},
  };
  for (const auto& c : cases) {
    write_text(dir / "passwords.vault", c.text);
    auto opened = open_vault(dir, key);
    EXPECT_EQ(opened.has_value(), c.opens) << c.text;
    // Each refusal gives the same error, whether the JSON, the hex or the decryption failed.
    if (!c.opens && !opened) { EXPECT_TRUE(std::holds_alternative<DecryptFailed>(opened.error())) << c.text; }
  }
}

TEST_F(VaultFiles, ReadingRulesOfTheEntryList) {
  VaultKey key = key_of(11);
  fs::create_directories(dir);
  // Ends before `updated`, so that a case can leave that field out, spoil it or add a repeated one
  // after it.
  const std::string e = R"("id":"i","origin":"o","username":"u","password":"p")";
  // An entry may also be a bare array in the order id, origin, username, password, updated. The
  // time must fit a signed 64-bit integer: 9223372036854775808 is one too many. Half a surrogate
  // pair, broken UTF-8, a raw tab inside a string and a trailing comma are refused too.
  struct Case {
    std::string plain;
    bool opens;
    std::string password = "p";
  } cases[] = {
      {"[{" + e + ",\"updated\":1}]", true},
      {R"([{"updated":1,"password":"p","username":"u","origin":"o","id":"i","more":{"a":[]}}])", true},
      {R"([["i","o","u","p",1]])", true},
      {R"([{"id":"i","origin":"o","username":"u","password":"\ud83d\ude42\u00e9","updated":1}])", true, "🙂é"},
      {" [ ] ", true, ""},
      {"[{" + e + "}]", false},
      {"[{" + e + ",\"updated\":1.5}]", false},
      {"[{" + e + ",\"updated\":9223372036854775808}]", false},
      {"[{" + e + ",\"updated\":\"1\"}]", false},
      {"[{" + e + ",\"updated\":1,\"id\":\"again\"}]", false},
      {R"([["i","o","u","p"]])", false},
      {R"({"entries":[]})", false},
      {"", false},
      {R"([{"id":"i","origin":"o","username":"u","password":"\ud83d","updated":1}])", false},
      {"[{\"id\":\"i\",\"origin\":\"o\",\"username\":\"u\",\"password\":\"\xC3\x28\",\"updated\":1}]", false},
      {"[{\"id\":\"i\",\"origin\":\"o\",\"username\":\"u\",\"password\":\"tab\there\",\"updated\":1}]", false},
      {"[{" + e + ",\"updated\":1},]", false},
  };
  for (const auto& c : cases) {
    // Sealed properly for each case, so decryption succeeds and a refusal can only come from
    // reading the list.
    write_text(dir / "passwords.vault", file_text(seal_by_hand(c.plain, key)));
    auto opened = open_vault(dir, key);
    ASSERT_EQ(opened.has_value(), c.opens) << c.plain;
    if (opened && !opened->empty()) { EXPECT_EQ((*opened)[0].password.view(), c.password) << c.plain; }
    if (!opened) { EXPECT_TRUE(std::holds_alternative<DecryptFailed>(opened.error())) << c.plain; }
  }
}

TEST_F(VaultFiles, AnyChangedByteOrAnotherKeyFailsToOpen) {
  VaultKey key = key_of(20);
  fs::create_directories(dir);
  ASSERT_TRUE(seal_vault(dir, key, {entry("i", "o", "u", "secret", 1)}).has_value());
  const std::string good = read_text(dir / "passwords.vault");
  // The first and last digit of the nonce (16 and 63) and of the data (74 and three from the end,
  // before the closing quote and brace).
  for (std::size_t at : {std::size_t{16}, std::size_t{63}, std::size_t{74}, good.size() - 3}) {
    std::string bad = good;
    // The replacement is still a hex digit, so the file parses as before and it is the decryption
    // that has to notice the change.
    bad[at] = bad[at] == '0' ? '1' : '0';
    write_text(dir / "passwords.vault", bad);
    EXPECT_TRUE(std::holds_alternative<DecryptFailed>(open_vault(dir, key).error())) << at;
  }
  write_text(dir / "passwords.vault", good);
  EXPECT_TRUE(std::holds_alternative<DecryptFailed>(open_vault(dir, key_of(21)).error()));
  // The untouched file still opens with its own key, so the failures above came from the changes
  // and not from the file.
  EXPECT_TRUE(open_vault(dir, key).has_value());
}

TEST_F(VaultFiles, FirstUseMakesAPrivateFolderAndKeyAndTheKeyStays) {
  auto key = load_vault_key(dir, guard);
  ASSERT_TRUE(key.has_value());
  struct stat st {};
  ASSERT_EQ(::stat(dir.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0700u);
  ASSERT_EQ(::stat((dir / "vault.key").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  // Loading the key makes the key file only; the vault file first appears when something is
  // sealed.
  EXPECT_FALSE(fs::exists(dir / "passwords.vault"));
  // The key file names no path: a moved profile keeps its vault.
  EXPECT_EQ(read_text(dir / "vault.key").find("profile"), std::string::npos);

  ASSERT_TRUE(seal_vault(dir, *key, {entry("i", "o", "u", "pw", 1)}).has_value());
  fs::rename(temp.path() / "profile", temp.path() / "moved");
  auto again = load_vault_key(temp.path() / "moved" / "vault", guard);
  ASSERT_TRUE(again.has_value());
  EXPECT_EQ(again->bytes, key->bytes);
  // Still one protection after two loads: the second unwrapped the key it found and did not make a
  // new one.
  EXPECT_EQ(guard.protects, 1);
  EXPECT_EQ(open_vault(temp.path() / "moved" / "vault", *again)->at(0).password.view(), "pw");
}

TEST_F(VaultFiles, ALostKeyBesideAVaultIsDecryptFailedAndNoNewKeyIsMade) {
  auto key = load_vault_key(dir, guard);
  ASSERT_TRUE(key.has_value());
  ASSERT_TRUE(seal_vault(dir, *key, {entry("i", "o", "u", "pw", 1)}).has_value());
  const std::string vault = read_text(dir / "passwords.vault");

  fs::remove(dir / "vault.key");
  // The vault file is there but its key is not. A new key could not open it, and the next save
  // would overwrite entries that the old key, if put back, could still read.
  auto lost = load_vault_key(dir, guard);
  ASSERT_FALSE(lost.has_value());
  EXPECT_TRUE(std::holds_alternative<DecryptFailed>(lost.error()));
  EXPECT_FALSE(fs::exists(dir / "vault.key"));

  fs::create_directory(dir / "vault.key");  // there but unreadable as a file
  EXPECT_TRUE(std::holds_alternative<DecryptFailed>(load_vault_key(dir, guard).error()));
  // The single protection is the one from the first load; neither failed load made another.
  EXPECT_EQ(guard.protects, 1);
  EXPECT_EQ(read_text(dir / "passwords.vault"), vault);
}

TEST_F(VaultFiles, AKeyThatUnwrapsToTheWrongLengthIsDecryptFailed) {
  ASSERT_TRUE(load_vault_key(dir, guard).has_value());
  // The first load above left a good key file, so only the length is wrong: 16 bytes where the
  // vault key has 32.
  guard.unwrap_override = std::vector<std::uint8_t>(16, 1);
  EXPECT_TRUE(std::holds_alternative<DecryptFailed>(load_vault_key(dir, guard).error()));
}

TEST_F(VaultFiles, AFailedRenameKeepsTheTargetAndAWriteNeverFollowsALink) {
  fs::create_directories(dir);
  const std::vector<std::uint8_t> bytes = {'n', 'e', 'w'};
  // A folder in the target's place cannot be renamed over.
  fs::create_directories(dir / "passwords.vault" / "inside");
  // The write goes to a temporary file first and is then renamed over the target. Here the rename
  // is what fails, so the target stays as it was.
  auto failed = write_file_atomically(dir / "passwords.vault", bytes);
  ASSERT_FALSE(failed.has_value());
  ASSERT_TRUE(std::holds_alternative<VaultFileError>(failed.error()));
  EXPECT_NE(std::get<VaultFileError>(failed.error()).text.find("(os error "), std::string::npos);
  EXPECT_TRUE(fs::is_directory(dir / "passwords.vault" / "inside"));
  // The temporary name swaps the extension, "passwords.vault" to "passwords.tmp". The file is
  // complete before the rename and is left in place when the rename fails.
  EXPECT_EQ(read_text(dir / "passwords.tmp"), "new");

  // A link planted at the temporary name is not written through.
  write_text(temp.path() / "victim", "keep");
  // "never-save.tmp" is the temporary name for "never-save.json". The write must fail here,
  // because following the link would replace the contents of "victim".
  fs::create_symlink(temp.path() / "victim", dir / "never-save.tmp");
  EXPECT_FALSE(write_file_atomically(dir / "never-save.json", bytes).has_value());
  EXPECT_EQ(read_text(temp.path() / "victim"), "keep");

  ASSERT_TRUE(write_file_atomically(dir / "vault.key", bytes).has_value());
  struct stat st {};
  ASSERT_EQ(::stat((dir / "vault.key").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  // After a good write the temporary file has become the target, so nothing is left under its
  // name.
  EXPECT_FALSE(fs::exists(dir / "vault.tmp"));
}

TEST_F(VaultFiles, ASaveKilledAtAnyMomentLeavesAReadableVault) {
  auto key = load_vault_key(dir, guard);
  ASSERT_TRUE(key.has_value());
  // One save before the first kill, so that a readable vault exists even if a child is stopped
  // before its own first save is done.
  ASSERT_TRUE(seal_vault(dir, *key, {entry("i0", "o", "u", "pw", 0)}).has_value());
  // The kill comes after 3 ms in the first round and 21.7 ms in the last, to catch the saver at
  // different points of its work.
  for (int round = 0; round < 12; ++round) {
    pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
      std::vector<VaultEntry> entries;
      // The list grows with each save, so the writes get longer, and the loop ends only by the
      // kill or a failed save.
      for (int i = 0;; ++i) {
        std::string n = std::to_string(i);
        entries.push_back(entry(n, n, "u", std::string(200, 'x'), i));
        // `_exit` skips destructors and exit handlers; a normal exit could run the parent's test
        // clean-up in the child as well.
        if (!seal_vault(dir, *key, entries)) ::_exit(3);
      }
    }
    ::usleep(static_cast<useconds_t>(3000 + round * 1700));
    ::kill(child, SIGKILL);
    int status = 0;
    ::waitpid(child, &status, 0);
    // Ending by signal means no save failed before the kill. This also covers a temporary file
    // left by an earlier round: if it blocked the next save, the child would leave with code 3.
    ASSERT_TRUE(WIFSIGNALED(status)) << "the saver stopped on its own";
    auto opened = open_vault(dir, *key);
    ASSERT_TRUE(opened.has_value()) << "round " << round;
    // Each list sealed in this test has at least one entry, so the vault cannot be empty whether
    // the old or the new file is in place.
    EXPECT_FALSE(opened->empty());
  }
}

TEST(VaultHex, PrefixAndDecode) {
  const std::vector<std::uint8_t> bytes = {0x00, 0x0f, 0xa5, 0xff};
  EXPECT_EQ(hex_prefix(bytes, 4), "000fa5ff");
  // The count is in bytes, not digits: 2 gives four characters.
  EXPECT_EQ(hex_prefix(bytes, 2), "000f");
  EXPECT_EQ(hex_prefix(bytes, 0), "");
  // Upper and lower case may be mixed, and an empty text decodes to an empty list, not to a
  // failure. An odd length, a letter past f and a space are refused.
  struct Case {
    std::string_view text;
    std::optional<std::vector<std::uint8_t>> bytes;
  } cases[] = {
      {"", std::vector<std::uint8_t>{}},
      {"000fA5Ff", bytes},
      {"abc", std::nullopt},
      {"0g", std::nullopt},
      {" 0", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(hex_decode(c.text), c.bytes) << c.text;
}

TEST(VaultSecrets, MovedAndWipedTextsLeaveNoBytes) {
  SecretText short_one("hunter2");
  // Taken before the move, to look at the old place afterwards. "hunter2" is short enough to lie
  // inside the object, and `short_one` stays in scope, so the pointer remains valid.
  const char* inline_buffer = short_one.data();
  SecretText taken(std::move(short_one));
  EXPECT_EQ(taken.view(), "hunter2");
  // The source's inline buffer is zeroed, not just marked empty.
  for (int i = 0; i < 7; ++i) EXPECT_EQ(inline_buffer[i], '\0');

  SecretBytes bytes = {1, 2, 3};
  // Makes the buffer larger than its contents, so that the capacity of 0 below shows the memory
  // was given back and not just marked empty.
  bytes.reserve(64);
  wipe_bytes(bytes);
  EXPECT_EQ(bytes.capacity(), 0u);

  VaultEntry e = entry("id", "o", "u", "pw", 1);
  wipe_entry(e);
  EXPECT_TRUE(e.password.empty());
  EXPECT_TRUE(e.id.empty());
}

}  // namespace
}  // namespace kelvarin::vault

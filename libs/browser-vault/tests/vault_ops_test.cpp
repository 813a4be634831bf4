// The five vault operations through a guard that answers as the test says,
// and the never-save list.

#include <gtest/gtest.h>

#include <fstream>
#include <thread>

#include "kelvarin/testing/temp_dir.h"
#include "kelvarin/vault/vault_files.h"
#include "kelvarin/vault/vault_ops.h"
#include "test_guard.h"

namespace kelvarin::vault {
namespace {

namespace fs = std::filesystem;
using testing::read_text;
using testing::TestGuard;
using testing::write_text;

// Exercises save, fill, list, show and delete against a vault on disk, then error texts and the
// never-save list. Tests create entries through vault_save, or seal them directly with the vault
// key, and read them back through the other operations. The VaultOps tests share one temporary
// folder and one guard per test, and the guard records the reasons it was asked with and how often
// it protected a key. The NeverSave fixture further down has no guard, because those functions
// take just the vault folder.
class VaultOps : public ::testing::Test {
 protected:
  // Declared first because the two members below read temp.path() in their initialisers. Members
  // are destroyed in reverse order, so the guard goes before the folder.
  kelvarin::testing::TempDir temp{"kelvarin-vault-ops"};
  fs::path dir = temp.path() / "vault";
  TestGuard guard{temp.path() / "keys"};

  // Uses EXPECT because gtest's ASSERT macros need a function returning void. A failed save is
  // recorded and an empty item returned, so the calling test runs on.
  VaultListItem save(std::string_view origin, std::string_view user, std::string_view password) {
    auto saved = vault_save(dir, guard, origin, user, SecretText(password));
    EXPECT_TRUE(saved.has_value());
    return saved ? *saved : VaultListItem{};
  }
};

TEST_F(VaultOps, SavingTheSameSignInAgainReplacesItsPasswordKeepingItsId) {
  auto first = save("https://a.example", "ann", "old");
  // An id is 24 lower-case hex digits, which is 12 bytes written out.
  EXPECT_EQ(first.id.size(), 24u);
  EXPECT_EQ(first.id.find_first_not_of("0123456789abcdef"), std::string::npos);
  auto second = save("https://a.example", "ann", "new");
  EXPECT_EQ(second.id, first.id);
  // Not strictly greater: both saves can fall within the same clock tick.
  EXPECT_GE(second.updated, first.updated);
  save("https://b.example", "ann", "other site");
  // Origins are compared byte for byte, so this capital letter makes a third entry. The fill for
  // the lower-case origin still finds one login while the list holds three.
  save("https://A.example", "ann", "case differs");

  auto fill = vault_fill(dir, guard, "https://a.example");
  ASSERT_TRUE(fill.has_value());
  ASSERT_EQ(fill->size(), 1u);
  EXPECT_EQ((*fill)[0].password.view(), "new");
  EXPECT_EQ(vault_list(dir, guard)->size(), 3u);
  EXPECT_EQ(vault_show(dir, guard, first.id)->view(), "new");
}

// Older builds stored a hand-added password under its whole address: it
// still fills on its site, and the next save turns it into one site entry.
TEST_F(VaultOps, AnEntryStoredWithAPathFillsAndIsRewrittenOnTheNextSave) {
  // The vault as the old add form left it: a whole address, and the second
  // entry a page's own save then made beside it.
  {
    // Sealing a hand-made list with the real key goes round vault_save, which is how entries with
    // paths get into the vault here.
    auto key = load_vault_key(dir, guard);
    ASSERT_TRUE(key.has_value());
    std::vector<VaultEntry> old;
    old.push_back({"aaaaaaaaaaaaaaaaaaaaaaaa", "https://a.example/login?next=%2F", "ann", SecretText("typed"), 1});
    old.push_back({"bbbbbbbbbbbbbbbbbbbbbbbb", "https://a.example", "ann", SecretText("from the page"), 2});
    old.push_back({"cccccccccccccccccccccccc", "https://a.example/#signin", "bob", SecretText("bob's"), 3});
    old.push_back({"dddddddddddddddddddddddd", "https://a.example.evil/x", "ann", SecretText("look-alike"), 4});
    // Another port is another origin, so this one must stay out of the fill as well.
    old.push_back({"eeeeeeeeeeeeeeeeeeeeeeee", "https://a.example:8443/", "ann", SecretText("other port"), 5});
    ASSERT_TRUE(seal_vault(dir, *key, old).has_value());
  }
  auto fill = vault_fill(dir, guard, "https://a.example");
  ASSERT_TRUE(fill.has_value());
  std::vector<std::string> found;
  for (const auto& login : *fill) found.push_back(std::string(login.password.view()));
  // The three logins come back in stored order, and the entries for the other host and the other
  // port are left out.
  EXPECT_EQ(found, (std::vector<std::string>{"typed", "from the page", "bob's"}));

  // One sign-in, one entry: the exact one is kept, the copy goes.
  EXPECT_EQ(save("https://a.example", "ann", "newest").id, "bbbbbbbbbbbbbbbbbbbbbbbb");
  // For bob there is just the entry with a fragment, so it is updated in place: same id, origin
  // cut down to the bare site.
  auto rewritten = save("https://a.example", "bob", "bob's new");
  EXPECT_EQ(rewritten.id, "cccccccccccccccccccccccc");
  EXPECT_EQ(rewritten.origin, "https://a.example");
  auto list = vault_list(dir, guard);
  ASSERT_TRUE(list.has_value());
  std::vector<std::string> rows;
  for (const auto& item : *list) rows.push_back(item.origin + " " + item.username);
  // Five entries less ann's duplicate leave four. The two foreign ones keep their full addresses,
  // and '.' (0x2E) sorts before ':' (0x3A).
  EXPECT_EQ(rows, (std::vector<std::string>{"https://a.example ann", "https://a.example bob",
                                            "https://a.example.evil/x ann", "https://a.example:8443/ ann"}));
  fill = vault_fill(dir, guard, "https://a.example");
  found.clear();
  for (const auto& login : *fill) found.push_back(std::string(login.password.view()));
  EXPECT_EQ(found, (std::vector<std::string>{"newest", "bob's new"}));
}

TEST_F(VaultOps, ListSortsByOriginThenUserInByteOrder) {
  save("https://b", "zed", "1");
  save("https://b", "amy", "2");
  save("https://B", "x", "3");
  save("https://a", "q", "4");
  auto list = vault_list(dir, guard);
  ASSERT_TRUE(list.has_value());
  std::vector<std::string> rows;
  for (const auto& item : *list) rows.push_back(item.origin + " " + item.username);
  EXPECT_EQ(rows, (std::vector<std::string>{"https://B x", "https://a q", "https://b amy", "https://b zed"}));
}

TEST_F(VaultOps, AnEmptyVaultAndDeletingTheLastEntry) {
  // Reading a vault that does not exist gives an empty result rather than an error, and must not
  // create the file.
  EXPECT_TRUE(vault_list(dir, guard)->empty());
  EXPECT_TRUE(vault_fill(dir, guard, "https://a")->empty());
  EXPECT_FALSE(fs::exists(dir / "passwords.vault"));
  EXPECT_TRUE(std::holds_alternative<EntryMissing>(vault_show(dir, guard, "nope").error()));
  EXPECT_TRUE(std::holds_alternative<EntryMissing>(vault_delete(dir, guard, "nope").error()));
  EXPECT_FALSE(fs::exists(dir / "passwords.vault"));

  // Deleting the last entry leaves a sealed file with an empty list in it; the file itself stays.
  auto item = save("https://a", "u", "p");
  ASSERT_TRUE(vault_delete(dir, guard, item.id).has_value());
  EXPECT_TRUE(vault_list(dir, guard)->empty());
  // A sealed empty list: 36 hex digits of data.
  EXPECT_EQ(read_text(dir / "passwords.vault").size(), 16 + 48 + 10 + 36 + 2u);
  EXPECT_TRUE(std::holds_alternative<EntryMissing>(vault_show(dir, guard, item.id).error()));
}

TEST_F(VaultOps, EachOperationAsksWithItsReasonAndACancelTouchesNothing) {
  auto item = save("https://a", "u", "p");
  (void)vault_fill(dir, guard, "https://a");
  (void)vault_list(dir, guard);
  (void)vault_show(dir, guard, item.id);
  (void)vault_delete(dir, guard, item.id);
  // Comparing the whole list also proves that each of the five calls asked exactly once, in call
  // order.
  EXPECT_EQ(guard.reasons,
            (std::vector<std::string>{"Save a password", "Fill in a saved password", "View your saved passwords",
                                      "Show a saved password", "Delete a saved password"}));

  // A separate key folder means this guard starts without a key, so a protect call after the
  // refusal would show in its counter.
  TestGuard refusing(temp.path() / "keys2");
  refusing.answer = VerificationCancelled{};
  fs::path fresh = temp.path() / "fresh" / "vault";
  auto cancelled = vault_save(fresh, refusing, "https://a", "u", SecretText("p"));
  ASSERT_FALSE(cancelled.has_value());
  EXPECT_TRUE(std::holds_alternative<VerificationCancelled>(cancelled.error()));
  // Checks the parent folder too: a refused save must not even create directories.
  EXPECT_FALSE(fs::exists(temp.path() / "fresh"));
  EXPECT_EQ(refusing.protects, 0);
}

TEST_F(VaultOps, ConcurrentSavesAllLand) {
  std::vector<std::thread> jobs;
  // The index is captured by value because the loop changes it while threads run. The other
  // captures are references, which hold since the threads are joined before the test ends.
  for (int i = 0; i < 8; ++i)
    jobs.emplace_back([&, i] {
      EXPECT_TRUE(vault_save(dir, guard, "https://a", "user" + std::to_string(i), SecretText("pw")).has_value());
    });
  for (auto& j : jobs) j.join();
  // A save that read the list before another one wrote it would drop that entry, and the count
  // would fall below 8.
  EXPECT_EQ(vault_list(dir, guard)->size(), 8u);
  // All eight threads start with no key on disk, yet one key is made and protected once.
  EXPECT_EQ(guard.protects, 1);
}

TEST_F(VaultOps, TextThatIsNotUtf8IsRefusedAndTheVaultStaysReadable) {
  save("https://a", "u", "p");
  // The bytes 0xFF and 0xFE cannot occur in valid UTF-8. The refusal must come before anything is
  // written, so the earlier entry remains.
  auto bad = vault_save(dir, guard, "https://a", "v", SecretText("\xff\xfe"));
  ASSERT_FALSE(bad.has_value());
  EXPECT_TRUE(std::holds_alternative<GuardMessage>(bad.error()));
  EXPECT_EQ(vault_list(dir, guard)->size(), 1u);
}

// A guard's message passes through unchanged, while a file error gets a prefix before the system's
// words.
TEST(VaultErrorText, Sentences) {
  struct Case {
    VaultError error;
    std::string text;
  } cases[] = {
      {VerificationCancelled{}, "Verification was cancelled."},
      {GuardMessage{"Too many failed attempts. Try again later."}, "Too many failed attempts. Try again later."},
      {DecryptFailed{}, "The password vault could not be decrypted."},
      {VaultFileError{"Permission denied (os error 13)"}, "Password vault file error: Permission denied (os error 13)"},
      {EntryMissing{}, "That password no longer exists."},
  };
  for (const auto& c : cases) EXPECT_EQ(vault_error_text(c.error), c.text);
}

class NeverSave : public ::testing::Test {
 protected:
  kelvarin::testing::TempDir temp{"kelvarin-never-save"};
  fs::path dir = temp.path() / "vault";
};

TEST_F(NeverSave, MarkingASiteStoresOnlyItsDigestOnce) {
  EXPECT_FALSE(is_never_save_site(dir, "https://a.example"));
  ASSERT_TRUE(never_save_site(dir, "https://a.example").has_value());
  const std::string text = read_text(dir / "never-save.json");
  // Two characters of opening bracket and quote, 32 hex digits for 16 digest bytes, and two
  // closing characters make 36.
  EXPECT_EQ(text.size(), 36u);
  EXPECT_EQ(text.find("a.example"), std::string::npos);
  EXPECT_EQ(text, "[\"" + hex_prefix(site_digest("https://a.example"), 16) + "\"]");
  EXPECT_TRUE(is_never_save_site(dir, "https://a.example"));
  EXPECT_FALSE(is_never_save_site(dir, "https://A.example"));

  // With the file gone, the first call writes it anew and the second finds the site listed. Adding
  // b.example then gives two elements, not three.
  fs::remove(dir / "never-save.json");
  ASSERT_TRUE(never_save_site(dir, "https://a.example").has_value());  // written again even when listed
  ASSERT_TRUE(never_save_site(dir, "https://a.example").has_value());
  ASSERT_TRUE(never_save_site(dir, "https://b.example").has_value());
  EXPECT_EQ(read_never_save(dir).size(), 2u);
}

TEST_F(NeverSave, AnUnreadableListCountsAsEmptyAndIsKeptAside) {
  fs::create_directories(dir);
  // A valid list whose first element is the right digest in capitals. It does not match the site,
  // so marking the site adds a third element. The cast to unsigned char keeps toupper defined for
  // any char value.
  const std::string upper = "[\"" + [] {
    std::string h = hex_prefix(site_digest("https://a"), 16);
    for (auto& c : h) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    return h;
  }() + "\", \"kept\"]";
  // An object, a number as element, text after the array and an empty file each count as
  // unreadable: nothing listed, and the old contents moved to the .bad file.
  struct Case {
    std::string text;
    std::size_t listed;
    bool kept_aside;
  } cases[] = {
      {"{}", 0, true}, {"[1]", 0, true}, {"[\"a\"] x", 0, true}, {"", 0, true}, {upper, 2, false},
  };
  // The case with the capitals must stay last, since the check after the loop reads the file it
  // leaves behind.
  for (const auto& c : cases) {
    // Clears what the previous case set aside, so the existence check below speaks for this case
    // alone.
    fs::remove(dir / "never-save.json.bad");
    write_text(dir / "never-save.json", c.text);
    EXPECT_EQ(read_never_save(dir).size(), c.listed) << c.text;
    EXPECT_FALSE(is_never_save_site(dir, "https://a")) << c.text;
    ASSERT_TRUE(never_save_site(dir, "https://a").has_value()) << c.text;
    EXPECT_EQ(read_never_save(dir).size(), c.listed + 1) << c.text;
    EXPECT_EQ(fs::exists(dir / "never-save.json.bad"), c.kept_aside) << c.text;
    if (c.kept_aside) { EXPECT_EQ(read_text(dir / "never-save.json.bad"), c.text); }
  }
  // Elements read from the file go back unchanged and in order.
  EXPECT_EQ(read_never_save(dir)[1], "kept");
}

}  // namespace
}  // namespace kelvarin::vault

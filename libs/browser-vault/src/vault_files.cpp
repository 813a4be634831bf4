// Vault key, sealing and the atomic write (see vault_files.h).

#include "kelvarin/vault/vault_files.h"

#include <cerrno>
#include <fcntl.h>
#include <sodium.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <unistd.h>

#include "file_io.h"
#include "kelvarin/base/hash.h"
#include "kelvarin/base/text.h"
#include "secret_json.h"

namespace kelvarin::vault {
namespace {

// Keeps the password list encrypted on disk. load_vault_key supplies the key, either unwrapped by
// the guard or newly made and stored wrapped; open_vault and seal_vault use it to go between
// entries and a JSON file whose hex data is XChaCha20-Poly1305 ciphertext around a second JSON
// text. Both files are written through write_file_atomically, so a write that stops before its
// rename leaves the old file in place. Malformed JSON, bad hex and a failed tag check all come
// back as DecryptFailed, without saying which it was.
constexpr std::size_t kNonceBytes = crypto_aead_xchacha20poly1305_ietf_NPUBBYTES;
constexpr std::size_t kTagBytes = crypto_aead_xchacha20poly1305_ietf_ABYTES;
static_assert(kNonceBytes == 24 && kTagBytes == 16);

// These bytes are authenticated along with the ciphertext but not stored in it. Sealing and
// opening must pass the same ones, or existing vaults no longer open.
const std::uint8_t* tag_bytes() { return reinterpret_cast<const std::uint8_t*>(kVaultFormatTag.data()); }

VaultError file_error(int err) { return VaultFileError{io::os_error_text(err)}; }

// sodium_init gives 0 the first time, 1 when already done and -1 on failure. The static runs it
// once, so a failure also lasts for the life of the process.
bool sodium_ready() {
  static const bool ready = sodium_init() >= 0;
  return ready;
}

constexpr std::string_view kFileFields[] = {"v", "nonce", "data"};
// The order matters: read_entries picks fields by their index here, and records in array form are
// read in this order.
constexpr std::string_view kEntryFields[] = {"id", "origin", "username", "password", "updated"};

// On failure entries keeps the records read before the bad one, so the caller has to wipe it, as
// open_vault does.
bool read_entries(std::span<const std::uint8_t> plaintext, std::vector<VaultEntry>& entries) {
  json::Reader reader(plaintext);
  bool ok = reader.read_array([&] {
    VaultEntry entry;
    SecretText text;
    bool read = reader.read_record(kEntryFields, [&](std::size_t field) {
      switch (field) {
        // The password is decoded straight into its own SecretText; the other text fields pass
        // through an ordinary string.
        case 3: return reader.read_string(entry.password);
        case 4: return reader.read_integer(entry.updated);
        default: break;
      }
      if (!reader.read_string(text)) return false;
      std::string value(text.view());
      (field == 0 ? entry.id : field == 1 ? entry.origin : entry.username) = std::move(value);
      return true;
    });
    if (read) entries.push_back(std::move(entry));
    return read;
  });
  return ok && reader.at_end();
}

}  // namespace

void wipe_entry(VaultEntry& entry) noexcept {
  entry.password.wipe();
  entry.id = std::string();
  entry.origin = std::string();
  entry.username = std::string();
  entry.updated = 0;
}

void wipe_entry_list(std::vector<VaultEntry>& entries) noexcept {
  for (auto& entry : entries) wipe_entry(entry);
  // Swapping with an empty vector also gives up the storage, which clear() would keep.
  std::vector<VaultEntry>().swap(entries);
}

// The count is in bytes, not digits: 8 gives 16 characters. It is capped at the size of the input,
// so a large count just converts everything.
std::string hex_prefix(std::span<const std::uint8_t> bytes, std::size_t count) {
  static constexpr char kDigits[] = "0123456789abcdef";
  count = std::min(count, bytes.size());
  std::string out(count * 2, '\0');
  for (std::size_t i = 0; i < count; ++i) {
    out[2 * i] = kDigits[bytes[i] >> 4];
    out[2 * i + 1] = kDigits[bytes[i] & 15];
  }
  return out;
}

std::optional<std::vector<std::uint8_t>> hex_decode(std::string_view text) {
  // 0xFF marks a character that is not a hex digit.
  static const auto kValue = [] {
    std::array<std::uint8_t, 256> table{};
    table.fill(0xFF);
    for (int c = 0; c < 10; ++c) table['0' + c] = static_cast<std::uint8_t>(c);
    for (int c = 0; c < 6; ++c) {
      table['a' + c] = static_cast<std::uint8_t>(10 + c);
      table['A' + c] = static_cast<std::uint8_t>(10 + c);
    }
    return table;
  }();
  if (text.size() % 2 != 0) return std::nullopt;
  std::vector<std::uint8_t> out(text.size() / 2);
  // Collects errors over the whole text instead of branching at each digit. Valid digits are at
  // most 0x0F, so their upper four bits are clear; in "4g" the g maps to 0xFF, and (0x04 | 0xFF) &
  // 0xF0 leaves 0xF0 set.
  std::uint8_t bad = 0;
  for (std::size_t i = 0; i < out.size(); ++i) {
    std::uint8_t hi = kValue[static_cast<std::uint8_t>(text[2 * i])];
    std::uint8_t lo = kValue[static_cast<std::uint8_t>(text[2 * i + 1])];
    bad |= static_cast<std::uint8_t>((hi | lo) & 0xF0);
    out[i] = static_cast<std::uint8_t>((hi << 4) | (lo & 15));
  }
  if (bad) return std::nullopt;
  return out;
}

std::expected<void, VaultError> secure_random_bytes(std::span<std::uint8_t> buffer) {
  std::size_t done = 0;
  while (done < buffer.size()) {
    // The call may deliver fewer bytes than asked or be interrupted by a signal, so the loop goes
    // on from what is already filled.
    ssize_t n = ::getrandom(buffer.data() + done, buffer.size() - done, 0);
    if (n < 0 && errno == EINTR) continue;
    // A result of zero counts as failure too, otherwise the loop could spin without progress.
    if (n <= 0)
      return std::unexpected(GuardMessage{"No secure random source: OS Error: " + std::to_string(n < 0 ? errno : 0)});
    done += static_cast<std::size_t>(n);
  }
  return {};
}

// The label is the first 8 bytes of the SHA-256 of the path text, as 16 hex digits. It depends on
// how the path is spelt, so a moved folder hands the guard a different label from the one its key
// was wrapped under.
std::string vault_key_label(const std::filesystem::path& vault_dir) {
  auto digest = base::sha256(base::sanitize_utf8(vault_dir.native()));
  return hex_prefix(digest, 8);
}

std::expected<void, VaultError> write_file_atomically(const std::filesystem::path& target,
                                                      std::span<const std::uint8_t> bytes) {
  std::filesystem::path temp = target;
  // The temporary file sits in the same folder because a rename is atomic only within one file
  // system. The extension is replaced, not added: vault.key goes through vault.tmp, so targets in
  // one folder need different stems.
  temp.replace_extension("tmp");
  // With O_NOFOLLOW a symbolic link at the temporary path makes the open fail instead of being
  // written through.
  int fd = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, 0600);
  if (fd < 0) return std::unexpected(file_error(errno));
  // The error is built from errno before this runs, so closing the descriptor cannot overwrite the
  // cause.
  auto fail = [&](VaultError error) {
    ::close(fd);
    return std::unexpected(std::move(error));
  };
  // The mode given to open counts only when the file is created; this also corrects one left over
  // from an earlier run.
  if (::fchmod(fd, 0600) != 0) return fail(file_error(errno));
  std::size_t done = 0;
  while (done < bytes.size()) {
    ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return fail(file_error(errno));
    if (n == 0) return fail(VaultFileError{"failed to write whole buffer"});
    done += static_cast<std::size_t>(n);
  }
  // The data must reach the disk before the rename, or a power loss could leave the target name on
  // an empty or partial file.
  if (::fsync(fd) != 0) return fail(file_error(errno));
  // Linux releases the descriptor even when close reports an error, so this path must not go
  // through fail and close it again.
  if (::close(fd) != 0) return std::unexpected(file_error(errno));
  if (::rename(temp.c_str(), target.c_str()) != 0) return std::unexpected(file_error(errno));
  // The rename survives a crash only once the folder is synced. An error here is returned although
  // the target already holds the new content.
  if (int err = io::sync_folder(target.parent_path())) return std::unexpected(file_error(err));
  return {};
}

std::expected<VaultKey, VaultError> load_vault_key(const std::filesystem::path& vault_dir, VaultGuard& guard) {
  if (auto made = io::make_private_folder(vault_dir); !made) return std::unexpected(file_error(made.error()));
  const auto key_path = vault_dir / "vault.key";
  const bool vault_exists = io::exists_no_follow(vault_dir / "passwords.vault");
  auto stored = io::read_private_file(key_path);
  if (!stored) {
    // Without the old key the sealed list can never open again; making a
    // new one would only hide that and lock out every saved password.
    if (vault_exists) return std::unexpected(DecryptFailed{});
    if (stored.error().err != ENOENT) return std::unexpected(file_error(stored.error().err));
    VaultKey key;
    if (auto random = secure_random_bytes(key.bytes); !random) return std::unexpected(random.error());
    auto wrapped = guard.protect_vault_key(vault_key_label(vault_dir), key.bytes);
    if (!wrapped) return std::unexpected(wrapped.error());
    // The key is handed out only after its wrapped form is stored, so nothing gets sealed under a
    // key that cannot be loaded again.
    if (auto written = write_file_atomically(key_path, *wrapped); !written) return std::unexpected(written.error());
    return key;
  }
  auto unwrapped = guard.unprotect_vault_key(vault_key_label(vault_dir), *stored);
  if (!unwrapped) return std::unexpected(unwrapped.error());
  // Checked before the copy, which would otherwise run past the fixed key array or leave part of
  // it unfilled.
  if (unwrapped->size() != 32) {
    wipe_bytes(*unwrapped);
    return std::unexpected(DecryptFailed{});
  }
  VaultKey key;
  std::copy(unwrapped->begin(), unwrapped->end(), key.bytes.begin());
  wipe_bytes(*unwrapped);
  return key;
}

std::expected<std::vector<VaultEntry>, VaultError> open_vault(const std::filesystem::path& vault_dir,
                                                              const VaultKey& key) {
  auto file = io::read_private_file(vault_dir / "passwords.vault");
  if (!file) {
    // No file yet means a new vault, which is an empty list and not an error.
    if (file.error().err == ENOENT) return std::vector<VaultEntry>{};
    return std::unexpected(file_error(file.error().err));
  }
  json::Reader reader(*file);
  // The hex texts are read in place; only a text with escapes is copied.
  SecretText escaped[2];
  std::string_view hex[2];
  std::int64_t version = 0;
  bool parsed = reader.read_record(kFileFields, [&](std::size_t field) {
    if (field == 0) return reader.read_integer(version) && version >= 0 && version <= 255;
    // Fields 1 and 2, nonce and data, use slots 0 and 1. Views into escaped stay valid because it
    // outlives the decoding below.
    if (reader.read_plain_string(hex[field - 1])) return true;
    if (!reader.read_string(escaped[field - 1])) return false;
    hex[field - 1] = escaped[field - 1].view();
    return true;
  });
  if (!parsed || !reader.at_end()) return std::unexpected(DecryptFailed{});
  auto nonce = hex_decode(hex[0]);
  auto data = hex_decode(hex[1]);
  // The tag is part of data, so fewer than 16 bytes would make the size subtraction below wrap
  // around.
  if (!nonce || nonce->size() != kNonceBytes || !data || data->size() < kTagBytes)
    return std::unexpected(DecryptFailed{});
  if (!sodium_ready()) return std::unexpected(DecryptFailed{});

  SecretBytes plaintext(data->size() - kTagBytes);
  unsigned long long plain_size = 0;
  // Nothing is parsed unless the tag matches; a wrong key, changed data or another format tag all
  // end here.
  if (crypto_aead_xchacha20poly1305_ietf_decrypt(plaintext.data(), &plain_size, nullptr, data->data(), data->size(),
                                                 tag_bytes(), kVaultFormatTag.size(), nonce->data(),
                                                 key.bytes.data()) != 0) {
    wipe_bytes(plaintext);
    return std::unexpected(DecryptFailed{});
  }
  plaintext.resize(plain_size);
  std::vector<VaultEntry> entries;
  bool ok = read_entries(plaintext, entries);
  // The entries hold their own copies by now, so the buffer is wiped before the result is looked
  // at and both outcomes are covered.
  wipe_bytes(plaintext);
  if (!ok) {
    wipe_entry_list(entries);
    return std::unexpected(DecryptFailed{});
  }
  return entries;
}

std::expected<void, VaultError> seal_vault(const std::filesystem::path& vault_dir, const VaultKey& key,
                                           const std::vector<VaultEntry>& entries) {
  SecretBytes plaintext;
  // Starts with 2 for the outer brackets. Each entry adds 80 for keys, punctuation and the number,
  // and its text counts double because a quote or backslash takes two bytes. A control character
  // can take six, in which case the buffer simply grows.
  std::size_t estimate = 2;
  for (const auto& e : entries)
    estimate += 80 + 2 * (e.id.size() + e.origin.size() + e.username.size() + e.password.size());
  plaintext.reserve(estimate);
  plaintext.push_back('[');
  for (std::size_t i = 0; i < entries.size(); ++i) {
    const auto& e = entries[i];
    if (i > 0) plaintext.push_back(',');
    json::write_raw(plaintext, "{\"id\":");
    json::write_string(plaintext, e.id);
    json::write_raw(plaintext, ",\"origin\":");
    json::write_string(plaintext, e.origin);
    json::write_raw(plaintext, ",\"username\":");
    json::write_string(plaintext, e.username);
    json::write_raw(plaintext, ",\"password\":");
    json::write_string(plaintext, e.password.view());
    json::write_raw(plaintext, ",\"updated\":");
    json::write_integer(plaintext, e.updated);
    plaintext.push_back('}');
  }
  plaintext.push_back(']');

  // A nonce must not be used twice with the same key. At 24 random bytes a repeat is negligible,
  // so no counter has to be stored.
  std::array<std::uint8_t, kNonceBytes> nonce{};
  if (auto random = secure_random_bytes(nonce); !random) {
    wipe_bytes(plaintext);
    return std::unexpected(random.error());
  }
  if (!sodium_ready() || plaintext.size() > crypto_aead_xchacha20poly1305_ietf_MESSAGEBYTES_MAX - kTagBytes) {
    wipe_bytes(plaintext);
    return std::unexpected(DecryptFailed{});
  }
  std::vector<std::uint8_t> sealed(plaintext.size() + kTagBytes);
  unsigned long long sealed_size = 0;
  crypto_aead_xchacha20poly1305_ietf_encrypt(sealed.data(), &sealed_size, plaintext.data(), plaintext.size(),
                                             tag_bytes(), kVaultFormatTag.size(), nullptr, nonce.data(),
                                             key.bytes.data());
  wipe_bytes(plaintext);
  sealed.resize(sealed_size);

  std::string text;
  // The fixed JSON text takes 28 characters and the nonce 48, so 96 covers both.
  text.reserve(sealed.size() * 2 + 96);
  text += "{\"v\":1,\"nonce\":\"";
  text += hex_prefix(nonce, nonce.size());
  text += "\",\"data\":\"";
  static constexpr char kDigits[] = "0123456789abcdef";
  // Hex digits need no escaping, which lets open_vault read this field in place.
  for (std::uint8_t b : sealed) {
    text.push_back(kDigits[b >> 4]);
    text.push_back(kDigits[b & 15]);
  }
  text += "\"}";
  return write_file_atomically(vault_dir / "passwords.vault",
                               std::span(reinterpret_cast<const std::uint8_t*>(text.data()), text.size()));
}

}  // namespace kelvarin::vault

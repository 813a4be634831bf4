// The Linux guard: the PAM login check and the wrapping of the vault key.
//
// "vault.key" is: "KVK1", one byte naming where the wrapping key lives ('S'
// the Secret Service, 'F' a key file), its 16-byte random id, a 24-byte nonce
// and the vault key sealed with XChaCha20-Poly1305 under the wrapping key,
// the 21 header bytes as associated data. The id, never the folder's path,
// finds the wrapping key, so a moved profile keeps its vault.

#include "kelvarin/vault/linux_guard.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <mutex>
#include <sodium.h>
#include <unistd.h>

#include "file_io.h"
#include "kelvarin/os/pam_login.h"
#include "kelvarin/os/secret_store.h"
#include "kelvarin/vault/vault_files.h"

namespace kelvarin::vault {
namespace {

// One identity prompt at a time across every vault job (worker threads).
std::mutex verify_lock;

constexpr std::string_view kMagic = "KVK1";
constexpr std::size_t kIdBytes = 16;
// 4 + 1 + 16 = 21 bytes. The offsets 4 and 5 used below for the place byte and the id follow from
// this layout, so they must change together.
constexpr std::size_t kHeaderBytes = 4 + 1 + kIdBytes;
constexpr std::size_t kNonceBytes = crypto_aead_xchacha20poly1305_ietf_NPUBBYTES;
constexpr std::size_t kTagBytes = crypto_aead_xchacha20poly1305_ietf_ABYTES;

// Carries PAM's questions to the browser's prompt during one login check. It keeps a reference to
// the prompt, so the guard's options must outlive it.
class PromptConversation final : public os::PamConversation {
 public:
  PromptConversation(const IdentityPrompt& prompt, std::string message)
      : prompt_(prompt), message_(std::move(message)) {}

  // Returns the number of bytes put in `buffer`, with no terminator added, or -1 when there is no
  // prompt, the user cancelled or the answer does not fit. A long answer is refused rather than
  // cut, because a shortened password would be checked as a different one.
  long answer(const os::PamMessage& pam, std::span<char> buffer) override {
    if (!prompt_.ask) return -1;
    // The waiting notices move into this request, so each is shown with one prompt and flush()
    // does not repeat it.
    PromptRequest request{message_, pam.text, std::move(notices_), pam.kind == os::PamMessage::Kind::PromptShown};
    notices_.clear();
    PromptReply reply = prompt_.ask(request);
    if (reply.cancelled || reply.answer.size() > buffer.size()) return -1;
    std::memcpy(buffer.data(), reply.answer.data(), reply.answer.size());
    return static_cast<long>(reply.answer.size());
  }

  void notice(const os::PamMessage& message) override { notices_.push_back(message.text); }

  // Messages that no later prompt carried.
  void flush() {
    // Without a `tell` callback the remaining messages are dropped.
    if (prompt_.tell)
      for (const auto& n : notices_) prompt_.tell(n);
    notices_.clear();
  }

 private:
  const IdentityPrompt& prompt_;
  std::string message_;
  std::vector<std::string> notices_;
};

VaultError guard_message(std::string text) { return GuardMessage{std::move(text)}; }

// The id is the hex form of the 16 random bytes, so the file name is 32 digits and ".key". An
// explicit key_folder wins over the default one.
std::expected<std::filesystem::path, VaultError> key_file_path(const LinuxGuardOptions& options, std::string_view id) {
  auto folder = options.key_folder ? options.key_folder : default_key_folder();
  if (!folder) return std::unexpected(guard_message("The vault key has no place to live: no home folder is set."));
  return *folder / (std::string(id) + ".key");
}

// Creates the key file and returns success only once both its content and its folder entry are
// synced, because the caller then seals the vault key under these bytes.
std::expected<void, VaultError> write_key_file(const std::filesystem::path& path, std::span<const std::uint8_t> bytes) {
  if (auto made = io::make_private_folder(path.parent_path()); !made)
    return std::unexpected(guard_message("The vault key file could not be stored: " + io::os_error_text(made.error())));
  // O_EXCL makes an existing file an error, so a wrapping key that another blob depends on is
  // never overwritten.
  int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
  if (fd < 0)
    return std::unexpected(guard_message("The vault key file could not be stored: " + io::os_error_text(errno)));
  ssize_t n = ::write(fd, bytes.data(), bytes.size());
  // A short write sets no errno, so it is reported as EIO.
  int err = n == static_cast<ssize_t>(bytes.size()) ? 0 : (n < 0 ? errno : EIO);
  if (!err && ::fsync(fd) != 0) err = errno;
  ::close(fd);
  if (!err) err = io::sync_folder(path.parent_path());
  // Any failure after creation removes the file, so no partial key stays under this id.
  if (err) {
    ::unlink(path.c_str());
    return std::unexpected(guard_message("The vault key file could not be stored: " + io::os_error_text(err)));
  }
  return {};
}

}  // namespace

std::optional<std::filesystem::path> default_key_folder() {
  // A relative or empty value is skipped and HOME is tried next; a relative one would make the
  // key's place depend on the working directory.
  if (const char* data = std::getenv("XDG_DATA_HOME"); data && *data == '/')
    return std::filesystem::path(data) / "kelvarin" / "vault-keys";
  if (const char* home = std::getenv("HOME"); home && *home == '/')
    return std::filesystem::path(home) / ".local" / "share" / "kelvarin" / "vault-keys";
  return std::nullopt;
}

LinuxGuard::LinuxGuard(LinuxGuardOptions options) : options_(std::move(options)) {}

// The lock is held while the prompt is open, so a second job waits for the first one's answer. The
// prompt callbacks must not call verify_user on the same thread, as the mutex is not recursive.
std::expected<void, VaultError> LinuxGuard::verify_user(std::string_view reason) {
  std::lock_guard lock(verify_lock);
  std::string user = os::current_login_name();
  if (user.empty()) return std::unexpected(guard_message("The user running the browser has no login name."));
  // `reason` comes without a full stop: "Show a password" becomes "Show a password. Enter your
  // login password."
  PromptConversation conversation(options_.prompt, std::string(reason) + ". Enter your login password.");
  auto outcome = os::pam_check_login(options_.pam_service, user, conversation);
  // Runs before the outcome is examined, so PAM's closing messages are shown on success and on
  // failure alike.
  conversation.flush();
  switch (outcome.status) {
    case os::PamStatus::Accepted: return {};
    case os::PamStatus::Cancelled: return std::unexpected(VerificationCancelled{});
    case os::PamStatus::WrongPassword: return std::unexpected(guard_message("That password is not correct."));
    case os::PamStatus::TooManyTries:
      return std::unexpected(guard_message("Too many failed attempts. Try again later."));
    case os::PamStatus::AccountRefused:
      return std::unexpected(guard_message("Your account may not be used now: " + outcome.detail));
    case os::PamStatus::Failed: break;
  }
  return std::unexpected(guard_message("The login check failed: " + outcome.detail));
}

// Makes a new id and wrapping key on every call, stores the wrapping key, then seals `key` under
// it. The label is ignored, since the id in the blob is what finds the wrapping key again.
std::expected<std::vector<std::uint8_t>, VaultError> LinuxGuard::protect_vault_key(std::string_view,
                                                                                   std::span<const std::uint8_t> key) {
  // sodium_init returns 1 when it has already run, so only a negative result is a failure and
  // repeated calls are fine.
  if (sodium_init() < 0) return std::unexpected(guard_message("The vault key could not be protected: no cipher."));
  std::array<std::uint8_t, kIdBytes> id{};
  VaultKey wrapping;
  if (auto r = secure_random_bytes(id); !r) return std::unexpected(r.error());
  if (auto r = secure_random_bytes(wrapping.bytes); !r) return std::unexpected(r.error());
  const std::string id_hex = hex_prefix(id, id.size());

  // Becomes 'S' only after the keyring has accepted the key, so the byte written to the blob names
  // the place that really holds it.
  char where = 'F';
  if (options_.use_keyring && os::secret_service_reachable()) {
    // A keyring that refuses (locked, absent) leaves the key file.
    if (os::secret_store_put(id_hex, "Kelvarin vault key", wrapping.bytes)) where = 'S';
  }
  if (where == 'F') {
    auto path = key_file_path(options_, id_hex);
    if (!path) return std::unexpected(path.error());
    if (auto written = write_key_file(*path, wrapping.bytes); !written) return std::unexpected(written.error());
  }

  // For a 32-byte key this is 21 + 24 + 32 + 16 = 93 bytes: header at 0, nonce at 21, sealed key
  // and tag from 45.
  std::vector<std::uint8_t> blob(kHeaderBytes + kNonceBytes + key.size() + kTagBytes);
  std::memcpy(blob.data(), kMagic.data(), kMagic.size());
  blob[4] = static_cast<std::uint8_t>(where);
  std::memcpy(blob.data() + 5, id.data(), id.size());
  if (auto r = secure_random_bytes(std::span(blob.data() + kHeaderBytes, kNonceBytes)); !r)
    return std::unexpected(r.error());
  unsigned long long sealed = 0;
  // The header and nonce must already be in place, since the call reads both from the blob. As
  // associated data the header stays readable but is authenticated: a changed place byte or id
  // makes the opening fail.
  crypto_aead_xchacha20poly1305_ietf_encrypt(blob.data() + kHeaderBytes + kNonceBytes, &sealed, key.data(), key.size(),
                                             blob.data(), kHeaderBytes, nullptr, blob.data() + kHeaderBytes,
                                             wrapping.bytes.data());
  return blob;
}

// Reverses protect_vault_key: reads the place and id from the header, fetches the wrapping key
// from there and opens the sealed part. The other place is not tried when the named one fails.
std::expected<SecretBytes, VaultError> LinuxGuard::unprotect_vault_key(std::string_view,
                                                                       std::span<const std::uint8_t> blob) {
  if (sodium_init() < 0) return std::unexpected(guard_message("The vault key could not be unlocked: no cipher."));
  // The length test comes first so that the magic and byte 4 are read only when present. It also
  // keeps the subtractions below from wrapping; the minimum is 21 + 24 + 16 = 61 bytes.
  if (blob.size() < kHeaderBytes + kNonceBytes + kTagBytes ||
      std::memcmp(blob.data(), kMagic.data(), kMagic.size()) != 0 || (blob[4] != 'S' && blob[4] != 'F'))
    return std::unexpected(guard_message("The vault key file is not one this browser wrote."));
  const std::string id_hex = hex_prefix(blob.subspan(5, kIdBytes), kIdBytes);

  VaultKey wrapping;
  bool found = false;
  if (blob[4] == 'S') {
    auto got = os::secret_store_get(id_hex, [&](std::span<const std::uint8_t> secret) {
      // A secret of another length is not copied and `found` stays false, which ends in the
      // "damaged" message instead of a keyring error.
      if (secret.size() != wrapping.bytes.size()) return;
      std::memcpy(wrapping.bytes.data(), secret.data(), secret.size());
      found = true;
    });
    if (!got) return std::unexpected(guard_message("The keyring did not give the vault key: " + got.error()));
  } else {
    auto path = key_file_path(options_, id_hex);
    if (!path) return std::unexpected(path.error());
    auto bytes = io::read_private_file(*path);
    if (!bytes)
      return std::unexpected(guard_message("The vault key could not be unlocked: " + path->string() + ": " +
                                           io::os_error_text(bytes.error().err)));
    if (bytes->size() == wrapping.bytes.size()) {
      std::memcpy(wrapping.bytes.data(), bytes->data(), bytes->size());
      found = true;
    }
    // This plain vector does not zero itself, so the file's copy of the key is wiped here, even
    // when its length was wrong.
    secure_zero(bytes->data(), bytes->size());
  }
  if (!found)
    return std::unexpected(guard_message("The vault key could not be unlocked: its wrapping key is damaged."));

  // Sealed key plus tag: a 93-byte blob leaves 48, of which 32 are the key.
  const std::size_t sealed = blob.size() - kHeaderBytes - kNonceBytes;
  SecretBytes key(sealed - kTagBytes);
  unsigned long long opened = 0;
  // Non-zero means the tag did not match: the header, nonce, sealed bytes or wrapping key differ
  // from those used for sealing.
  if (crypto_aead_xchacha20poly1305_ietf_decrypt(key.data(), &opened, nullptr, blob.data() + kHeaderBytes + kNonceBytes,
                                                 sealed, blob.data(), kHeaderBytes, blob.data() + kHeaderBytes,
                                                 wrapping.bytes.data()) != 0) {
    wipe_bytes(key);
    return std::unexpected(guard_message("The vault key could not be unlocked: it does not match its wrapping key."));
  }
  key.resize(opened);
  return key;
}

}  // namespace kelvarin::vault

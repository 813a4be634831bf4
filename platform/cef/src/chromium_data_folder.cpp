#include "chromium_data_folder.h"

#include <fcntl.h>
#include <stdlib.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>
#include <span>
#include <sstream>
#include <string_view>
#include <utility>

#include "chromium_protocol.h"
#include "kelvarin/os/socket_paths.h"

namespace fs = std::filesystem;

namespace kelvarin::cef::chromium {
namespace {

// Chromium's own preferences that the browser answers for itself: its
// history (and with it the visited links, top sites and page icons kept
// per address), its password manager, whose bubble no click can reach and
// whose store would bypass the vault, and its form filling.
//
// Its own prompts are drawn into the page's window, where no click of ours
// reaches them. Addresses of schemes the browser does not load are refused
// by the layer itself: every document's redirect to one, a document's own
// navigation, a window asked for. The one left to these address rules is a
// frame's first address, which the protocol gives no way to hold back;
// refused here, it never reaches Chromium's external-protocol handling (no
// "Open xdg-open?" question, nothing asked of the system). Chromium must
// never meet these rules at a redirect (a frame's redirect refused by them
// stops it): the layer refuses those before Chromium follows them. And a
// permission it is asked for directly shows at most the address-bar chip,
// never a bubble over the page.
const Json& fixed_preferences() {
  static const Json prefs = {
      {"policy",
       {{"url_blocklist", Json::array({"*"})},
        {"url_allowlist",
         Json::array({"http://*", "https://*", "ws://*", "wss://*", "data:*", "blob:*", "about:*", "file://*",
                      "filesystem:*", "javascript:*", "view-source:*", "chrome-extension://*", "chrome://*",
                      "chrome-untrusted://*", "chrome-error://*", "devtools://*"})}}},
      {"history", {{"saving_disabled", true}}},
      {"credentials_enable_service", false},
      {"credentials_enable_autosignin", false},
      {"profile",
       {{"password_manager_enabled", false},
        {"content_settings", {{"enable_quiet_permission_ui", {{"notifications", true}, {"geolocation", true}}}}}}},
      {"autofill", {{"enabled", false}, {"profile_enabled", false}, {"credit_card_enabled", false}}},
      {"payments", {{"can_make_payment_enabled", false}}},
  };
  return prefs;
}

// What earlier runs kept per address, removed before Chromium opens them.
constexpr std::string_view kAddressStores[] = {"History",
                                               "History-journal",
                                               "History-wal",
                                               "Top Sites",
                                               "Top Sites-journal",
                                               "Visited Links",
                                               "Favicons",
                                               "Favicons-journal",
                                               "Shortcuts",
                                               "Shortcuts-journal",
                                               "Network Action Predictor",
                                               "Network Action Predictor-journal",
                                               "Current Session",
                                               "Current Tabs",
                                               "Last Session",
                                               "Last Tabs",
                                               "Sessions"};
constexpr std::string_view kUserDataAddressStores[] = {"segmentation_platform"};
// Crash dumps an earlier Chromium wrote (it writes none now): they hold
// the addresses of the pages it had open.
constexpr std::string_view kCrashDumps[] = {"Crash Reports", "Crashpad"};

constexpr const char* kHome = "home";

void merge(Json& into, const Json& fixed) {
  for (auto& [key, value] : fixed.items()) {
    if (value.is_object()) {
      if (!into.contains(key) || !into[key].is_object()) into[key] = Json::object();
      merge(into[key], value);
    } else {
      into[key] = value;
    }
  }
}

bool write_preferences(const fs::path& file) {
  Json prefs = Json::object();
  {
    std::ifstream in(file, std::ios::binary);
    if (in) {
      std::stringstream text;
      text << in.rdbuf();
      // Unreadable preferences are Chromium's own loss too: it starts afresh.
      Json read = Json::parse(text.str(), nullptr, false);
      if (read.is_object()) prefs = std::move(read);
    }
  }
  merge(prefs, fixed_preferences());
  const fs::path temp = file.string() + ".kelvarin-new";
  {
    const int fd = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd < 0) return false;
    const std::string text = prefs.dump(-1, ' ', false, Json::error_handler_t::replace);
    size_t off = 0;
    while (off < text.size()) {
      const ssize_t n = ::write(fd, text.data() + off, text.size() - off);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) break;
      off += static_cast<size_t>(n);
    }
    const bool written = off == text.size() && ::fsync(fd) == 0;
    ::close(fd);
    if (!written) return false;
  }
  std::error_code ec;
  fs::rename(temp, file, ec);
  return !ec;
}

void remove_entries(const fs::path& folder, std::span<const std::string_view> names) {
  for (std::string_view name : names) {
    std::error_code ec;
    fs::remove_all(folder / name, ec);  // a link itself, never what it points at
  }
}

bool make_folder(const fs::path& folder) {
  std::error_code ec;
  fs::create_directories(folder, ec);
  return !ec && fs::is_directory(fs::symlink_status(folder, ec));
}

}  // namespace

bool prepare_user_data(const fs::path& user_data) {
  const fs::path profile = user_data / "Default";
  if (!make_folder(profile)) return false;
  remove_entries(profile, kAddressStores);
  remove_entries(user_data, kUserDataAddressStores);
  remove_entries(user_data, kCrashDumps);
  remove_entries(user_data / kHome / ".config" / "chromium", kCrashDumps);
  // A plain file where Chromium's crash handler keeps its dumps: it cannot
  // make its folder, so it writes none.
  if (!make_folder(user_data / kHome / ".config" / "chromium")) return false;
  {
    const int fd = ::open((user_data / kHome / ".config" / "chromium" / "Crash Reports").c_str(),
                          O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd >= 0) ::close(fd);
  }
  // A plain file where Chromium keeps its sessions: it cannot make the
  // folder, so it records no tabs and no back lists at all.
  {
    const int fd = ::open((profile / "Sessions").c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd >= 0) ::close(fd);
  }
  if (!write_preferences(profile / "Preferences")) return false;
  return make_folder(user_data / kHome);
}

std::vector<std::string> confined_environment(const fs::path& user_data, const fs::path& temp) {
  const std::string home = (user_data / kHome).string();
  return {"HOME=" + home,
          "XDG_CONFIG_HOME=" + home + "/.config",
          "XDG_CACHE_HOME=" + home + "/.cache",
          "XDG_DATA_HOME=" + home + "/.local/share",
          "XDG_STATE_HOME=" + home + "/.local/state",
          "TMPDIR=" + temp.string()};
}

namespace {

constexpr std::string_view kPrivatePrefix = "kelvarin-private-";
// A folder being made is renamed to its final name only once it is locked,
// so a sweep never sees a live folder unlocked.
constexpr std::string_view kMakingPrefix = "kelvarin-making-";

}  // namespace

fs::path private_folder_parent() {
  // Chromium's singleton socket lies two folders below ours; a long runtime
  // folder would stop it at its start ("Socket path too long").
  const std::size_t room = 1 + kPrivatePrefix.size() + 6 + os::kChromiumSocketRoom;
  std::vector<fs::path> candidates;
  if (const char* runtime = std::getenv("XDG_RUNTIME_DIR"); runtime && runtime[0] == '/') {
    struct stat info {};
    if (::stat(runtime, &info) == 0 && S_ISDIR(info.st_mode) && info.st_uid == ::geteuid() && (info.st_mode & 022) == 0)
      candidates.emplace_back(runtime);
  }
  struct stat info {};
  if (::stat("/dev/shm", &info) == 0 && S_ISDIR(info.st_mode) && ::access("/dev/shm", W_OK) == 0)
    candidates.emplace_back("/dev/shm");
  std::error_code ec;
  fs::path temp = fs::temp_directory_path(ec);
  if (!ec) candidates.push_back(std::move(temp));
  return os::socket_safe_folder(candidates, room);
}

std::optional<PrivateFolder> PrivateFolder::make() {
  const fs::path parent = private_folder_parent();
  std::string making = (parent / (std::string(kMakingPrefix) + "XXXXXX")).string();
  if (!::mkdtemp(making.data())) return std::nullopt;
  const int fd = ::open(making.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0 || ::flock(fd, LOCK_EX | LOCK_NB) != 0) {
    if (fd >= 0) ::close(fd);
    ::rmdir(making.c_str());
    return std::nullopt;
  }
  const std::string suffix = making.substr(making.size() - 6);
  const fs::path final_path = parent / (std::string(kPrivatePrefix) + suffix);
  if (::rename(making.c_str(), final_path.c_str()) != 0) {
    ::close(fd);
    ::rmdir(making.c_str());
    return std::nullopt;
  }
  return PrivateFolder(final_path, fd);
}

PrivateFolder::PrivateFolder(PrivateFolder&& other) noexcept
    : path_(std::move(other.path_)), lock_fd_(std::exchange(other.lock_fd_, -1)) {
  other.path_.clear();
}

PrivateFolder& PrivateFolder::operator=(PrivateFolder&& other) noexcept {
  if (this == &other) return *this;
  PrivateFolder gone(std::move(*this));
  path_ = std::exchange(other.path_, {});
  lock_fd_ = std::exchange(other.lock_fd_, -1);
  return *this;
}

PrivateFolder::~PrivateFolder() {
  if (!path_.empty()) {
    std::error_code ec;
    fs::remove_all(path_, ec);
  }
  if (lock_fd_ >= 0) ::close(lock_fd_);
}

void sweep_private_folders(const fs::path& parent) {
  std::error_code ec;
  fs::directory_iterator it(parent, ec);
  for (const fs::directory_iterator end; !ec && it != end; it.increment(ec)) {
    const std::string name = it->path().filename().string();
    if (!name.starts_with(kPrivatePrefix)) continue;
    struct stat info {};
    if (::lstat(it->path().c_str(), &info) != 0 || !S_ISDIR(info.st_mode) || info.st_uid != ::geteuid()) continue;
    const int fd = ::open(it->path().c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) continue;
    // Held: its window still runs.
    if (::flock(fd, LOCK_EX | LOCK_NB) == 0) {
      std::error_code removed;
      fs::remove_all(it->path(), removed);
    }
    ::close(fd);
  }
}

}  // namespace kelvarin::cef::chromium

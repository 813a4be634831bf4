// When this test binary is started again with KELVARIN_CORE_TEST_ROLE set,
// it plays a second browser process instead of running the tests: it opens
// a profile and holds it, or keeps saving records until it is killed.

#include <fcntl.h>
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>
#include <thread>

#include "kelvarin/core/handoff.h"
#include "kelvarin/core/profile.h"
#include "kelvarin/core/profile_database.h"
#include "support/core_test_support.h"

namespace kelvarin::core::testing {
namespace {

void say(std::string_view text) {
  std::string line(text);
  line.push_back('\n');
  (void)!::write(STDOUT_FILENO, line.data(), line.size());
}

// The last step that completed, for the parent to compare with what it
// finds after the kill.
class Progress {
 public:
  explicit Progress(const std::filesystem::path& path)
      : fd_(::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600)) {}
  void set(std::uint64_t n) { (void)!::pwrite(fd_, &n, sizeof n, 0); }

 private:
  int fd_;
};

std::expected<Profile, std::string> open_in(const std::filesystem::path& dir) {
  return open_profile_in(DataFolder{dir, DataFolderSource::Environment}, std::nullopt, "Default", false);
}

int hold_profile(const std::filesystem::path& dir) {
  auto profile = open_in(dir);
  if (!profile) {
    say(profile.error());
    return 3;
  }
  write_text(dir / "ready", "1");
  std::this_thread::sleep_for(std::chrono::seconds(30));
  return 0;
}

int try_profile(const std::filesystem::path& dir) {
  auto profile = open_in(dir);
  say(profile ? "opened" : profile.error());
  return profile ? 0 : 3;
}

int settings_loop(const std::filesystem::path& dir) {
  auto profile = open_in(dir);
  if (!profile) return 3;
  Progress progress(dir / "progress");
  for (std::uint32_t i = 1;; ++i) {
    profile->settings.history_days = i;
    // A large record, so a kill often lands inside a write.
    profile->settings.shield_adult_keywords.assign(3000, "keyword-" + std::to_string(i));
    save_settings(*profile);
    if (profile->status) return 4;
    progress.set(i);
  }
}

int session_loop(const std::filesystem::path& dir) {
  auto profile = open_in(dir);
  if (!profile) return 3;
  Progress progress(dir / "progress");
  for (std::uint64_t i = 1;; ++i) {
    auto& list = profile->tabs;
    list.tabs.clear();
    for (std::uint64_t t = 1; t <= 128; ++t) {
      list.tabs.push_back(Tab{t, "Round " + std::to_string(i) + std::string(300, 'x'),
                              "https://example.test/" + std::to_string(i), false, std::nullopt});
    }
    list.active = 1 + i % 128;
    save_session(*profile);
    if (profile->status) return 4;
    progress.set(i);
  }
}

int history_loop(const std::filesystem::path& dir) {
  auto db = open_database(dir / "browser.sqlite");
  if (!db) return 3;
  Progress progress(dir / "progress");
  // Carries on from the rows earlier rounds left.
  std::uint64_t rows = 0;
  {
    RawDb raw(dir / "browser.sqlite");
    rows = static_cast<std::uint64_t>(raw.integer("SELECT count(*) FROM history"));
  }
  for (std::uint64_t i = rows + 1;; ++i) {
    if (!record_visit(*db, "https://history.test/page/" + std::to_string(i), std::string(2000, 't'))) return 4;
    progress.set(i);
  }
}

// The second start of the browser: hands its address to the running one
// through the process's own data folder (KELVARIN_DATA_DIR).
int queue_address() {
  const char* address = std::getenv("KELVARIN_CORE_TEST_ADDRESS");
  const char* name = std::getenv("KELVARIN_CORE_TEST_PROFILE");
  queue_address_for_running_instance(name ? name : "Default", address ? address : "");
  return 0;
}

// The running instance: opens the profile the usual way and takes the queue.
int open_and_take() {
  auto profile = open_profile("Default", false);
  if (!profile) {
    say(profile.error());
    return 3;
  }
  for (const auto& address : take_queued_addresses(*profile->folder)) say(address);
  return 0;
}

// Appends numbered addresses in bursts of four while the parent keeps taking
// them; before each burst it waits until the last one was taken, so no
// queue ever holds more than the eight addresses a take returns.
int queue_many(const std::filesystem::path& dir) {
  for (int burst = 0; burst < 100; ++burst) {
    for (int j = 0; j < 4; ++j) {
      queue_address_in_folder(dir, "https://queued.test/" + std::to_string(burst * 4 + j));
      std::this_thread::sleep_for(std::chrono::microseconds(200));
    }
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (std::filesystem::exists(dir / "open-url.queue") && std::chrono::steady_clock::now() < deadline) {
      std::this_thread::sleep_for(std::chrono::microseconds(100));
    }
  }
  return 0;
}

struct RoleDispatch {
  RoleDispatch() {
    const char* role = std::getenv(kRoleEnv);
    const char* dir = std::getenv(kDirEnv);
    if (!role || !dir) return;
    const std::string_view r(role);
    int code = 2;
    if (r == "hold-profile")
      code = hold_profile(dir);
    else if (r == "try-profile")
      code = try_profile(dir);
    else if (r == "settings-loop")
      code = settings_loop(dir);
    else if (r == "session-loop")
      code = session_loop(dir);
    else if (r == "history-loop")
      code = history_loop(dir);
    else if (r == "queue-address")
      code = queue_address();
    else if (r == "open-and-take")
      code = open_and_take();
    else if (r == "queue-many")
      code = queue_many(dir);
    std::_Exit(code);
  }
};

const RoleDispatch dispatch;

}  // namespace
}  // namespace kelvarin::core::testing

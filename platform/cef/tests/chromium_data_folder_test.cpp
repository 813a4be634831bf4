// Chromium's folders before it starts: its own stores turned off and their
// leftovers gone, the rest of its preferences kept, and private folders
// that outlive their window only until the next start.
#include "chromium_data_folder.h"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <algorithm>
#include <fstream>
#include <sstream>

#include "chromium_protocol.h"

namespace kelvarin::cef::chromium {
namespace {

namespace fs = std::filesystem;

void write(const fs::path& path, const std::string& text) {
  fs::create_directories(path.parent_path());
  std::ofstream(path, std::ios::binary) << text;
}

std::string read(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

class ChromiumDataFolder : public ::testing::Test {
 protected:
  void SetUp() override {
    char pattern[] = "/tmp/kv-data-folder-XXXXXX";
    ASSERT_NE(::mkdtemp(pattern), nullptr);
    dir_ = pattern;
    const char* runtime = std::getenv("XDG_RUNTIME_DIR");
    if (runtime) old_runtime_ = runtime;
    fs::create_directory(dir_ / "run");
    fs::permissions(dir_ / "run", fs::perms::owner_all);
    ::setenv("XDG_RUNTIME_DIR", (dir_ / "run").c_str(), 1);
  }
  void TearDown() override {
    if (old_runtime_)
      ::setenv("XDG_RUNTIME_DIR", old_runtime_->c_str(), 1);
    else
      ::unsetenv("XDG_RUNTIME_DIR");
    fs::remove_all(dir_);
  }
  fs::path dir_;
  std::optional<std::string> old_runtime_;
};

TEST_F(ChromiumDataFolder, ItsOwnStoresAreOffAndTheRestOfItsPreferencesKept) {
  const fs::path user_data = dir_ / "engine";
  write(user_data / "Default" / "Preferences",
        R"({"profile":{"name":"Me","password_manager_enabled":true},"history":{"saving_disabled":false},)"
        R"("partition":{"per_host_zoom_levels":{"x":{"example.com":1.5}}}})");
  // What an earlier run kept per address, beside what it must keep.
  for (const char* name : {"History", "History-journal", "Top Sites", "Visited Links", "Favicons", "Shortcuts",
                           "Sessions/Session_1", "Sessions/Tabs_1", "Cookies"})
    write(user_data / "Default" / name, "kept");
  // A crash dump an earlier Chromium wrote holds the addresses it had open.
  const fs::path dumps = user_data / "home" / ".config" / "chromium" / "Crash Reports";
  write(dumps / "pending" / "0a1b.dmp", "https://example.com/private");

  ASSERT_TRUE(prepare_user_data(user_data));

  const Json prefs = Json::parse(read(user_data / "Default" / "Preferences"));
  EXPECT_EQ(prefs["profile"]["name"], "Me");
  EXPECT_EQ(prefs["partition"]["per_host_zoom_levels"]["x"]["example.com"], 1.5);
  EXPECT_EQ(prefs["history"]["saving_disabled"], true);
  EXPECT_EQ(prefs["profile"]["password_manager_enabled"], false);
  EXPECT_EQ(prefs["credentials_enable_service"], false);
  EXPECT_EQ(prefs["autofill"]["profile_enabled"], false);
  EXPECT_EQ(prefs["autofill"]["credit_card_enabled"], false);
  for (const char* name : {"History", "History-journal", "Top Sites", "Visited Links", "Favicons", "Shortcuts"})
    EXPECT_FALSE(fs::exists(user_data / "Default" / name)) << name;
  // A file where its session folder would go: no session can be written.
  EXPECT_TRUE(fs::is_regular_file(user_data / "Default" / "Sessions"));
  EXPECT_EQ(read(user_data / "Default" / "Cookies"), "kept");
  EXPECT_TRUE(fs::is_directory(user_data / "home"));
  // And a file where its crash handler would keep new ones: it writes none.
  EXPECT_TRUE(fs::is_regular_file(dumps));

  // Unreadable preferences give way to the fixed ones; a second start
  // changes nothing of them.
  write(user_data / "Default" / "Preferences", "{not json");
  ASSERT_TRUE(prepare_user_data(user_data));
  ASSERT_TRUE(prepare_user_data(user_data));
  EXPECT_EQ(Json::parse(read(user_data / "Default" / "Preferences"))["history"]["saving_disabled"], true);
}

TEST_F(ChromiumDataFolder, ChromiumKeepsNothingOutsideItsFolder) {
  const fs::path user_data = dir_ / "engine";
  for (const std::string& variable : confined_environment(user_data, dir_ / "run" / "temp")) {
    const auto eq = variable.find('=');
    const std::string value = variable.substr(eq + 1);
    if (variable.starts_with("TMPDIR="))
      EXPECT_EQ(value, (dir_ / "run" / "temp").string());
    else
      EXPECT_TRUE(value.starts_with(user_data.string() + "/")) << variable;
  }
  const auto environment = confined_environment(user_data, dir_ / "temp");
  for (const char* name : {"HOME=", "XDG_CONFIG_HOME=", "XDG_CACHE_HOME=", "XDG_DATA_HOME=", "TMPDIR="})
    EXPECT_TRUE(std::any_of(environment.begin(), environment.end(), [&](auto& v) { return v.starts_with(name); }))
        << name;
}

TEST_F(ChromiumDataFolder, APrivateFolderOutlivesItsWindowOnlyUntilTheNextStart) {
  const fs::path run = dir_ / "run";
  ASSERT_EQ(private_folder_parent(), run);
  fs::path live_path;
  {
    auto live = PrivateFolder::make();
    ASSERT_TRUE(live);
    live_path = live->path();
    EXPECT_EQ(live_path.parent_path(), run);
    write(live_path / "Default" / "History", "visit");
    // What a killed window left: the same kind of folder, held by nobody.
    write(run / "kelvarin-private-crash1" / "Default" / "History", "visit");
    // Not ours to remove: another name, and a link of our name to elsewhere.
    write(run / "other" / "file", "x");
    write(dir_ / "elsewhere" / "file", "x");
    fs::create_directory_symlink(dir_ / "elsewhere", run / "kelvarin-private-link");

    sweep_private_folders(run);
    EXPECT_TRUE(fs::exists(live_path / "Default" / "History")) << "a running window's folder was removed";
    EXPECT_FALSE(fs::exists(run / "kelvarin-private-crash1"));
    EXPECT_TRUE(fs::exists(run / "other" / "file"));
    EXPECT_TRUE(fs::exists(dir_ / "elsewhere" / "file"));
  }
  EXPECT_FALSE(fs::exists(live_path)) << "the window's folder stayed after it closed";
}

}  // namespace
}  // namespace kelvarin::cef::chromium

/*
 * Checks the path helpers against the real file system and environment. Each test gets a temporary
 * folder; the environment tests change process-wide variables, and the one for the data folder
 * leaves them changed.
 */
#include "kelvarin/os/paths.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>

namespace kelvarin::os {
namespace {

namespace fs = std::filesystem;

class PathsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    char pattern[] = "/tmp/kelvarin-paths-XXXXXX";
    ASSERT_NE(mkdtemp(pattern), nullptr);
    dir_ = pattern;
  }
  void TearDown() override { fs::remove_all(dir_); }
  fs::path dir_;
};

TEST_F(PathsTest, ExecutablePathIsThisTestProgram) {
  auto path = executable_path();
  ASSERT_TRUE(path) << path.error();
  EXPECT_TRUE(path->is_absolute());
  // Ties the test to the name its program is built under, so renaming the program breaks it.
  EXPECT_EQ(path->filename(), "platform-os-tests");
  EXPECT_TRUE(fs::is_regular_file(*path));
}

TEST_F(PathsTest, RestrictToOwnerLeavesOnlyTheOwner) {
  fs::path folder = dir_ / "Users";
  fs::create_directory(folder);
  // chmod() is not cut by the umask, so the test starts from a folder that is open to everybody.
  ASSERT_EQ(chmod(folder.c_str(), 0777), 0);
  ASSERT_TRUE(restrict_to_owner(folder));
  struct stat info {};
  ASSERT_EQ(stat(folder.c_str(), &info), 0);
  EXPECT_EQ(info.st_mode & 07777, 0700u);
  EXPECT_EQ(info.st_uid, geteuid());

  // Giving a folder away needs privilege, so other users skip this part.
  if (geteuid() == 0) {
    // A folder handed over by another account is taken back for the effective user.
    ASSERT_EQ(chown(folder.c_str(), 65534, 65534), 0);
    ASSERT_TRUE(restrict_to_owner(folder));
    ASSERT_EQ(stat(folder.c_str(), &info), 0);
    EXPECT_EQ(info.st_uid, 0u);
    EXPECT_EQ(info.st_mode & 07777, 0700u);
  }

  std::ofstream(dir_ / "file") << "x";
  // O_DIRECTORY makes the open fail on a regular file, before its mode is touched.
  EXPECT_FALSE(restrict_to_owner(dir_ / "file"));
  EXPECT_FALSE(restrict_to_owner(dir_ / "missing"));
}

TEST_F(PathsTest, EnvVarTellsUnsetFromEmpty) {
  ::setenv("KELVARIN_PATHS_TEST", "", 1);
  EXPECT_EQ(env_var("KELVARIN_PATHS_TEST"), std::optional<std::string>(""));
  ::setenv("KELVARIN_PATHS_TEST", "/data dir", 1);
  EXPECT_EQ(env_var("KELVARIN_PATHS_TEST"), std::optional<std::string>("/data dir"));
  ::unsetenv("KELVARIN_PATHS_TEST");
  EXPECT_EQ(env_var("KELVARIN_PATHS_TEST"), std::nullopt);
}

// Each test case runs in its own process, so changing the environment here
// touches no other test.
TEST_F(PathsTest, LocalAppDataFollowsWindowsThenXdgThenHome) {
  // A null pointer means the variable is unset, as distinct from set to an empty string.
  struct Case {
    const char* local_app_data;
    const char* xdg_data_home;
    const char* home;
    std::optional<fs::path> expected;
  };
  // The rows go down the order of preference. A relative XDG value is passed over, so HOME gives
  // /home/u/.local/share; empty values count like unset ones; with nothing set there is no folder.
  const Case cases[] = {
      {"/win/local", "/xdg", "/home/u", fs::path("/win/local")},
      {nullptr, "/xdg", "/home/u", fs::path("/xdg")},
      {nullptr, "relative/xdg", "/home/u", fs::path("/home/u/.local/share")},
      {"", "", "/home/u", fs::path("/home/u/.local/share")},
      {nullptr, nullptr, nullptr, std::nullopt},
  };
  auto set = [](const char* name, const char* value) {
    if (value)
      ::setenv(name, value, 1);
    else
      ::unsetenv(name);
  };
  for (const Case& c : cases) {
    set("LOCALAPPDATA", c.local_app_data);
    set("XDG_DATA_HOME", c.xdg_data_home);
    set("HOME", c.home);
    EXPECT_EQ(local_app_data_folder(), c.expected) << (c.xdg_data_home ? c.xdg_data_home : "(unset)");
  }
}

TEST_F(PathsTest, FolderIsWritableProbesWithoutLeavingFiles) {
  EXPECT_TRUE(folder_is_writable(dir_));
  // Fails if the probe file was left behind.
  EXPECT_TRUE(fs::is_empty(dir_));
  EXPECT_FALSE(folder_is_writable(dir_ / "missing"));
  std::ofstream(dir_ / "file") << "x";
  EXPECT_FALSE(folder_is_writable(dir_ / "file"));
  // /proc takes no new files, even from root, so this holds whoever runs the tests.
  EXPECT_FALSE(folder_is_writable("/proc"));
}

}  // namespace
}  // namespace kelvarin::os

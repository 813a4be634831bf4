/*
 * Checks real modes on disk after a folder is restricted: on what was there before, on what is
 * made later, and on link targets outside, which must not change. Helpers make files with a
 * requested mode and read modes back; each test works in a temporary folder of its own under a
 * fixed umask.
 */
#include "kelvarin/os/file_modes.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <cstdlib>

namespace kelvarin::os {
namespace {

namespace fs = std::filesystem;

// Uses lstat(), so a link is judged by its own mode and not by its target's.
unsigned mode_of(const fs::path& path) {
  struct stat info {};
  EXPECT_EQ(::lstat(path.c_str(), &info), 0) << path;
  return info.st_mode & 07777;
}

// The umask cuts the mode unless the folder has a default access list: under 022 a request for
// 0666 leaves 0644. O_EXCL makes a leftover file fail the test, since an existing file would keep
// its old mode.
void make_file(const fs::path& path, mode_t mode) {
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, mode);
  ASSERT_GE(fd, 0) << path;
  ASSERT_EQ(::write(fd, "x", 1), 1);
  ::close(fd);
}

// Everything is made under the umask most desktops run with, so a mode
// that comes out tighter came from the folder.
class FileModesTest : public ::testing::Test {
 protected:
  void SetUp() override {
    old_umask_ = ::umask(022);
    char pattern[] = "/tmp/kelvarin-modes-XXXXXX";
    ASSERT_NE(::mkdtemp(pattern), nullptr);
    dir_ = pattern;
  }
  void TearDown() override {
    fs::remove_all(dir_);
    ::umask(old_umask_);
  }
  fs::path dir_;
  mode_t old_umask_ = 022;
};

TEST_F(FileModesTest, AnOpenTreeIsTightenedWithoutFollowingLinks) {
  const fs::path data = dir_ / "data";
  ASSERT_EQ(::mkdir(data.c_str(), 0755), 0);
  ASSERT_EQ(::mkdir((data / "profiles").c_str(), 0755), 0);
  ASSERT_EQ(::mkdir((data / "profiles" / "Default").c_str(), 0775), 0);
  make_file(data / "profiles" / "Default" / "browser.sqlite", 0644);
  make_file(data / "settings.json", 0666);
  make_file(data / "run.sh", 0755);
  // Outside the tree, reached only through links inside it.
  const fs::path outside = dir_ / "outside";
  ASSERT_EQ(::mkdir(outside.c_str(), 0755), 0);
  make_file(outside / "shared.txt", 0644);
  fs::create_symlink(outside / "shared.txt", data / "profiles" / "link-to-file");
  fs::create_directory_symlink(outside, data / "link-to-folder");

  ASSERT_TRUE(make_tree_owner_only(data));

  for (const fs::path& folder : {data, data / "profiles", data / "profiles" / "Default"})
    EXPECT_EQ(mode_of(folder), 0700u) << folder;
  // Files end at 0600 whatever they had, so run.sh loses its execute bits too.
  for (const fs::path& file :
       {data / "profiles" / "Default" / "browser.sqlite", data / "settings.json", data / "run.sh"})
    EXPECT_EQ(mode_of(file), 0600u) << file;
  // The two links lead here; a walk that followed them would have left 0700 and 0600.
  EXPECT_EQ(mode_of(outside), 0755u);
  EXPECT_EQ(mode_of(outside / "shared.txt"), 0644u);
  EXPECT_TRUE(fs::is_symlink(data / "link-to-folder"));
}

TEST_F(FileModesTest, WhatIsMadeLaterInsideIsTheOwnersAloneToo) {
  const fs::path data = dir_ / "data";
  ASSERT_EQ(::mkdir(data.c_str(), 0755), 0);
  ASSERT_TRUE(make_owner_only(data));
  EXPECT_EQ(mode_of(data), 0700u);
  // A size of 0 asks just for the length. make_owner_only also succeeds without access lists, so
  // the test has to find out here whether inheritance can be expected.
  if (::getxattr(data.c_str(), "system.posix_acl_default", nullptr, 0) < 0)
    GTEST_SKIP() << "this file system keeps no access lists";

  // As makers that ask for open modes do: mkdir 0777, open 0666 and 0644,
  // in a folder made inside and in one made inside that.
  ASSERT_EQ(::mkdir((data / "profiles").c_str(), 0777), 0);
  ASSERT_EQ(::mkdir((data / "profiles" / "Default").c_str(), 0777), 0);
  make_file(data / "top.json", 0666);
  make_file(data / "profiles" / "Default" / "browser.sqlite", 0644);
  std::error_code ec;
  fs::create_directories(data / "profiles" / "Default" / "engine" / "Default", ec);
  ASSERT_FALSE(ec);

  // New folders inherit the list itself as well, which is why those several levels down are 0700
  // too.
  for (const fs::path& folder :
       {data / "profiles", data / "profiles" / "Default", data / "profiles" / "Default" / "engine" / "Default"})
    EXPECT_EQ(mode_of(folder), 0700u) << folder;
  // A default access list takes the place of the umask: the requested 0666 is cut to the owner's
  // part, 0600, where umask 022 alone would give 0644.
  EXPECT_EQ(mode_of(data / "top.json"), 0600u);
  EXPECT_EQ(mode_of(data / "profiles" / "Default" / "browser.sqlite"), 0600u);
}

TEST_F(FileModesTest, AMissingFolderIsAnError) {
  auto missing = make_tree_owner_only(dir_ / "nowhere");
  ASSERT_FALSE(missing);
  EXPECT_NE(missing.error().find("nowhere"), std::string::npos);
}

}  // namespace
}  // namespace kelvarin::os

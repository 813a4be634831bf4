/*
 * Checks how the data folder is chosen, locked down and copied, using real files in temporary
 * folders. The choice is tested in falling priority: the environment value, a folder beside the
 * program, local application data, then the temporary folder. Each result is also passed to the
 * profile and shared folder functions, because their layout depends on the source of the choice.
 * The lock-down and copy tests prepare a tree first and then inspect what is on disk afterwards.
 */
#include "kelvarin/core/data_folder.h"

#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>

#include "support/core_test_support.h"

namespace kelvarin::core {
namespace {

namespace fs = std::filesystem;
using testing::TempDir;

// Keeps just the permission bits, so a result can be compared with a whole value such as owner_all
// (0700). Links are followed.
fs::perms mode_of(const fs::path& p) { return fs::status(p).permissions() & fs::perms::mask; }

TEST(DataFolderChoice, EnvironmentValueIsUsedAsGivenWithTheStandardLayout) {
  TempDir tmp;
  fs::create_directories(tmp.path() / "app");
  // Even a value ending in "Users" keeps profiles under "profiles": the
  // opening of a profile and the address hand-off must find the same folder.
  for (const std::string& value :
       {std::string("/srv/data"), std::string("/srv/Users"), std::string("/srv/users"), std::string("")}) {
    // The program folder and the local folder are filled in as well, so the test proves that the
    // environment value outranks them. Even an empty string counts as a value that was set.
    DataFolderInputs in{value, tmp.path() / "app" / "kelvarin", std::string("/local"), "/tmp"};
    const DataFolder d = choose_data_folder(in);
    EXPECT_EQ(d.path, fs::path(value));
    EXPECT_EQ(d.source, DataFolderSource::Environment);
    EXPECT_EQ(profile_folder_in(d, "Default"), fs::path(value) / "profiles" / "Default");
    EXPECT_EQ(shared_folder_in(d), fs::path(value));
  }
  EXPECT_FALSE(fs::exists(tmp.path() / "app" / "Users")) << "the portable folder is not tried";
}

TEST(DataFolderChoice, WritableFolderBesideTheProgramIsPortable) {
  TempDir tmp;
  fs::create_directories(tmp.path() / "app");
  ::unsetenv("USERNAME");  // the owner comes from the process, not from a variable
  // With no environment value and no local folder, the program's own folder is the first
  // candidate.
  const DataFolder d = choose_data_folder({std::nullopt, tmp.path() / "app" / "kelvarin", std::nullopt, "/tmp"});
  const fs::path users = tmp.path() / "app" / "Users";
  EXPECT_EQ(d.path, users);
  EXPECT_EQ(d.source, DataFolderSource::Portable);
  // In the portable layout profiles lie directly under "Users", without the "profiles" level, and
  // shared data gets a folder of its own.
  EXPECT_EQ(profile_folder_in(d, "Default"), users / "Default");
  EXPECT_EQ(shared_folder_in(d), users / "Shared");
  // No write probe may be left in the user's folder after the choice.
  EXPECT_FALSE(fs::exists(users / ".write-test"));
  EXPECT_EQ(testing::read_text(users / ".protected"), "Only the person who installed Kelvarin can open this folder.\n");
  // 60 characters and the line break: the note's exact bytes are pinned, not just its wording.
  EXPECT_EQ(testing::read_text(users / ".protected").size(), 61u);
  EXPECT_EQ(mode_of(users), fs::perms::owner_all);
  // The standard filesystem library doesn't report a file's owner, so the system call is used
  // directly.
  struct stat st {};
  ASSERT_EQ(::stat(users.c_str(), &st), 0);
  EXPECT_EQ(st.st_uid, ::geteuid());
}

TEST(DataFolderChoice, FallsBackToLocalApplicationDataThenTheTemporaryFolder) {
  TempDir tmp;
  fs::create_directories(tmp.path() / "app");
  // A plain file in the place of the folder blocks the portable choice even when the tests run as
  // root, which permission bits alone would not stop.
  testing::write_text(tmp.path() / "app" / "Users", "a file where the folder would go");
  struct Case {
    std::optional<fs::path> exe;
    std::optional<std::string> local;
    fs::path expected;
  };
  // The first two cases are blocked by that file. The third has no program path, and the fourth
  // has a bare name without a folder part, so there is no place beside the program to try.
  const Case cases[] = {
      {tmp.path() / "app" / "kelvarin", (tmp.path() / "local").string(), tmp.path() / "local" / "Kelvarin"},
      {tmp.path() / "app" / "kelvarin", std::nullopt, tmp.path() / "temp" / "Kelvarin"},
      {std::nullopt, std::nullopt, tmp.path() / "temp" / "Kelvarin"},
      {fs::path("kelvarin"), std::nullopt, tmp.path() / "temp" / "Kelvarin"},
  };
  for (const Case& c : cases) {
    const DataFolder d = choose_data_folder({std::nullopt, c.exe, c.local, tmp.path() / "temp"});
    EXPECT_EQ(d.path, c.expected);
    // The temporary folder reports the same source as local application data, so both share one
    // layout.
    EXPECT_EQ(d.source, DataFolderSource::LocalAppData);
    EXPECT_EQ(profile_folder_in(d, "Default"), c.expected / "profiles" / "Default");
    EXPECT_EQ(shared_folder_in(d), c.expected);
    EXPECT_FALSE(fs::exists(c.expected)) << "not created here";
  }
}

TEST(LockDown, RunsOnceAndIsSkippedWhileTheNoteExists) {
  TempDir tmp;
  const fs::path folder = tmp.path() / "Users";
  fs::create_directories(folder);
  // This is mode 0744, deliberately wider than the 0700 that the lock-down sets, so the test can
  // tell whether it ran.
  fs::permissions(folder, fs::perms::owner_all | fs::perms::group_read | fs::perms::others_read);
  // An empty note is enough to skip the work: its presence counts, not its text.
  testing::write_text(folder / ".protected", "");
  lock_down_folder(folder);
  EXPECT_EQ(mode_of(folder), fs::perms::owner_all | fs::perms::group_read | fs::perms::others_read);

  // Without the note the same call narrows the mode and writes the note again, which makes the
  // next call a no-op.
  fs::remove(folder / ".protected");
  lock_down_folder(folder);
  EXPECT_EQ(mode_of(folder), fs::perms::owner_all);
  EXPECT_TRUE(fs::exists(folder / ".protected"));

  // A missing folder must not be created as a side effect.
  lock_down_folder(tmp.path() / "missing");
  EXPECT_FALSE(fs::exists(tmp.path() / "missing"));
}

TEST(FolderCopy, CopiesTheTreeWithoutLocksOrFollowingLinks) {
  TempDir tmp;
  const fs::path src = tmp.path() / "src", dst = tmp.path() / "dst", outside = tmp.path() / "outside";
  fs::create_directories(src / "sub" / "deeper");
  fs::create_directories(outside);
  testing::write_text(outside / "secret", "not for copying");
  // Lock files are placed at the top and one level down, to show that they are left out at every
  // depth tried here.
  testing::write_text(src / "profile.lock", "");
  testing::write_text(src / "sub" / "profile.lock", "");
  testing::write_text(src / "browser.sqlite", "db");
  testing::write_text(src / "sub" / "deeper" / "file.json", "{}");
  fs::create_symlink(outside / "secret", src / "link-to-file");
  fs::create_directory_symlink(outside, src / "link-to-folder");
  fs::create_directories(dst);
  testing::write_text(dst / "browser.sqlite", "older");
  testing::write_text(src / "settings.json", "new");
  testing::write_text(outside / "victim", "untouched");
  // The target already holds links where the source has a real file and a real folder. Copying
  // must replace both links, or the writes would land in the outside folder.
  fs::create_symlink(outside / "victim", dst / "settings.json");
  fs::create_directory_symlink(outside, dst / "sub");

  ASSERT_TRUE(copy_folder_tree(src, dst));
  EXPECT_EQ(testing::read_text(dst / "browser.sqlite"), "db");
  EXPECT_FALSE(fs::is_symlink(dst / "settings.json"));
  EXPECT_EQ(testing::read_text(dst / "settings.json"), "new");
  EXPECT_EQ(testing::read_text(outside / "victim"), "untouched") << "a link in the target is not written through";
  EXPECT_EQ(testing::read_text(dst / "sub" / "deeper" / "file.json"), "{}");
  EXPECT_FALSE(fs::is_symlink(dst / "sub"));
  // Had the link at "sub" been followed, "deeper" would have appeared in the outside folder.
  EXPECT_FALSE(fs::exists(outside / "deeper")) << "a folder link in the target is not copied through";
  EXPECT_FALSE(fs::exists(dst / "profile.lock"));
  EXPECT_FALSE(fs::exists(dst / "sub" / "profile.lock"));
  // Links in the source are recreated as links with the same target, so the outside content is not
  // copied. This check comes first because read_symlink throws on anything that is not a link.
  ASSERT_TRUE(fs::is_symlink(dst / "link-to-file"));
  EXPECT_EQ(fs::read_symlink(dst / "link-to-file"), outside / "secret");
  ASSERT_TRUE(fs::is_symlink(dst / "link-to-folder"));
  EXPECT_EQ(fs::read_symlink(dst / "link-to-folder"), outside);

  // A missing source is reported through the result, not by an exception, and the empty target
  // folder stays behind.
  auto missing = copy_folder_tree(tmp.path() / "nope", tmp.path() / "dst2");
  ASSERT_FALSE(missing);
  EXPECT_TRUE(fs::exists(tmp.path() / "dst2")) << "the target is created first";
}

}  // namespace
}  // namespace kelvarin::core

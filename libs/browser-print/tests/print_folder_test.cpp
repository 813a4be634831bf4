/*
 * Exercises the per-user folder that holds files on their way to printing, using the real file
 * system. The fixture points TMPDIR at a fresh folder, and the tests then check permissions,
 * replacement, links and the removal of old files through the public functions. File names derived
 * from addresses are tested without the fixture.
 */
#include <gtest/gtest.h>

#include <fstream>

#include <sys/stat.h>
#include <unistd.h>

#include "kelvarin/print/print_folder.h"
#include "kelvarin/testing/temp_dir.h"

namespace kelvarin::print {
namespace {

namespace fs = std::filesystem;

// Each test gets a system temporary folder of its own, so the real
// /tmp/kelvarin-print-<uid> is never touched.
class PrintFolder : public ::testing::Test {
 protected:
  void SetUp() override {
    // An unset TMPDIR is remembered as empty text, and TearDown then unsets it again.
    old_ = getenv("TMPDIR") ? getenv("TMPDIR") : "";
    setenv("TMPDIR", tmp_.path().c_str(), 1);
  }
  void TearDown() override {
    if (old_.empty())
      unsetenv("TMPDIR");
    else
      setenv("TMPDIR", old_.c_str(), 1);
  }
  // Must build the same name as the code under test, since the tests place links and folders at
  // this path beforehand.
  fs::path ours() const { return tmp_.path() / ("kelvarin-print-" + std::to_string(getuid())); }
  kelvarin::testing::TempDir tmp_{"kelvarin-printtmp"};
  std::string old_;
};

TEST_F(PrintFolder, PrivateFolderAndReplacedFile) {
  std::vector<std::uint8_t> one{'1'}, two{'2', '2'};
  auto first = write_print_file("doc.pdf", one);
  ASSERT_TRUE(first) << first.error();
  struct stat st {};
  ASSERT_EQ(stat(ours().c_str(), &st), 0);
  // Only the permission bits are compared: the folder is for its owner alone, and the file is
  // readable and writable by its owner alone.
  EXPECT_EQ(st.st_mode & 0777, 0700u);
  ASSERT_EQ(stat(first->c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  auto second = write_print_file("doc.pdf", two);
  ASSERT_TRUE(second);
  // Two bytes show that the second write replaced the first file instead of adding to it.
  EXPECT_EQ(fs::file_size(*second), 2u);
  // A name with a path separator or a parent reference is refused, so files stay inside the
  // folder.
  EXPECT_FALSE(write_print_file("../escape.pdf", one));
  EXPECT_FALSE(write_print_file("..", one));
}

TEST_F(PrintFolder, RefusesLinkedOrOpenFolder) {
  // Someone made the folder a link to a place of their choosing.
  fs::create_directory(tmp_.path() / "elsewhere");
  fs::create_directory_symlink(tmp_.path() / "elsewhere", ours());
  EXPECT_FALSE(write_print_file("doc.pdf", std::vector<std::uint8_t>{1}));
  EXPECT_TRUE(fs::is_empty(tmp_.path() / "elsewhere"));
  // Removes the link but not its target, which frees the name for a real folder.
  fs::remove(ours());
  // A folder others may write into.
  fs::create_directory(ours());
  fs::permissions(ours(), fs::perms::all);
  EXPECT_FALSE(print_folder());
}

TEST_F(PrintFolder, FileLinkIsNotFollowed) {
  // Creates the folder first, so that a link can be planted in it.
  ASSERT_TRUE(print_folder());
  std::ofstream(tmp_.path() / "victim") << "keep";
  fs::create_symlink(tmp_.path() / "victim", ours() / "doc.pdf");
  // The link is replaced by our file; the file it named is untouched.
  ASSERT_TRUE(write_print_file("doc.pdf", std::vector<std::uint8_t>{'x'}));
  EXPECT_FALSE(fs::is_symlink(ours() / "doc.pdf"));
  std::ifstream victim(tmp_.path() / "victim");
  std::string text;
  victim >> text;
  EXPECT_EQ(text, "keep");
}

TEST_F(PrintFolder, SweepRemovesOnlyOurOldFiles) {
  ASSERT_TRUE(write_print_file("old.pdf", std::vector<std::uint8_t>{1}));
  fs::create_directory(ours() / "sub");
  std::ofstream(tmp_.path() / "outside") << "x";
  fs::create_symlink(tmp_.path() / "outside", ours() / "link");
  EXPECT_EQ(sweep_print_folder(std::chrono::hours(1)), 0u);  // still young
  // A negative age counts even a file written just now as old, so the test need not wait. Only
  // old.pdf goes: the subfolder, the link and the link's target stay.
  EXPECT_EQ(sweep_print_folder(std::chrono::seconds(-5)), 1u);
  EXPECT_FALSE(fs::exists(ours() / "old.pdf"));
  EXPECT_TRUE(fs::exists(ours() / "sub"));
  EXPECT_TRUE(fs::is_symlink(ours() / "link"));
  EXPECT_TRUE(fs::exists(tmp_.path() / "outside"));
}

// Characters such as ?, = and spaces become underscores, .pdf is added unless already there in
// either case, and 80 letters are cut to 60. An address ending in a slash leaves just ".pdf".
TEST(PrintFileName, FromInnerAddress) {
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"https://example.com/files/report.pdf", "report.pdf"},
      {"https://example.com/files/Report.PDF", "Report.PDF"},
      {"https://example.com/get?id=4&x=y z", "get_id_4_x_y_z.pdf"},
      {"https://example.com/dir/", ".pdf"},
      {"https://example.com/" + std::string(80, 'a'), std::string(60, 'a') + ".pdf"},
  };
  for (const auto& [in, want] : cases) EXPECT_EQ(print_file_name(in), want) << in;
}

}  // namespace
}  // namespace kelvarin::print

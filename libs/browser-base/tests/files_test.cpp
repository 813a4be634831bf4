/*
 * Checks write_file_atomic and read_file on real files, in a fresh folder for each test. The write
 * must either replace the whole file or leave the old one as it was, whether it fails early, at
 * the rename or halfway through the data. Several tests end by listing the folder, because a
 * temporary file left behind would show up there. The concurrent test runs writers and a reader on
 * one path to catch partly written content.
 */
#include "kelvarin/base/files.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>

#include <atomic>
#include <cstdlib>
#include <fstream>
#include <thread>
#include <vector>

namespace kelvarin::base {
namespace {

namespace fs = std::filesystem;

class FilesTest : public ::testing::Test {
 protected:
  void SetUp() override {
    char pattern[] = "/tmp/kelvarin-files-XXXXXX";
    ASSERT_NE(mkdtemp(pattern), nullptr);
    dir_ = pattern;
  }
  void TearDown() override { fs::remove_all(dir_); }

  // Sorted, because a directory iterator gives entries in no set order.
  std::vector<std::string> names() const {
    std::vector<std::string> out;
    for (const auto& entry : fs::directory_iterator(dir_)) out.push_back(entry.path().filename().string());
    std::sort(out.begin(), out.end());
    return out;
  }

  fs::path dir_;
};

TEST_F(FilesTest, WritesAndReplacesLeavingNoSiblings) {
  fs::path target = dir_ / "settings.json";
  ASSERT_TRUE(write_file_atomic(target, "{\"a\":1}"));
  EXPECT_EQ(read_file(target).value(), "{\"a\":1}");

  // The explicit length keeps the zero byte and the y; built from the bare literal, the string
  // would end after the x.
  ASSERT_TRUE(write_file_atomic(target, std::string("x\0y", 3)));
  EXPECT_EQ(read_file(target).value(), std::string("x\0y", 3));

  ASSERT_TRUE(write_file_atomic(target, ""));
  EXPECT_EQ(read_file(target).value(), "");
  EXPECT_EQ(names(), std::vector<std::string>{"settings.json"});
}

TEST_F(FilesTest, RewriteKeepsPermissionsOfTheReplacedFile) {
  fs::path target = dir_ / "vault.key";
  ASSERT_TRUE(write_file_atomic(target, "old"));
  ASSERT_EQ(chmod(target.c_str(), 0600), 0);
  ASSERT_TRUE(write_file_atomic(target, "new"));
  struct stat info {};
  ASSERT_EQ(stat(target.c_str(), &info), 0);
  // The mask drops the file type bits and keeps only the permissions.
  EXPECT_EQ(info.st_mode & 07777, 0600u);
}

TEST_F(FilesTest, FailuresLeaveTheOldFileAndNoTemporary) {
  // Missing folder.
  auto missing = write_file_atomic(dir_ / "no-such-folder" / "a.json", "x");
  ASSERT_FALSE(missing);
  EXPECT_NE(missing.error().message.find("no-such-folder"), std::string::npos);

  // Target is a folder: the rename fails after the data was written.
  fs::create_directory(dir_ / "taken");
  // A file cannot be renamed over a folder, so the write must fail, and the listing at the end
  // shows whether its temporary file was removed.
  ASSERT_FALSE(write_file_atomic(dir_ / "taken", "x"));
  EXPECT_TRUE(fs::is_directory(dir_ / "taken"));

  // The disk "fills up" in the middle of the write.
  fs::path target = dir_ / "downloads.json";
  ASSERT_TRUE(write_file_atomic(target, "precious"));
  struct rlimit old_limit {};
  ASSERT_EQ(getrlimit(RLIMIT_FSIZE, &old_limit), 0);
  // By default this signal kills the process when a write passes the size limit. Ignored, the
  // write fails with an error that the code under test can report.
  auto old_handler = signal(SIGXFSZ, SIG_IGN);
  struct rlimit small = old_limit;
  // Only the soft limit is lowered, so it can be raised again afterwards. The 1000 bytes do not
  // fit into 16.
  small.rlim_cur = 16;
  ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &small), 0);
  auto full = write_file_atomic(target, std::string(1000, 'z'));
  // Limit and signal handler are put back before the next ASSERT, which would leave the test on
  // failure and keep both in force for the tests that follow.
  setrlimit(RLIMIT_FSIZE, &old_limit);
  signal(SIGXFSZ, old_handler);
  ASSERT_FALSE(full);
  EXPECT_EQ(read_file(target).value(), "precious");

  EXPECT_EQ(names(), (std::vector<std::string>{"downloads.json", "taken"}));
}

TEST_F(FilesTest, ConcurrentWritersNeverLeaveATornFile) {
  fs::path target = dir_ / "session.json";
  // The two contents differ in both letter and length, so a cut or mixed file equals neither.
  const std::string a(200000, 'a'), b(100000, 'b');
  ASSERT_TRUE(write_file_atomic(target, a));
  std::atomic<bool> stop{false};
  std::atomic<int> failures{0};
  std::vector<std::thread> writers;
  for (int t = 0; t < 4; ++t) {
    writers.emplace_back([&, t] {
      for (int i = 0; i < 20; ++i) {
        // Neighbouring writers start with different contents and each alternates, so both kinds
        // compete for the path throughout.
        if (!write_file_atomic(target, (t + i) % 2 ? a : b)) ++failures;
      }
    });
  }
  std::thread reader([&] {
    while (!stop) {
      auto text = read_file(target);
      // A failed read counts too: the file must exist at every moment while it is being replaced.
      if (!text || (*text != a && *text != b)) ++failures;
    }
  });
  for (auto& w : writers) w.join();
  // Set only after the writers are joined, so the reader keeps checking during all 80 writes.
  stop = true;
  reader.join();
  EXPECT_EQ(failures, 0);
  EXPECT_EQ(names(), std::vector<std::string>{"session.json"});
}

TEST_F(FilesTest, ReadRespectsTheSizeCapAndReportsErrors) {
  fs::path target = dir_ / "list.txt";
  ASSERT_TRUE(write_file_atomic(target, "0123456789"));
  // The cap is inclusive: ten bytes pass a cap of 10 and fail one of 9. A cap of 0 means no limit.
  EXPECT_EQ(read_file(target, 10).value(), "0123456789");
  EXPECT_EQ(read_file(target, 0).value(), "0123456789");
  auto over = read_file(target, 9);
  ASSERT_FALSE(over);
  EXPECT_NE(over.error().message.find("too large"), std::string::npos);

  auto missing = read_file(dir_ / "absent");
  ASSERT_FALSE(missing);
  EXPECT_NE(missing.error().message.find("absent"), std::string::npos);
  EXPECT_FALSE(read_file(dir_));
}

}  // namespace
}  // namespace kelvarin::base

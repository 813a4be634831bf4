#include "kelvarin/core/handoff.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/file.h>
#include <sys/wait.h>
#include <unistd.h>

#include <thread>

#include "kelvarin/os/process.h"
#include "support/core_test_support.h"

namespace kelvarin::core {
namespace {

namespace fs = std::filesystem;
using testing::TempDir;

class Handoff : public ::testing::Test {
 protected:
  TempDir dir;
  fs::path queue = dir.path() / "open-url.queue";
};

TEST_F(Handoff, QueuedAddressesComeBackInOrderAndTheQueueIsGone) {
  queue_address_in_folder(dir.path(), "https://a.test/x\r\ny");
  queue_address_in_folder(dir.path(), "kelvarin://home");
  EXPECT_EQ(testing::read_text(queue), "https://a.test/xy\nkelvarin://home\n");
  EXPECT_EQ(take_queued_addresses(dir.path()), (std::vector<std::string>{"https://a.test/xy", "kelvarin://home"}));
  EXPECT_FALSE(fs::exists(queue));
  EXPECT_TRUE(take_queued_addresses(dir.path()).empty());
  EXPECT_EQ(std::distance(fs::directory_iterator(dir.path()), fs::directory_iterator()), 0) << "nothing left behind";
}

TEST_F(Handoff, LinesAreTrimmedFilteredAndCappedAtEight) {
  std::string text =
      "  \thttps://one.test/ \r\n\n"
      "ftp://files.test/\n"
      "javascript:alert(1)\n"
      "Kelvarin://home\n"
      "HTTPS://upper.test/\n"
      "\xe2\x80\x83http://em-space.test/\xc2\xa0\n";
  for (int i = 2; i <= 10; ++i) text += "https://n.test/" + std::to_string(i) + "\n";
  testing::write_text(queue, text);
  const std::vector<std::string> expected = {
      "https://one.test/", "http://em-space.test/", "https://n.test/2", "https://n.test/3",
      "https://n.test/4",  "https://n.test/5",      "https://n.test/6", "https://n.test/7",
  };
  EXPECT_EQ(take_queued_addresses(dir.path()), expected);
  EXPECT_FALSE(fs::exists(queue)) << "the addresses past the eighth are dropped with the file";
}

TEST_F(Handoff, LineThatIsNotUtf8IsSkippedAndTheQueueKeepsFlowing) {
  // Written by something else than our writer: one bad line costs only itself.
  testing::write_text(queue, "https://a.test/\nhttps://b.test/\xff\nhttps://c.test/\n");
  EXPECT_EQ(take_queued_addresses(dir.path()), (std::vector<std::string>{"https://a.test/", "https://c.test/"}));
  EXPECT_FALSE(fs::exists(queue));
  // Our writer refuses such an address outright.
  queue_address_in_folder(dir.path(), "https://d.test/\xc3");
  EXPECT_FALSE(fs::exists(queue));
  queue_address_in_folder(dir.path(), "https://e.test/");
  EXPECT_EQ(take_queued_addresses(dir.path()), (std::vector<std::string>{"https://e.test/"}));

  EXPECT_TRUE(take_queued_addresses(dir.path() / "missing").empty());
  queue_address_in_folder(dir.path() / "missing", "https://a.test/");  // silent
  EXPECT_FALSE(fs::exists(dir.path() / "missing"));
}

TEST_F(Handoff, QueueTakenOverButNotReadComesBackFirstAtTheNextTake) {
  // The browser ended after moving the queue aside and before reading it;
  // the writer of its last line was cut short too.
  testing::write_text(dir.path() / "open-url.queue.taken", "https://left.test/1\nhttps://left.test/2");
  queue_address_in_folder(dir.path(), "https://new.test/");
  EXPECT_EQ(take_queued_addresses(dir.path()),
            (std::vector<std::string>{"https://left.test/1", "https://left.test/2", "https://new.test/"}));
  EXPECT_EQ(std::distance(fs::directory_iterator(dir.path()), fs::directory_iterator()), 0) << "nothing left behind";
}

TEST_F(Handoff, WriterStillBusyWithItsLineIsWaitedForAcrossTakes) {
  queue_address_in_folder(dir.path(), "https://a.test/");
  // A second start that has opened and locked the queue but not written yet.
  const int fd = ::open(queue.c_str(), O_WRONLY | O_APPEND | O_CLOEXEC);
  ASSERT_GE(fd, 0);
  ASSERT_EQ(::flock(fd, LOCK_EX), 0);
  for (int i = 0; i < 3; ++i) EXPECT_TRUE(take_queued_addresses(dir.path()).empty()) << "no half-read queue";
  const std::string line = "https://b.test/\n";
  ASSERT_EQ(::write(fd, line.data(), line.size()), static_cast<ssize_t>(line.size()));
  ::close(fd);
  EXPECT_EQ(take_queued_addresses(dir.path()), (std::vector<std::string>{"https://a.test/", "https://b.test/"}));
  EXPECT_TRUE(take_queued_addresses(dir.path()).empty());
  EXPECT_EQ(std::distance(fs::directory_iterator(dir.path()), fs::directory_iterator()), 0);
}

TEST_F(Handoff, QueueThatCannotBeMovedAsideIsTakenInPlaceWithoutLosingALine) {
  // A folder where the taken-over queue would go makes the rename fail.
  fs::create_directories(dir.path() / "open-url.queue.taken" / "in-the-way");
  queue_address_in_folder(dir.path(), "https://a.test/");
  // A second start that has opened and locked the queue but not written yet.
  const int fd = ::open(queue.c_str(), O_WRONLY | O_APPEND | O_CLOEXEC);
  ASSERT_GE(fd, 0);
  ASSERT_EQ(::flock(fd, LOCK_EX), 0);
  EXPECT_TRUE(take_queued_addresses(dir.path()).empty()) << "the writer is waited for";
  const std::string line = "https://b.test/\n";
  ASSERT_EQ(::write(fd, line.data(), line.size()), static_cast<ssize_t>(line.size()));
  ::close(fd);
  EXPECT_EQ(take_queued_addresses(dir.path()), (std::vector<std::string>{"https://a.test/", "https://b.test/"}));
  EXPECT_FALSE(fs::exists(queue));
  queue_address_in_folder(dir.path(), "https://c.test/");
  EXPECT_EQ(take_queued_addresses(dir.path()), (std::vector<std::string>{"https://c.test/"}));
  EXPECT_TRUE(take_queued_addresses(dir.path()).empty());
}

TEST_F(Handoff, TakenFileThatCannotBeReadDoesNotStopLaterQueues) {
  TempDir outside;
  testing::write_text(outside.path() / "secret", "https://outside.test/\n");
  fs::create_symlink(outside.path() / "secret", dir.path() / "open-url.queue.taken");
  EXPECT_TRUE(take_queued_addresses(dir.path()).empty()) << "a link is not followed";
  testing::write_text(dir.path() / "open-url.queue.taken", "https://bad.test/\xff\n");
  EXPECT_TRUE(take_queued_addresses(dir.path()).empty());
  queue_address_in_folder(dir.path(), "https://after.test/");
  EXPECT_EQ(take_queued_addresses(dir.path()), (std::vector<std::string>{"https://after.test/"}));
  EXPECT_EQ(testing::read_text(outside.path() / "secret"), "https://outside.test/\n");
}

TEST_F(Handoff, NothingIsLostWhileAnotherProcessKeepsAppending) {
  const int pid = testing::spawn_role("queue-many", dir.path());
  ASSERT_GT(pid, 0);
  std::vector<std::string> taken;
  bool writer_done = false;
  while (!writer_done) {
    // Look once more after the writer has ended, for its last lines.
    writer_done = ::waitpid(pid, nullptr, WNOHANG) == pid;
    for (auto& a : take_queued_addresses(dir.path())) taken.push_back(std::move(a));
    std::this_thread::sleep_for(std::chrono::microseconds(200));
  }
  ASSERT_EQ(taken.size(), 400u);
  for (int i = 0; i < 400; ++i) EXPECT_EQ(taken[i], "https://queued.test/" + std::to_string(i));
}

TEST(HandoffFolders, SecondStartAndRunningInstanceAgreeOnTheFolder) {
  // A data folder named "Users" chosen through the environment once put the
  // queue where the running instance never looked.
  for (const char* leaf : {"Users", "data"}) {
    TempDir dir;
    const std::string env = "KELVARIN_DATA_DIR=" + (dir.path() / leaf).string();
    fs::create_directories(dir.path() / leaf / "profiles" / "Default");
    auto queued =
        testing::run_role("queue-address", dir.path(), {env, "KELVARIN_CORE_TEST_ADDRESS=https://handed.test/"});
    ASSERT_EQ(queued.exit_code, 0) << queued.output;
    auto taken = testing::run_role("open-and-take", dir.path(), {env});
    EXPECT_EQ(taken.exit_code, 0);
    EXPECT_EQ(taken.output, "https://handed.test/") << leaf;
  }
}

TEST(HandoffFolders, NameThatIsNoProfileNameQueuesNothing) {
  TempDir dir;
  const fs::path data = dir.path() / "data";
  fs::create_directories(data / "profiles");
  for (const char* name : {"../..", "../escape", "", "a/b"}) {
    auto queued =
        testing::run_role("queue-address", dir.path(),
                          {"KELVARIN_DATA_DIR=" + data.string(), std::string("KELVARIN_CORE_TEST_PROFILE=") + name,
                           "KELVARIN_CORE_TEST_ADDRESS=https://handed.test/"});
    ASSERT_EQ(queued.exit_code, 0) << queued.output;
  }
  for (const auto& entry : fs::recursive_directory_iterator(dir.path())) {
    EXPECT_NE(entry.path().filename(), "open-url.queue") << entry.path();
  }
}

TEST(PendingFire, MarkerClearsEngineDataOnceAndLeavesTheRest) {
  TempDir dir;
  const fs::path p = dir.path();
  TempDir outside;
  testing::write_text(outside.path() / "keep", "not ours");
  fs::create_directories(p / "cache" / "deep");
  testing::write_text(p / "cache" / "deep" / "x", "1");
  fs::create_directory_symlink(outside.path(), p / "engine");
  testing::write_text(p / "downloads.json", "[]");
  testing::write_text(p / "browser.sqlite", "db");

  apply_pending_fire(p);
  EXPECT_TRUE(fs::exists(p / "cache" / "deep" / "x")) << "no marker, nothing cleared";

  mark_fire_pending(p);
  EXPECT_EQ(testing::read_text(p / "fire.pending"), "1");
  apply_pending_fire(p);
  EXPECT_FALSE(fs::exists(p / "cache"));
  EXPECT_FALSE(fs::exists(fs::symlink_status(p / "engine")));
  EXPECT_FALSE(fs::exists(p / "downloads.json"));
  EXPECT_FALSE(fs::exists(p / "fire.pending"));
  EXPECT_TRUE(fs::exists(p / "browser.sqlite"));
  EXPECT_EQ(testing::read_text(outside.path() / "keep"), "not ours") << "a link is removed, not followed";

  fs::create_directories(p / "engine");
  testing::write_text(p / "downloads.json", "[]");
  mark_fire_pending(p);
  apply_pending_fire(p);  // "cache" is missing; the rest still goes
  EXPECT_FALSE(fs::exists(p / "engine"));
  EXPECT_FALSE(fs::exists(p / "downloads.json"));
  EXPECT_FALSE(fs::exists(p / "fire.pending"));

  mark_fire_pending(dir.path() / "missing");  // silent
  EXPECT_FALSE(fs::exists(dir.path() / "missing"));
}

}  // namespace
}  // namespace kelvarin::core

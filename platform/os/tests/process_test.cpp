/*
 * Exercises run_process, spawn_process and wait_process by launching a helper program whose first
 * argument picks what it does. The tests check that arguments, environment, folder, output and
 * exit codes pass through unchanged, that failed starts come back as errors, and that time-outs
 * and surviving grandchildren are handled. The fixture gives each test a fresh temporary folder,
 * where marker and pid files carry evidence that cannot come back through a result.
 */
#include "kelvarin/os/process.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <thread>

namespace kelvarin::os {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
const fs::path helper = KELVARIN_OS_TEST_HELPER;

class ProcessTest : public ::testing::Test {
 protected:
  void SetUp() override {
    char pattern[] = "/tmp/kelvarin-proc-XXXXXX";
    // mkdtemp overwrites the X characters in place, so pattern has to be a writable array and is
    // read only after the call.
    ASSERT_NE(mkdtemp(pattern), nullptr);
    dir_ = pattern;
  }
  void TearDown() override { fs::remove_all(dir_); }
  fs::path dir_;
};

// Takes options by value, so forcing capture on leaves the caller's copy alone. A failed run is
// recorded and yields an empty result, letting the test carry on.
ProcessResult run_ok(const std::vector<std::string>& args, SpawnOptions options = {}) {
  options.capture_output = true;
  auto result = run_process(helper, args, options, 10s);
  EXPECT_TRUE(result) << (result ? "" : result.error().message);
  return result ? *result : ProcessResult{};
}

// Gone or a zombie waiting for its new parent to reap it.
bool process_ended(int pid) {
  std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
  if (!stat) return true;
  std::string line;
  std::getline(stat, line);
  // The program name sits in parentheses and may itself contain ")" or spaces, so the search runs
  // from the end. In "42 (a) b) Z 1" the last ")" is followed by a space, then the state letter Z.
  auto close = line.rfind(')');
  return close != std::string::npos && line.size() > close + 2 && line[close + 2] == 'Z';
}

TEST_F(ProcessTest, ShellMetacharactersArriveLiterally) {
  const std::string canary = (dir_ / "pwned").string();
  const std::vector<std::string> args = {
      "$(touch " + canary + ")",
      "`touch " + canary + "`",
      "; touch " + canary,
      "a b  c",
      "'single'",
      "\"double\"",
      "*",
      "",
      "&& exit 3",
      "| cat",
      "> " + canary,
      "\\n",
      "~",
      "$HOME",
  };
  // The helper's mode comes first, then the strings under test. The empty string must survive as
  // its own argument, giving the line "<>".
  std::vector<std::string> full = {"args"};
  full.insert(full.end(), args.begin(), args.end());
  ProcessResult result = run_ok(full);
  std::string expected;
  for (const std::string& a : args) expected += "<" + a + ">\n";
  EXPECT_EQ(result.exit_code, 0);
  EXPECT_EQ(result.output, expected);
  EXPECT_FALSE(fs::exists(canary));
}

TEST_F(ProcessTest, ExitCodesAndSignals) {
  struct Case {
    std::vector<std::string> args;
    int exit_code;
  };
  // Death by signal is reported as 128 plus the signal number, so SIGKILL (9) gives 137 and
  // SIGTERM (15) gives 143.
  const Case cases[] = {
      {{"exit", "0"}, 0},
      {{"exit", "7"}, 7},
      {{"exit", "255"}, 255},
      {{"signal", std::to_string(SIGKILL)}, 128 + SIGKILL},
      {{"signal", std::to_string(SIGTERM)}, 128 + SIGTERM},
      {{"signal", std::to_string(SIGABRT)}, 128 + SIGABRT},
  };
  for (const Case& c : cases) {
    auto result = run_process(helper, c.args);
    ASSERT_TRUE(result) << c.args[0];
    EXPECT_EQ(result->exit_code, c.exit_code) << c.args[1];
    EXPECT_EQ(result->output, "");

    // The same case through spawn and wait must give the same code as the combined call.
    auto pid = spawn_process(helper, c.args);
    ASSERT_TRUE(pid);
    EXPECT_EQ(wait_process(*pid).value(), c.exit_code) << c.args[1];
  }
}

TEST_F(ProcessTest, CapturesBothStreamsAndAppliesEnvironmentAndFolder) {
  EXPECT_EQ(run_ok({"both"}).output, "to-stdout\nto-stderr\n");

  ::setenv("KELVARIN_PROC_TEST", "parent", 1);
  EXPECT_EQ(run_ok({"env", "KELVARIN_PROC_TEST"}).output, "parent\n");
  SpawnOptions env;
  // The first entry must override the parent's value; the second splits at its first "=", leaving
  // "x=y" as the value.
  env.extra_env = {"KELVARIN_PROC_TEST=child value", "KELVARIN_PROC_NEW=x=y"};
  EXPECT_EQ(run_ok({"env", "KELVARIN_PROC_TEST"}, env).output, "child value\n");
  EXPECT_EQ(run_ok({"env", "KELVARIN_PROC_NEW"}, env).output, "x=y\n");
  ::unsetenv("KELVARIN_PROC_TEST");

  SpawnOptions in_dir;
  in_dir.working_dir = dir_;
  EXPECT_EQ(run_ok({"pwd"}, in_dir).output, dir_.string() + "\n");
}

TEST_F(ProcessTest, OpenDescriptorsAreNotInherited) {
  // Opened without close-on-exec on purpose: the spawn must still shut it.
  int fd = ::open(dir_.c_str(), O_RDONLY);
  // Without an open descriptor the empty listing below would prove nothing.
  ASSERT_GE(fd, 0);
  EXPECT_EQ(run_ok({"fds"}).output, "");
  ::close(fd);
}

TEST_F(ProcessTest, StartFailuresAreErrors) {
  EXPECT_FALSE(run_process(dir_ / "no-such-program", {}));
  EXPECT_FALSE(spawn_process(dir_ / "no-such-program", {}));
  EXPECT_FALSE(run_process("kelvarin-no-such-program-on-path", {}));
  EXPECT_FALSE(run_process(dir_, {}));  // a folder is not a program
  // The explicit length keeps the zero byte inside the string; a plain literal would stop at "a".
  EXPECT_FALSE(run_process(helper, {std::string("a\0b", 3)}));
  SpawnOptions bad_env;
  bad_env.extra_env = {"NO_EQUALS_SIGN"};
  EXPECT_FALSE(run_process(helper, {"exit", "0"}, bad_env));
  SpawnOptions capture;
  capture.capture_output = true;
  EXPECT_FALSE(spawn_process(helper, {"exit", "0"}, capture));
  // Far above Linux's highest possible pid of 4194304, so it cannot name a child.
  EXPECT_FALSE(wait_process(999999999));

  // A bare name is looked up on PATH.
  auto on_path = run_process("true", {});
  ASSERT_TRUE(on_path) << on_path.error().message;
  EXPECT_EQ(on_path->exit_code, 0);
}

TEST_F(ProcessTest, TimeOutKillsTheChildAndWhatItStarted) {
  auto slow = run_process(helper, {"sleep", "30000"}, {}, 200ms);
  ASSERT_FALSE(slow);
  EXPECT_TRUE(slow.error().timed_out);

  // A grandchild holding the output pipe must not keep us waiting, and dies too.
  const fs::path pid_file = dir_ / "grandchild.pid";
  SpawnOptions capture;
  capture.capture_output = true;
  auto family = run_process(helper, {"fork-sleep", "stay", "30000", pid_file.string()}, capture, 300ms);
  ASSERT_FALSE(family);
  EXPECT_TRUE(family.error().timed_out);
  int grandchild = 0;
  // The timed-out run returns an error rather than output, so the pid travels through a file. If
  // that is missing, grandchild stays 0.
  std::ifstream(pid_file) >> grandchild;
  ASSERT_GT(grandchild, 0);
  bool ended = false;
  // Polls for up to about two seconds (200 times 10 ms), as the kill may take a moment to show in
  // /proc.
  for (int i = 0; i < 200 && !(ended = process_ended(grandchild)); ++i) std::this_thread::sleep_for(10ms);
  EXPECT_TRUE(ended);
  if (!ended) kill(grandchild, SIGKILL);
}

TEST_F(ProcessTest, OutputEndsWithTheChildEvenIfAGrandchildKeepsThePipe) {
  SpawnOptions capture;
  capture.capture_output = true;
  auto result = run_process(helper, {"fork-sleep", "exit", "30000"}, capture);
  ASSERT_TRUE(result) << result.error().message;
  EXPECT_EQ(result->exit_code, 0);
  int grandchild = std::atoi(result->output.c_str());
  // atoi gives 0 for text without a number, and kill with pid 0 would signal this test's own
  // process group.
  ASSERT_GT(grandchild, 0);
  // A grandchild still alive shows the call did not wait for the pipe to close.
  EXPECT_FALSE(process_ended(grandchild)) << "returned before the grandchild ended";
  kill(grandchild, SIGKILL);
}

TEST_F(ProcessTest, DetachedChildRunsOnItsOwn) {
  const fs::path marker = dir_ / "touched";
  SpawnOptions detach;
  detach.detach = true;
  auto pid = spawn_process(helper, {"touch", marker.string()}, detach);
  ASSERT_TRUE(pid) << pid.error().message;
  for (int i = 0; i < 500 && !fs::exists(marker); ++i) std::this_thread::sleep_for(10ms);
  EXPECT_TRUE(fs::exists(marker));
}

}  // namespace
}  // namespace kelvarin::os

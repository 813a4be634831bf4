#pragma once

#include <chrono>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace kelvarin::os {

// Members without a default carry "{}" so that designated initializers may
// skip them without GCC 12 warning.
struct SpawnOptions {
  std::vector<std::string> extra_env{};  // "NAME=value" added to the environment
  std::optional<std::filesystem::path> working_dir{};
  // stdout and stderr into `ProcessResult::output` (run_process only; stdin
  // is then /dev/null).
  bool capture_output = false;
  // Do not wait; the child outlives us in its own session and is reaped in
  // the background, so wait_process does not apply to it.
  bool detach = false;
};

struct ProcessResult {
  int exit_code = -1;  // 128 + signal when killed by a signal
  std::string output{};
};

struct ProcessError {
  std::string message{};
  bool timed_out = false;  // run_process gave up and killed the child
};

// Starts `program` with `args` (argv[1..]) directly, never through a shell.
// Returns the child's pid.
std::expected<int, ProcessError> spawn_process(const std::filesystem::path& program,
                                               const std::vector<std::string>& args, const SpawnOptions& options = {});

// Runs to completion and returns the exit code (and output when captured).
// A `timeout` of zero waits for ever; on time-out the child and the children
// it started are killed and the error has `timed_out` set. Output is read
// until the child exits, even when a grandchild keeps the pipe open.
std::expected<ProcessResult, ProcessError> run_process(
    const std::filesystem::path& program, const std::vector<std::string>& args, const SpawnOptions& options = {},
    std::chrono::milliseconds timeout = std::chrono::milliseconds{0});

// Waits for a spawned child; returns its exit code.
std::expected<int, ProcessError> wait_process(int pid);

}  // namespace kelvarin::os

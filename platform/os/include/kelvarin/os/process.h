#pragma once

#include <chrono>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace kelvarin::os {

struct SpawnOptions {
    std::vector<std::string> extra_env;  // "NAME=value" added to the environment
    std::optional<std::filesystem::path> working_dir;
    bool capture_output = false;  // stdout and stderr into `ProcessResult::output`
    bool detach = false;          // do not wait; the child outlives us
};

struct ProcessResult {
    int exit_code = -1;  // 128 + signal when killed by a signal
    std::string output;
};

struct ProcessError {
    std::string message;
};

// Starts `program` with `args` (argv[1..]) directly, never through a shell.
// Returns the child's pid.
std::expected<int, ProcessError> spawn_process(const std::filesystem::path& program,
                                               const std::vector<std::string>& args,
                                               const SpawnOptions& options = {});

// Runs to completion and returns the exit code (and output when captured).
// A `timeout` of zero waits for ever; on time-out the child is killed.
std::expected<ProcessResult, ProcessError> run_process(const std::filesystem::path& program,
                                                       const std::vector<std::string>& args,
                                                       const SpawnOptions& options = {},
                                                       std::chrono::milliseconds timeout = std::chrono::milliseconds{0});

// Waits for a spawned child; returns its exit code.
std::expected<int, ProcessError> wait_process(int pid);

}  // namespace kelvarin::os

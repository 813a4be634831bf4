/*
 * Starts child processes and collects their results. Both spawn_process and run_process go through
 * start(), which builds the arguments, environment and descriptor actions for posix_spawn and
 * returns the pid with the read end of an optional pipe. In run_process one loop reads that pipe,
 * checks whether the child has ended and watches the deadline. spawn_process returns at once: a
 * detached child is reaped by a thread, any other is left for the caller to reap, for instance
 * with wait_process.
 */
#include "kelvarin/os/process.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstring>
#include <thread>

extern char** environ;

namespace kelvarin::os {

namespace {

struct Spawned {
  pid_t pid = -1;
  int output_fd = -1;  // read end of the child's stdout/stderr, or -1
};

ProcessError error_of(std::string what, const std::filesystem::path& program, int err) {
  what += program.string();
  what += ": ";
  what += std::strerror(err);
  return ProcessError{std::move(what)};
}

// Folds a wait status into one number as shells do: a child that calls exit(3) gives 3, one killed
// by SIGKILL (9) gives 128 + 9 = 137.
int exit_code_of(int status) {
  if (WIFEXITED(status)) return WEXITSTATUS(status);
  if (WIFSIGNALED(status)) return 128 + WTERMSIG(status);
  return -1;
}

// Cuts at the first '=', so "A=b=c" gives "A". An entry without one is returned whole, because
// find() then yields npos.
std::string_view env_name(std::string_view entry) { return entry.substr(0, entry.find('=')); }

// Owns what posix_spawn needs so every exit path frees it.
class SpawnSetup {
 public:
  SpawnSetup() {
    posix_spawn_file_actions_init(&actions_);
    posix_spawnattr_init(&attr_);
  }
  ~SpawnSetup() {
    posix_spawn_file_actions_destroy(&actions_);
    posix_spawnattr_destroy(&attr_);
  }
  SpawnSetup(const SpawnSetup&) = delete;
  SpawnSetup& operator=(const SpawnSetup&) = delete;
  posix_spawn_file_actions_t actions_;
  posix_spawnattr_t attr_;
};

std::expected<Spawned, ProcessError> start(const std::filesystem::path& program, const std::vector<std::string>& args,
                                           const SpawnOptions& options, bool own_group) {
  const std::string program_text = program.string();
  if (program_text.empty()) return std::unexpected(ProcessError{"No program to start"});

  std::vector<std::string> argv_text;
  argv_text.reserve(args.size() + 1);
  argv_text.push_back(program_text);
  for (const std::string& arg : args) {
    // An embedded NUL would silently cut the argument short.
    if (arg.find('\0') != std::string::npos) {
      return std::unexpected(ProcessError{"Argument contains a NUL byte: " + program_text});
    }
    argv_text.push_back(arg);
  }
  std::vector<char*> argv;
  // Pointers are taken after the last push_back: a growing vector moves its strings, and a short
  // string's text moves with it. argv_text must outlive the spawn call.
  for (std::string& a : argv_text) argv.push_back(a.data());
  argv.push_back(nullptr);

  std::vector<std::string> env_text;
  for (const std::string& extra : options.extra_env) {
    // A name is needed before '=': "A=" passes and sets A to empty, while "A" and "=x" are
    // refused. An empty entry has no '=', so front() is not reached for it.
    if (extra.find('=') == std::string::npos || extra.front() == '=' || extra.find('\0') != std::string::npos) {
      return std::unexpected(ProcessError{"Invalid environment entry for " + program_text + ": " + extra});
    }
  }
  for (char** e = environ; e && *e; ++e) {
    std::string_view entry(*e);
    bool overridden = false;
    // An inherited variable is dropped where an extra has the same name; with two entries for one
    // name it would be up to the child which one counts.
    for (const std::string& extra : options.extra_env) overridden = overridden || env_name(extra) == env_name(entry);
    if (!overridden) env_text.emplace_back(entry);
  }
  for (const std::string& extra : options.extra_env) env_text.push_back(extra);
  std::vector<char*> envp;
  for (std::string& e : env_text) envp.push_back(e.data());
  envp.push_back(nullptr);

  SpawnSetup setup;
  short flags = POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF;
  // The child starts with default signal handling whatever we ignore or block.
  sigset_t empty, all;
  sigemptyset(&empty);
  sigfillset(&all);
  sigdelset(&all, SIGKILL);
  sigdelset(&all, SIGSTOP);
  posix_spawnattr_setsigmask(&setup.attr_, &empty);
  posix_spawnattr_setsigdefault(&setup.attr_, &all);
  // A new session already brings a new process group, so the two flags are not combined.
  if (options.detach) {
    flags |= POSIX_SPAWN_SETSID;
  } else if (own_group) {
    // Its own process group, so a time-out can kill everything it started.
    flags |= POSIX_SPAWN_SETPGROUP;
    posix_spawnattr_setpgroup(&setup.attr_, 0);
  }
  posix_spawnattr_setflags(&setup.attr_, flags);

  int pipe_fds[2] = {-1, -1};
  if (options.capture_output) {
    if (::pipe2(pipe_fds, O_CLOEXEC) != 0)
      return std::unexpected(error_of("Could not start program: ", program, errno));
    // File actions run in the order they are added, so the pipe is put on stdout and stderr before
    // the descriptors from 3 up are closed.
    posix_spawn_file_actions_adddup2(&setup.actions_, pipe_fds[1], STDOUT_FILENO);
    posix_spawn_file_actions_adddup2(&setup.actions_, pipe_fds[1], STDERR_FILENO);
  }
  if (options.capture_output || options.detach) {
    posix_spawn_file_actions_addopen(&setup.actions_, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
  }
  if (options.working_dir) { posix_spawn_file_actions_addchdir_np(&setup.actions_, options.working_dir->c_str()); }
  // Nothing of ours leaks into the child, above all not the profile lock.
  posix_spawn_file_actions_addclosefrom_np(&setup.actions_, 3);

  pid_t pid = -1;
  int rc = program_text.find('/') == std::string::npos
               ? posix_spawnp(&pid, program_text.c_str(), &setup.actions_, &setup.attr_, argv.data(), envp.data())
               : posix_spawn(&pid, program_text.c_str(), &setup.actions_, &setup.attr_, argv.data(), envp.data());
  // While our copy of the write end is open, the pipe cannot report end of file.
  if (pipe_fds[1] >= 0) ::close(pipe_fds[1]);
  // posix_spawn returns the error number itself and does not report through errno.
  if (rc != 0) {
    if (pipe_fds[0] >= 0) ::close(pipe_fds[0]);
    return std::unexpected(error_of("Could not start program: ", program, rc));
  }
  return Spawned{pid, pipe_fds[0]};
}

// Restarts waitpid() after a signal. Returns the pid, 0 if WNOHANG found the child still running,
// or -1 with errno set.
pid_t wait_interruptible(pid_t pid, int* status, int flags) {
  pid_t r;
  do { r = ::waitpid(pid, status, flags); } while (r < 0 && errno == EINTR);
  return r;
}

}  // namespace

std::expected<int, ProcessError> spawn_process(const std::filesystem::path& program,
                                               const std::vector<std::string>& args, const SpawnOptions& options) {
  // Nothing here would read the pipe, so a child could block once it is full.
  if (options.capture_output) {
    return std::unexpected(ProcessError{"Output can only be captured by run_process: " + program.string()});
  }
  auto spawned = start(program, args, options, false);
  if (!spawned) return std::unexpected(spawned.error());
  // The thread takes the exit status, so wait_process must not be used on a detached pid.
  if (options.detach) {
    // Reap it whenever it ends so it never lingers as a zombie.
    std::thread([pid = spawned->pid] {
      int status = 0;
      wait_interruptible(pid, &status, 0);
    }).detach();
  }
  return spawned->pid;
}

std::expected<ProcessResult, ProcessError> run_process(const std::filesystem::path& program,
                                                       const std::vector<std::string>& args,
                                                       const SpawnOptions& options, std::chrono::milliseconds timeout) {
  SpawnOptions run_options = options;
  run_options.detach = false;
  // A time-out of zero or less means no limit.
  const bool limited = timeout.count() > 0;
  auto spawned = start(program, args, run_options, limited);
  if (!spawned) return std::unexpected(spawned.error());
  const pid_t pid = spawned->pid;
  const int fd = spawned->output_fd;
  const auto deadline = std::chrono::steady_clock::now() + timeout;

  ProcessResult result;
  bool eof = fd < 0;
  int status = 0;
  char buffer[65536];
  for (;;) {
    if (!eof) {
      struct pollfd p {
        fd, POLLIN, 0
      };
      // Waits are short because a grandchild may hold the pipe open after the child ends; that end
      // is then still noticed after about 20 ms. With 7 ms left the wait is 7, past the deadline
      // it is 0.
      int slice = 20;
      if (limited) {
        auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
        slice = static_cast<int>(std::clamp<std::int64_t>(left.count(), 0, 20));
      }
      if (::poll(&p, 1, slice) > 0) {
        ssize_t n = ::read(fd, buffer, sizeof(buffer));
        if (n > 0)
          result.output.append(buffer, static_cast<std::size_t>(n));
        else if (n == 0 || (errno != EINTR && errno != EAGAIN))
          eof = true;
      }
    }
    // Block only when there is neither output to read nor a deadline to keep.
    pid_t r = wait_interruptible(pid, &status, (eof && !limited) ? 0 : WNOHANG);
    if (r == pid) break;
    if (r < 0) {
      int err = errno;
      if (fd >= 0) ::close(fd);
      return std::unexpected(error_of("Could not wait for program: ", program, err));
    }
    // The child has not been reaped at this point, so its pid cannot have passed to another
    // process and the kill reaches the right group.
    if (limited && std::chrono::steady_clock::now() >= deadline) {
      ::kill(-pid, SIGKILL);
      ::kill(pid, SIGKILL);
      wait_interruptible(pid, &status, 0);
      if (fd >= 0) ::close(fd);
      ProcessError error{"Program did not finish within " + std::to_string(timeout.count()) +
                         " ms: " + program.string()};
      error.timed_out = true;
      return std::unexpected(error);
    }
    // With the output finished, only this sleep paces the loop; without it, WNOHANG would spin
    // until the deadline.
    if (eof && limited) ::poll(nullptr, 0, 10);
  }

  if (!eof) {
    // The child is gone; take what is already in the pipe without waiting
    // for anything it left running.
    ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) | O_NONBLOCK);
    for (;;) {
      ssize_t n = ::read(fd, buffer, sizeof(buffer));
      if (n > 0) {
        result.output.append(buffer, static_cast<std::size_t>(n));
        continue;
      }
      if (n < 0 && errno == EINTR) continue;
      // Reached on end of file, or on EAGAIN when the pipe is empty but something still holds its
      // write end.
      break;
    }
  }
  if (fd >= 0) ::close(fd);
  result.exit_code = exit_code_of(status);
  return result;
}

// Blocks without a limit. The pid must be positive and belong to a child not yet reaped: waitpid()
// reads 0 and negative values as groups or any child.
std::expected<int, ProcessError> wait_process(int pid) {
  int status = 0;
  if (wait_interruptible(pid, &status, 0) < 0) {
    int err = errno;
    return std::unexpected(
        ProcessError{"Could not wait for process " + std::to_string(pid) + ": " + std::strerror(err)});
  }
  return exit_code_of(status);
}

}  // namespace kelvarin::os

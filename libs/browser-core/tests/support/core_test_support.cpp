/*
 * Lets tests look at the browser core from outside, through a raw SQLite connection and through
 * second processes. A child is this same executable, with its role and folder passed in
 * environment variables; a static object reads them before main and exits when the role is done.
 * run_role waits and collects the output, while a pid from spawn_role has to go to kill_role to be
 * reaped.
 */
#include "support/core_test_support.h"

#include <stdlib.h>

#include <signal.h>

#include <chrono>
#include <fstream>
#include <thread>

#include "kelvarin/os/paths.h"
#include "kelvarin/os/process.h"
#include <sstream>
#include <stdexcept>

namespace kelvarin::core::testing {

RawDb::RawDb(const std::filesystem::path& path) {
  if (sqlite3_open(path.c_str(), &db_) != SQLITE_OK) throw std::runtime_error("open failed");
  // Waits up to three seconds for a lock held by another connection instead of failing at once.
  sqlite3_busy_timeout(db_, 3000);
}

// Statements prepared through get() must be finalized first, or sqlite3_close refuses and the
// connection stays open.
RawDb::~RawDb() { sqlite3_close(db_); }

void RawDb::exec(const std::string& sql) {
  char* err = nullptr;
  if (sqlite3_exec(db_, sql.c_str(), nullptr, nullptr, &err) != SQLITE_OK) {
    std::string message = err ? err : "exec failed";
    sqlite3_free(err);
    throw std::runtime_error(message + ": " + sql);
  }
}

// Gives -1 when there is no row or the step fails, and 0 for an SQL NULL.
std::int64_t RawDb::integer(const std::string& sql) {
  sqlite3_stmt* st = nullptr;
  if (sqlite3_prepare_v2(db_, sql.c_str(), -1, &st, nullptr) != SQLITE_OK) throw std::runtime_error(sql);
  std::int64_t v = -1;
  if (sqlite3_step(st) == SQLITE_ROW) v = sqlite3_column_int64(st, 0);
  sqlite3_finalize(st);
  return v;
}

std::string RawDb::text(const std::string& sql) {
  sqlite3_stmt* st = nullptr;
  if (sqlite3_prepare_v2(db_, sql.c_str(), -1, &st, nullptr) != SQLITE_OK) throw std::runtime_error(sql);
  std::string v;
  // SQL NULL comes back as a null pointer, which std::string must not be built from; the result
  // then stays empty, as with no row.
  if (sqlite3_step(st) == SQLITE_ROW && sqlite3_column_text(st, 0)) {
    v = reinterpret_cast<const char*>(sqlite3_column_text(st, 0));
  }
  sqlite3_finalize(st);
  return v;
}

namespace {

os::SpawnOptions role_options(const std::string& role, const std::filesystem::path& dir,
                              const std::vector<std::string>& extra_env) {
  os::SpawnOptions options;
  options.extra_env = extra_env;
  options.extra_env.push_back(std::string(kRoleEnv) + "=" + role);
  options.extra_env.push_back(std::string(kDirEnv) + "=" + dir.string());
  return options;
}

}  // namespace

RoleResult run_role(const std::string& role, const std::filesystem::path& dir,
                    const std::vector<std::string>& extra_env) {
  auto options = role_options(role, dir, extra_env);
  options.capture_output = true;
  auto result = os::run_process(*os::executable_path(), {}, options, std::chrono::seconds(30));
  if (!result) return RoleResult{-1, result.error().message};
  // Roles end each line with a newline, so a one-line reply can be compared with plain text.
  std::string out = result->output;
  while (!out.empty() && out.back() == '\n') out.pop_back();
  return RoleResult{result->exit_code, out};
}

int spawn_role(const std::string& role, const std::filesystem::path& dir, const std::vector<std::string>& extra_env) {
  auto pid = os::spawn_process(*os::executable_path(), {}, role_options(role, dir, extra_env));
  return pid ? *pid : -1;
}

void kill_role(int pid) {
  // A pid of 0 or -1 would signal a whole group or every reachable process, and -1 is what
  // spawn_role returns on failure.
  if (pid <= 0) return;
  ::kill(pid, SIGKILL);
  (void)os::wait_process(pid);
}

bool wait_for_file(const std::filesystem::path& path, int seconds) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
  while (std::chrono::steady_clock::now() < deadline) {
    if (std::filesystem::exists(path)) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  return false;
}

// A missing file reads as empty text.
std::string read_text(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

void write_text(const std::filesystem::path& path, const std::string& text) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out << text;
}

}  // namespace kelvarin::core::testing

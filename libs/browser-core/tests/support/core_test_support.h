#pragma once

#include <sqlite3.h>

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "kelvarin/testing/temp_dir.h"

namespace kelvarin::core::testing {

// A fresh folder under /tmp, removed with everything in it.
using kelvarin::testing::TempDir;

// A second connection to a database file, for looking behind the API.
class RawDb {
 public:
  explicit RawDb(const std::filesystem::path& path);
  ~RawDb();
  RawDb(const RawDb&) = delete;
  RawDb& operator=(const RawDb&) = delete;
  void exec(const std::string& sql);
  std::int64_t integer(const std::string& sql);
  std::string text(const std::string& sql);
  sqlite3* get() const { return db_; }

 private:
  sqlite3* db_ = nullptr;
};

// Roles this test binary plays when started again as a child process with
// KELVARIN_CORE_TEST_ROLE set (see child_roles.cpp).
constexpr const char* kRoleEnv = "KELVARIN_CORE_TEST_ROLE";
constexpr const char* kDirEnv = "KELVARIN_CORE_TEST_DIR";

struct RoleResult {
  int exit_code = -1;
  std::string output;
};

// Runs this binary again as `role` on `dir` and waits for it.
RoleResult run_role(const std::string& role, const std::filesystem::path& dir,
                    const std::vector<std::string>& extra_env = {});
// Starts it without waiting; returns the pid (or -1).
int spawn_role(const std::string& role, const std::filesystem::path& dir,
               const std::vector<std::string>& extra_env = {});
// Kills a spawned role with SIGKILL and reaps it.
void kill_role(int pid);
// Polls for a file to appear, for at most `seconds`.
bool wait_for_file(const std::filesystem::path& path, int seconds = 10);

std::string read_text(const std::filesystem::path& path);
void write_text(const std::filesystem::path& path, const std::string& text);

}  // namespace kelvarin::core::testing

#pragma once
// A CUPS scheduler of the test's own on a free loopback port, with queues
// from our fixture PPD that keep every document they are sent.

#include <filesystem>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include <sys/types.h>

#include "kelvarin/testing/temp_dir.h"

namespace kelvarin::print::testing {

class CupsPeer {
 public:
  CupsPeer();
  ~CupsPeer();
  bool running() const { return pid_ > 0 && ready_; }
  const std::string& why_not() const { return why_not_; }
  // Adds a queue of the fixture printer; `make_default` makes it the server default.
  bool add_queue(const std::string& name, bool make_default = false);
  bool run_tool(const std::string& command_line) const;
  // What the scheduler kept of job `id` (the bytes as sent).
  std::filesystem::path kept_document(int job_id) const;
  // The job's attributes as "name" -> text values joined by ",".
  std::map<std::string, std::string> job_attributes(int job_id) const;
  std::string server() const;
  const std::filesystem::path& folder() const { return dir_.path(); }

 private:
  kelvarin::testing::TempDir dir_{"kelvarin-cups"};
  int port_ = 0;
  pid_t pid_ = -1;
  bool ready_ = false;
  std::string why_not_;
};

}  // namespace kelvarin::print::testing

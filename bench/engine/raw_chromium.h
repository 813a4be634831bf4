// A bare DevTools-over-pipe driver for the engine benchmark's comparison
// paths: it measures what a Chromium binary can give at all, without the
// layer in between. A measurement, not product code.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <deque>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <vector>

namespace engine_bench {

using Json = nlohmann::json;

class RawChromium {
 public:
  // Starts `exe` with the pipe on fds 3/4 and `extra` switches: headless,
  // or (with `environment`, "NAME=value" entries set over ours) headful.
  bool start(const std::string& exe, const std::vector<std::string>& extra,
             const std::vector<std::string>& environment = {});
  ~RawChromium();

  int64_t send(const std::string& method, Json params = Json::object(), const std::string& session = {});
  // The reply to a call (events that come first are queued); null on time-out.
  Json call(const std::string& method, Json params = Json::object(), const std::string& session = {},
            std::chrono::milliseconds limit = std::chrono::seconds(20));
  // The next event, or nullopt when none came within the limit.
  std::optional<Json> next_event(std::chrono::milliseconds limit);

 private:
  bool read_some(std::chrono::milliseconds limit);

  pid_t pid_ = -1;
  int to_ = -1, from_ = -1;
  int64_t next_id_ = 1;
  std::string buffer_;
  std::deque<Json> events_, replies_;
  std::string dir_;
};

}  // namespace engine_bench

#pragma once

#include <atomic>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "block_writer.h"
#include "kelvarin/downloads/http_request.h"
#include "kelvarin/downloads/records.h"

namespace kelvarin::downloads {

// What one transfer shares with its connection threads.
struct TransferShared {
  std::string address;
  std::string user_agent;
  std::optional<std::string> referer;
  std::optional<std::string> cookie;
  std::optional<std::string> etag;
  std::optional<std::uint64_t> total;
  HttpClient* client = nullptr;
  std::shared_ptr<DownloadJob> job;
  PartFile file;  // written only at explicit offsets
  bool resumable = false;
  TransferTuning tuning;
  // Bytes a connection gathers before one write to the file. At most 1 MiB:
  // with one block being written and one filling, a connection is never
  // more than 2 MiB ahead of its stored position, so a split (which needs
  // 4 MiB left and cuts at the middle) never lands behind what it fetched.
  std::size_t write_block = 1024 * 1024;
  std::size_t receive_buffer = 512 * 1024;  // largest socket read

  std::mutex segments_mutex;  // guards `segments` and the taking of segments; taken before the job's
  SegmentList segments;

  std::mutex error_mutex;  // guards `error`
  std::optional<std::string> error;
  std::atomic<bool> has_error{false};
  // The server answered with bytes of another version or another range:
  // the plan is no longer trusted and the transfer probes again.
  std::atomic<bool> restart{false};
  // Of those, a part of the file other than the one asked for: the
  // server's ranges are not to be trusted.
  std::atomic<bool> wrong_part{false};
  std::atomic<int> live_connections{0};

  // Wakes the monitor when the last connection ends.
  std::mutex ended_mutex;
  std::condition_variable ended;

  void set_error(std::string text);
  std::optional<std::string> error_copy();
  bool stopping() const;
};

void run_connection(TransferShared& shared);

struct ContentRange {
  std::optional<std::uint64_t> first, last, total;
};
// "bytes first-last/total"; total may be "*", and "bytes */total" has no span.
std::optional<ContentRange> parse_content_range(std::string_view text);

// Number text of a header: trimmed, an optional "+", decimal digits, 64 bits.
std::optional<std::uint64_t> parse_header_number(std::string_view text);

// The message of an I/O failure: the system's text and its number.
std::string os_message(int error_number);

}  // namespace kelvarin::downloads

#pragma once

// The records every part of the download manager shares, and who guards what.

#include <atomic>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace kelvarin::downloads {

enum class JobState : std::uint8_t {
  Queued = 0,
  Downloading = 1,
  Paused = 2,
  Completed = 3,
  Failed = 4,
  Cancelled = 5
};
enum class JobControl : std::uint8_t { Run = 0, Pause = 1, Cancel = 2 };

// The end of a range whose length is not known yet.
inline constexpr std::uint64_t kUnknownEnd = ~std::uint64_t{0};

// One byte range of a job; shared by the job and the connection serving it.
struct JobSegment {
  JobSegment(std::uint64_t start_at, std::uint64_t position_at, std::uint64_t end_at)
      : start(start_at), position(position_at), end(end_at), stored(position_at) {}
  const std::uint64_t start;
  std::atomic<std::uint64_t> position;  // next byte to fetch; only the serving connection advances it
  std::atomic<std::uint64_t> end;       // exclusive; lowered by a split
  std::atomic<bool> taken{false};       // a connection serves it; never saved
  // The position up to which the bytes are known to be on the disk; the
  // list file claims no more than this. Raised by the transfer after each
  // flush of the partial file.
  std::atomic<std::uint64_t> stored;
  bool complete() const { return position.load() >= end.load(); }
};
using SegmentList = std::vector<std::shared_ptr<JobSegment>>;

// Limits of the transfer. The defaults are the browser's; tests shorten them.
struct TransferTuning {
  std::chrono::milliseconds connect_timeout{15000};
  std::chrono::milliseconds head_timeout{30000};
  // A body that delivers nothing for this long fails the request (retried).
  std::chrono::milliseconds stall_timeout{30000};
  // Pause before retry k is this shifted left by min(k, 5).
  std::chrono::milliseconds retry_base{400};
  // How often a running job's progress is written to the list file, so a
  // crashed browser resumes close to where it stood.
  std::chrono::milliseconds checkpoint_interval{1000};
  // Room a download always leaves free on the disk of its folder: a file
  // that would not fit with it is refused before any byte is fetched, and
  // a body of unknown length stops there.
  std::uint64_t keep_free = 16 * 1024 * 1024;
  // Extra trust anchors in PEM (empty: the system's only).
  std::string ca_file;
  // The proxy the browser is set to use for downloads; empty connects
  // directly, whatever proxy variables the environment holds.
  std::string proxy;
};

struct DownloadJob {
  explicit DownloadJob(std::uint64_t job_id) : id(job_id) {}
  const std::uint64_t id;
  std::atomic<std::uint64_t> received{0};            // bytes stored; advanced by the connections
  std::atomic<JobControl> control{JobControl::Run};  // written only by pause, resume and cancel

  mutable std::mutex mutex;  // guards every field below
  std::optional<std::uint64_t> connections;
  std::string url;
  std::optional<std::string> suggested_name;
  std::optional<std::string> referer;
  std::optional<std::string> cookie;  // never saved
  std::optional<std::string> user_agent;
  std::optional<std::uint64_t> total;
  std::optional<std::uint64_t> eta_seconds;
  std::string final_url;
  std::string file_name;
  std::filesystem::path path;
  std::filesystem::path part_path;
  SegmentList segments;
  std::optional<std::string> etag;
  std::optional<std::string> error;
  std::uint64_t speed = 0;
  bool send_cookie = true;
  bool resumable = false;
  bool running = false;               // a job thread owns the job
  bool probing = false;               // its transfer is asking the server about the file; never saved
  std::optional<bool> risky_content;  // the finished file looked at once (is_risky_file)
  JobState state = JobState::Queued;
};

struct DownloadManager {
  mutable std::mutex mutex;  // guards jobs, folder, list_path, next_id, tuning
  std::vector<std::shared_ptr<DownloadJob>> jobs;
  std::filesystem::path folder;
  std::optional<std::filesystem::path> list_path;
  std::uint64_t next_id = 1;
  TransferTuning tuning;

  // One writer of the list file at a time (taken before the manager's lock).
  std::mutex save_mutex;
  // One scheduler walk at a time, so no more than four jobs ever run.
  std::mutex schedule_mutex;
  // Job threads not yet ended (they are detached): one still saves the list
  // after its job stopped running. Any thread.
  std::atomic<std::size_t> job_threads{0};
};

struct DownloadRequest {
  std::optional<std::uint64_t> connections;
  std::string url;
  std::optional<std::string> suggested_name;
  std::optional<std::string> referer;
  std::optional<std::string> cookie;
  std::optional<std::string> user_agent;
};

struct JobSnapshot {
  std::uint64_t id = 0;
  std::string url;
  std::string file_name;
  std::filesystem::path path;  // the finished file when Completed, else the partial file
  JobState state = JobState::Queued;
  std::optional<std::uint64_t> total;
  std::uint64_t received = 0;
  std::uint64_t speed = 0;
  std::optional<std::uint64_t> eta_seconds;
  std::optional<std::string> error;
  bool resumable = false;
  bool risky = false;
  std::uint64_t busy_segments = 0;
  std::uint64_t segment_count = 0;
};

const char* job_state_name(JobState state);

}  // namespace kelvarin::downloads

#include "kelvarin/downloads/transfer.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <limits>
#include <map>
#include <latch>
#include <thread>

#include "connection.h"
#include "kelvarin/base/text.h"
#include "kelvarin/base/time.h"
#include "kelvarin/downloads/http_request.h"
#include "kelvarin/downloads/naming.h"

namespace kelvarin::downloads {

namespace fs = std::filesystem;

namespace {

constexpr std::uint64_t kMiB = 1024 * 1024;
constexpr std::uint64_t kMostConnections = 16;
constexpr auto kMonitorPeriod = std::chrono::milliseconds(200);
constexpr auto kWritebackPeriod = std::chrono::milliseconds(50);
// A lone connection writes big blocks (fewer, larger disk writes); many
// keep theirs small, so what they copy stays in the processor's caches.
constexpr std::size_t kLoneReceive = 512 * 1024;
constexpr std::size_t kLoneBlock = 1024 * 1024;
constexpr std::size_t kSharedReceive = 256 * 1024;
constexpr std::size_t kSharedBlock = 256 * 1024;

std::size_t job_segment_count(const DownloadJob& job) {
  std::lock_guard lock(job.mutex);
  return job.segments.size();
}
constexpr double kShortestSample = 0.5;
// A plan that went wrong (another version of the file, wrong ranges) is
// thrown away and probed afresh this many times per run.
constexpr int kMostRestarts = 2;

bool is_visible_ascii(std::string_view text) {
  for (unsigned char c : text)
    if (!((c >= 32 && c <= 126) || c == '\t')) return false;
  return true;
}

std::uint64_t to_u64(double value) {
  if (!(value > 0)) return 0;
  if (value >= 18446744073709551615.0) return std::numeric_limits<std::uint64_t>::max();
  return static_cast<std::uint64_t>(value);
}

void remove_regular_file(const fs::path& path) {
  std::error_code ec;
  if (fs::symlink_status(path, ec).type() == fs::file_type::regular) fs::remove(path, ec);
}

struct ProbeResult {
  std::optional<std::string> server_name;
  std::optional<std::string> etag;
  std::optional<std::uint64_t> total;
  bool resumable = false;
  std::string final_url;
  bool cookie_kept = true;
};

// Reads only the probe's head, and gives up on it the moment the user
// cancels, removes or pauses the job: a server that does not accept or does
// not answer would otherwise hold the job for the whole connect and head
// time-outs. A pause asked before the transfer began lets the probe finish,
// so the paused job keeps its plan.
class ProbeWatch final : public BodyReader {
 public:
  ProbeWatch(const DownloadJob& job, bool paused_at_start) : job_(job), paused_at_start_(paused_at_start) {}
  bool on_answer(const DownloadAnswer&) override { return false; }
  bool on_data(std::span<const char>) override { return false; }
  bool should_stop() override {
    JobControl control = job_.control.load();
    return control == JobControl::Cancel || (control == JobControl::Pause && !paused_at_start_);
  }

 private:
  const DownloadJob& job_;
  const bool paused_at_start_;
};

std::expected<ProbeResult, std::string> probe(HttpClient& client, DownloadJob& job, bool paused_at_start) {
  std::string url;
  RequestHeaders headers;
  {
    std::lock_guard lock(job.mutex);
    url = job.url;
    headers.user_agent = job.user_agent.value_or(std::string(kBuiltInUserAgent));
    headers.referer = job.referer;
    headers.cookie = job.cookie;
  }
  HttpSession session(client);
  ProbeWatch watch(job, paused_at_start);
  auto answer = open_http_request(session, url, headers, ByteRange{0, 0}, std::nullopt, &watch);
  if (!answer) return std::unexpected(answer.error());
  auto content_range = parse_content_range(answer->headers.find("content-range").value_or(""));
  // An empty file has no first byte to send: "bytes */0" says just that.
  const bool empty_file = answer->status == 416 && content_range && !content_range->first && content_range->total == 0u;
  if (answer->status >= 400 && !empty_file)
    return std::unexpected("The server answered " + std::to_string(answer->status));

  ProbeResult out;
  out.final_url = answer->final_url;
  out.cookie_kept = answer->cookie_kept;
  if (auto cd = answer->headers.find("content-disposition"); cd && is_visible_ascii(*cd)) {
    auto name = disposition_file_name(*cd);
    if (name && !name->empty()) out.server_name = name;
  }
  if (auto etag = answer->headers.find("etag"); etag && is_visible_ascii(*etag) && !etag->starts_with("W/"))
    out.etag = *etag;
  if (empty_file) {
    out.total = 0;
  } else if (answer->status == 206) {
    std::string range = answer->headers.find("content-range").value_or("");
    auto slash = range.rfind('/');
    if (slash != std::string::npos) out.total = parse_header_number(std::string_view(range).substr(slash + 1));
    // A span the total cannot hold ("bytes 0-0/0") tells nothing about
    // the file: fetch it whole, of unknown size.
    if (out.total && content_range && content_range->first && content_range->last &&
        (*content_range->first > *content_range->last || *content_range->last >= *out.total))
      out.total.reset();
    out.resumable = out.total.has_value();
  } else {
    if (auto length = answer->headers.find("content-length")) out.total = parse_header_number(*length);
  }
  return out;
}

// Stores the probe's findings and the plan in the job.
void apply_probe(DownloadJob& job, const ProbeResult& probe) {
  std::optional<TargetPaths> renamed;
  std::string safe_name;
  fs::path old_part;
  {
    std::lock_guard lock(job.mutex);
    if (!job.suggested_name && probe.server_name) safe_name = safe_file_name(*probe.server_name);
    // Probing again keeps the name (and partial file) the job already has.
    if (safe_name == job.file_name) safe_name.clear();
    old_part = job.part_path;
  }
  fs::path folder;
  if (!safe_name.empty()) {
    {
      std::lock_guard lock(job.mutex);
      folder = job.path.parent_path();
    }
    renamed = claim_target_name(folder, safe_name);
    // The partial file claimed under the address's name is ours and empty.
    if (renamed->part_path != old_part) remove_regular_file(old_part);
  }
  std::lock_guard lock(job.mutex);
  if (renamed) {
    job.file_name = safe_name;
    job.path = renamed->path;
    job.part_path = renamed->part_path;
  }
  job.final_url = probe.final_url;
  job.send_cookie = probe.cookie_kept;
  job.total = probe.total;
  job.resumable = probe.resumable;
  job.etag = probe.etag;
  auto plan = plan_segments(probe.total, probe.resumable, job.connections);
  job.segments.clear();
  for (const auto& r : plan) job.segments.push_back(std::make_shared<JobSegment>(r.start, r.start, r.end));
  job.received.store(0);
}

// The ranges counted as received must be backed by the partial file; a
// missing or cut file would leave holes in the finished one.
bool part_file_lacks_data(const fs::path& part_path, const SegmentList& segments) {
  std::uint64_t highest = 0;
  bool any = false;
  for (const auto& s : segments) {
    if (s->position.load() > s->start) {
      any = true;
      highest = std::max(highest, s->position.load());
    }
  }
  if (!any) return false;
  struct stat st {};
  if (::stat(part_path.c_str(), &st) != 0) return true;
  return static_cast<std::uint64_t>(st.st_size) < highest;
}

// Flushes the partial file, then lets the list claim every byte that was
// written before the flush began.
bool store_positions(int fd, const SegmentList& segments) {
  std::vector<std::uint64_t> positions;
  positions.reserve(segments.size());
  for (const auto& s : segments) positions.push_back(s->position.load());
  if (::fdatasync(fd) != 0) return false;
  for (std::size_t i = 0; i < segments.size(); ++i) segments[i]->stored.store(positions[i]);
  return true;
}

// Bytes an unprivileged writer may still use on the disk holding `folder`.
std::optional<std::uint64_t> free_bytes(const fs::path& folder) {
  struct statvfs st {};
  if (::statvfs(folder.empty() ? "." : folder.c_str(), &st) != 0) return std::nullopt;
  return static_cast<std::uint64_t>(st.f_bavail) * st.f_frsize;
}

// "1.5 GB": how the claim and the free space read in a sentence.
std::string size_text(std::uint64_t bytes) {
  static constexpr const char* units[] = {"KB", "MB", "GB", "TB", "PB"};
  if (bytes < 1024) return std::to_string(bytes) + " bytes";
  double value = static_cast<double>(bytes) / 1024;
  std::size_t unit = 0;
  while (value >= 1024 && unit + 1 < std::size(units)) {
    value /= 1024;
    ++unit;
  }
  char text[32];
  std::snprintf(text, sizeof text, "%.1f %s", value, units[unit]);
  return text;
}

// A server's claimed length is only a claim: it is checked against the
// free space before anything is fetched, but the disk is taken in steps
// just ahead of what has arrived (kReserveAhead per connection), so a
// download no one wanted cannot hold most of the disk.
constexpr std::uint64_t kReserveAhead = 4 * kMiB;

std::expected<void, std::string> check_claim(int fd, const fs::path& folder, std::uint64_t total,
                                             std::uint64_t keep_free) {
  struct stat st {};
  const std::uint64_t held = ::fstat(fd, &st) == 0 ? static_cast<std::uint64_t>(st.st_blocks) * 512 : 0;
  const std::uint64_t needed = total > held ? total - held : 0;
  auto space = free_bytes(folder);
  if (!space) return {};
  const std::uint64_t usable = *space > keep_free ? *space - keep_free : 0;
  if (usable < needed)
    return std::unexpected("Not enough disk space: the download needs " + size_text(needed) +
                           " more and the download folder has " + size_text(usable) + " free.");
  return {};
}

// Where each segment's reservation ends; the monitor thread only.
using Reservations = std::map<const JobSegment*, std::uint64_t>;

// Takes the disk space for the next bytes of every unfinished segment. A
// file system without reservations gets its length at once instead, as it
// holds no space for it. The error is errno, 0 when all went well.
int reserve_ahead(int fd, const SegmentList& segments, Reservations& reserved, std::uint64_t total) {
  for (const auto& s : segments) {
    const std::uint64_t position = s->position.load(), end = std::min(s->end.load(), total);
    if (position >= end) continue;
    std::uint64_t& until = reserved[s.get()];
    if (until >= end || (until > position && until - position >= kReserveAhead / 2)) continue;
    const std::uint64_t from = std::max(until, position), to = std::min(end, position + kReserveAhead);
    if (to <= from) continue;
    if (::fallocate(fd, 0, static_cast<off_t>(from), static_cast<off_t>(to - from)) != 0) {
      const int err = errno;
      if (err != EOPNOTSUPP && err != ENOSYS && err != ENODEV) return err;
      struct stat st {};
      if (::fstat(fd, &st) == 0 && static_cast<std::uint64_t>(st.st_size) < total &&
          ::ftruncate(fd, static_cast<off_t>(total)) != 0)
        return errno;
      reserved.clear();
      return 0;
    }
    until = to;
  }
  return 0;
}

// Gives back what was reserved beyond what arrived, for a transfer that
// stops short (paused, failed, cancelled). Called once the connections have
// ended; a range is cut at its segment's end, which a split may have lowered
// below the reservation, so no byte of the segment after it is touched.
void release_reservations(int fd, const SegmentList& segments, Reservations& reserved) {
  for (const auto& s : segments) {
    auto it = reserved.find(s.get());
    if (it == reserved.end()) continue;
    const std::uint64_t from = s->position.load(), to = std::min(it->second, s->end.load());
    if (to > from)
      (void)::fallocate(fd, FALLOC_FL_PUNCH_HOLE | FALLOC_FL_KEEP_SIZE, static_cast<off_t>(from),
                        static_cast<off_t>(to - from));
  }
  reserved.clear();
}

void sync_folder(const fs::path& folder) {
  int fd = ::open(folder.empty() ? "." : folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return;
  ::fsync(fd);
  ::close(fd);
}

// Moves the finished file into place without ever replacing a file that
// appeared under its name meanwhile. `before_move` runs once the final path
// is chosen, so the list can name it before the partial file disappears.
std::expected<void, std::string> move_into_place(DownloadJob& job, const fs::path& part_path,
                                                 const std::function<void()>& before_move) {
  fs::path path;
  std::string file_name;
  {
    std::lock_guard lock(job.mutex);
    path = job.path;
    file_name = job.file_name;
  }
  const fs::path folder = path.parent_path();
  std::error_code ec;
  for (int tries = 0; tries < 100; ++tries) {
    if (fs::symlink_status(path, ec).type() != fs::file_type::not_found && !ec)
      path = unique_target_name(folder, file_name).path;
    {
      std::lock_guard lock(job.mutex);
      job.path = path;
    }
    if (before_move) before_move();
    if (::renameat2(AT_FDCWD, part_path.c_str(), AT_FDCWD, path.c_str(), RENAME_NOREPLACE) == 0) {
      sync_folder(folder);
      return {};
    }
    int err = errno;
    if (err == EEXIST) continue;
    if (err == EINVAL || err == ENOSYS) {
      // A file system without the no-replace form.
      if (::rename(part_path.c_str(), path.c_str()) == 0) {
        sync_folder(folder);
        return {};
      }
      err = errno;
    }
    return std::unexpected("Could not finish the file: " + os_message(err));
  }
  return std::unexpected("Could not finish the file: " + os_message(EEXIST));
}

}  // namespace

std::vector<PlannedRange> plan_segments(std::optional<std::uint64_t> total, bool resumable,
                                        std::optional<std::uint64_t> connections) {
  if (total && *total == 0) return {};  // nothing to fetch: the file completes at once
  if (!resumable) return {PlannedRange{0, total.value_or(kUnknownEnd)}};
  std::uint64_t size = *total;
  std::uint64_t n;
  if (connections) {
    n = std::clamp<std::uint64_t>(*connections, 1, kMostConnections);
  } else if (size < 4 * kMiB) {
    n = 1;
  } else if (size < 32 * kMiB) {
    n = 4;
  } else if (size < 256 * kMiB) {
    n = 8;
  } else {
    n = 16;
  }
  std::uint64_t chunk = size / n + (size % n != 0);
  std::vector<PlannedRange> out;
  for (std::uint64_t i = 0; i < n; ++i) {
    std::uint64_t start = i * chunk;
    if (start >= size) break;
    out.push_back({start, std::min(size, start + chunk)});
  }
  return out;
}

std::expected<TransferOutcome, std::string> transfer_job(const std::shared_ptr<DownloadJob>& job,
                                                         const TransferTuning& tuning,
                                                         const std::function<void()>& checkpoint) {
  {
    std::lock_guard lock(job->mutex);
    job->state = JobState::Downloading;
  }
  const JobControl at_start = job->control.load();
  if (at_start == JobControl::Cancel) return TransferOutcome::Cancelled;

  HttpClient client(HttpClientOptions{tuning.connect_timeout, tuning.head_timeout, tuning.stall_timeout, tuning.ca_file,
                                      tuning.proxy});
  int wrong_parts = 0;  // answers that were not the part asked for, this call
  for (int round = 0;; ++round) {
    bool need_probe;
    {
      std::lock_guard lock(job->mutex);
      if (!job->segments.empty() && part_file_lacks_data(job->part_path, job->segments)) job->segments.clear();
      need_probe = job->segments.empty();
    }
    if (need_probe) {
      {
        std::lock_guard lock(job->mutex);
        job->probing = true;
      }
      auto found = probe(client, *job, at_start == JobControl::Pause);
      {
        std::lock_guard lock(job->mutex);
        job->probing = false;
      }
      if (!found) {
        JobControl control = job->control.load();
        if (control == JobControl::Cancel) return TransferOutcome::Cancelled;
        if (control == JobControl::Pause && at_start != JobControl::Pause) return TransferOutcome::Paused;
        return std::unexpected(found.error());
      }
      apply_probe(*job, *found);
      if (checkpoint) checkpoint();
    }

    TransferShared t;
    fs::path part_path;
    {
      std::lock_guard lock(job->mutex);
      t.address = job->final_url;
      t.user_agent = job->user_agent.value_or(std::string(kBuiltInUserAgent));
      t.referer = job->referer;
      if (job->send_cookie) t.cookie = job->cookie;
      t.etag = job->etag;
      t.resumable = job->resumable;
      t.total = job->total;
      part_path = job->part_path;
    }
    std::error_code ec;
    if (part_path.has_parent_path()) {
      fs::create_directories(part_path.parent_path(), ec);
      if (ec) return std::unexpected(os_message(ec.value()));
    }
    int fd = ::open(part_path.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0644);
    if (fd < 0) return std::unexpected("Could not write to the download folder: " + os_message(errno));
    // Whole pages go to the disk directly where the file system allows.
    struct DirectFd {
      int fd;
      ~DirectFd() {
        if (fd >= 0) ::close(fd);
      }
    } direct{::open(part_path.c_str(), O_WRONLY | O_DIRECT | O_CLOEXEC)};
    Reservations reserved;
    if (t.total) {
      if (*t.total > static_cast<std::uint64_t>(std::numeric_limits<off_t>::max())) {
        ::close(fd);
        return std::unexpected("Could not reserve disk space: " + os_message(EFBIG));
      }
      auto fits = check_claim(fd, part_path.parent_path(), *t.total, tuning.keep_free);
      SegmentList first;
      {
        std::lock_guard lock(job->mutex);
        first = job->segments;
      }
      const int err = fits ? reserve_ahead(fd, first, reserved, *t.total) : 0;
      if (!fits || err != 0) {
        release_reservations(fd, first, reserved);
        ::close(fd);
        return std::unexpected(fits ? "Could not reserve disk space: " + os_message(err) : fits.error());
      }
    }
    const bool lone = job_segment_count(*job) <= 1;
    t.receive_buffer = lone ? kLoneReceive : kSharedReceive;
    t.write_block = lone ? kLoneBlock : kSharedBlock;
    t.file = PartFile{fd, direct.fd};
    t.client = &client;
    t.job = job;
    t.tuning = tuning;
    {
      std::lock_guard lock(job->mutex);
      t.segments = job->segments;
    }
    std::uint64_t received = 0;
    for (auto& s : t.segments) {
      s->taken.store(false);
      received += s->position.load() - s->start;
    }
    job->received.store(received);

    std::size_t threads = std::min<std::size_t>(t.segments.size(), kMostConnections);
    t.live_connections.store(static_cast<int>(threads));
    std::vector<std::thread> connections;
    connections.reserve(threads);
    // The connections wait until all exist and then set off together: a
    // thread that began at once would take the processor from the one
    // still starting the others, and the late ones would finish last.
    std::latch all_started(1);
    for (std::size_t i = 0; i < threads; ++i)
      connections.emplace_back([&t, &all_started] {
        all_started.wait();
        run_connection(t);
      });
    all_started.count_down();

    // Progress sampling for the screens.
    auto last_time = std::chrono::steady_clock::now();
    auto last_checkpoint = last_time;
    std::uint64_t last_count = received;
    double speed = 0;
    while (threads > 0) {
      // Between samples, start writing what arrived back to the disk, on
      // this thread, so the connections never wait for it and the final
      // flush has little left to do.
      for (auto step = kWritebackPeriod; step <= kMonitorPeriod; step += kWritebackPeriod) {
        {
          std::unique_lock lock(t.ended_mutex);
          if (t.ended.wait_for(lock, kWritebackPeriod, [&] { return t.live_connections.load() == 0; })) break;
        }
        if (direct.fd < 0) ::sync_file_range(fd, 0, 0, SYNC_FILE_RANGE_WRITE);
      }
      SegmentList copy;
      {
        std::lock_guard lock(t.segments_mutex);
        copy = t.segments;
      }
      auto now = std::chrono::steady_clock::now();
      std::uint64_t count = job->received.load();
      double span = std::chrono::duration<double>(now - last_time).count();
      if (span >= kShortestSample) {
        double rate = static_cast<double>(count > last_count ? count - last_count : 0) / span;
        speed = speed == 0 ? rate : 0.4 * rate + 0.6 * speed;
        {
          std::lock_guard lock(job->mutex);
          job->speed = to_u64(speed);
          if (speed > 1 && job->total)
            job->eta_seconds = to_u64(static_cast<double>(*job->total > count ? *job->total - count : 0) / speed);
          else
            job->eta_seconds.reset();
          job->segments = copy;
        }
        last_time = now;
        last_count = count;
      }
      if (t.total && !t.has_error.load()) {
        if (int err = reserve_ahead(fd, copy, reserved, *t.total); err != 0)
          t.set_error("Could not write to the download folder: " + os_message(err));
      }
      // A body of unknown length has no reservation: it stops before
      // it fills the disk.
      if (!t.total && !t.has_error.load()) {
        auto space = free_bytes(part_path.parent_path());
        if (space && *space < tuning.keep_free)
          t.set_error("Could not write to the download folder: " + os_message(ENOSPC));
      }
      bool all_complete = std::all_of(copy.begin(), copy.end(), [](auto& s) { return s->complete(); });
      bool none_taken = std::none_of(copy.begin(), copy.end(), [](auto& s) { return s->taken.load(); });
      if (all_complete || t.live_connections.load() == 0 ||
          (none_taken && (job->control.load() != JobControl::Run || t.has_error.load())))
        break;
      if (checkpoint && now - last_checkpoint >= tuning.checkpoint_interval) {
        {
          std::lock_guard lock(job->mutex);
          job->segments = copy;
        }
        if (store_positions(fd, copy)) checkpoint();
        last_checkpoint = now;
      }
    }
    for (auto& c : connections) c.join();

    std::optional<std::string> error = t.error_copy();
    JobControl control = job->control.load();
    {
      std::lock_guard lock(job->mutex);
      job->segments = t.segments;
    }
    // Only a finished file keeps all of its space.
    if (std::any_of(t.segments.begin(), t.segments.end(), [](auto& s) { return !s->complete(); }) || error ||
        control == JobControl::Cancel || t.restart.load())
      release_reservations(fd, t.segments, reserved);
    if (control == JobControl::Cancel) {
      ::close(fd);
      return TransferOutcome::Cancelled;
    }
    // What the connections wrote may be claimed by the list from now on.
    const bool stored = store_positions(fd, t.segments);
    const int store_error = stored ? 0 : errno;
    if (t.restart.load() && control == JobControl::Run && t.wrong_part.load() && wrong_parts++ > 0) {
      // Its ranges went wrong again after a fresh probe: the answer is
      // refused and the file fetched whole, in one stream from its
      // first byte, as from a server without ranges.
      ::close(fd);
      std::lock_guard lock(job->mutex);
      job->resumable = false;
      job->segments = {std::make_shared<JobSegment>(0, 0, job->total.value_or(kUnknownEnd))};
      job->received.store(0);
      continue;
    }
    if (t.restart.load() && control == JobControl::Run && round < kMostRestarts) {
      ::close(fd);
      std::lock_guard lock(job->mutex);
      job->segments.clear();
      job->received.store(0);
      continue;
    }
    if (error) {
      ::close(fd);
      return std::unexpected(*error);
    }
    if (std::any_of(t.segments.begin(), t.segments.end(), [](auto& s) { return !s->complete(); })) {
      ::close(fd);
      return TransferOutcome::Paused;
    }

    std::optional<std::uint64_t> total;
    {
      std::lock_guard lock(job->mutex);
      if (!job->total) job->total = job->received.load();
      total = job->total;
    }
    if (!stored) {
      ::close(fd);
      return std::unexpected(os_message(store_error));
    }
    struct stat st {};
    bool length_known = ::fstat(fd, &st) == 0;
    ::close(fd);
    if (total && length_known && static_cast<std::uint64_t>(st.st_size) != *total) {
      if (::truncate(part_path.c_str(), static_cast<off_t>(*total)) != 0) return std::unexpected(os_message(errno));
    }
    // The list learns that every range is done (and under which name)
    // before the partial file goes: a stop in between then finds the
    // finished file instead of fetching it again under a new name.
    auto moved = move_into_place(*job, part_path, checkpoint);
    if (!moved) return std::unexpected(moved.error());
    return TransferOutcome::Finished;
  }
}

}  // namespace kelvarin::downloads

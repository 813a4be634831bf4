#include "connection.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <thread>
#include <vector>

#include "kelvarin/base/text.h"
#include "kelvarin/base/time.h"

namespace kelvarin::downloads {

namespace {

constexpr std::uint64_t kSmallestSplit = 4194303;  // more than this must be left to split
constexpr int kToleratedFailures = 6;
// Longest time received bytes wait in memory before they are written.
constexpr std::int64_t kLongestHold = 250;

bool is_running(const TransferShared& t) { return t.job->control.load() == JobControl::Run; }

bool disk_is_full(int error_number) {
  return error_number == ENOSPC || error_number == EDQUOT || error_number == EFBIG || error_number == EROFS;
}

}  // namespace

std::optional<ContentRange> parse_content_range(std::string_view text) {
  text = base::trim_ascii_whitespace(text);
  if (!base::ascii_istarts_with(text, "bytes ")) return std::nullopt;
  text.remove_prefix(6);
  auto slash = text.find('/');
  if (slash == std::string_view::npos) return std::nullopt;
  ContentRange out;
  std::string_view span = base::trim_ascii_whitespace(text.substr(0, slash));
  std::string_view total = base::trim_ascii_whitespace(text.substr(slash + 1));
  if (total != "*") out.total = parse_header_number(total);
  auto dash = span.find('-');
  if (dash == std::string_view::npos) return out;
  out.first = parse_header_number(span.substr(0, dash));
  out.last = parse_header_number(span.substr(dash + 1));
  return out;
}

namespace {

// Streams one answer's body into the partial file at the segment's offsets,
// through the connection's block writer.
class SegmentWriter final : public BodyReader {
 public:
  // `asked`: the range this request asked for. A split may lower the
  // segment's end while the answer is on its way, so the answer is judged
  // against the request, not against the segment as it stands now. The
  // writer has stored everything earlier, so the segment's position is
  // where this answer's bytes begin.
  SegmentWriter(TransferShared& t, JobSegment& segment, BlockWriter& blocks, std::optional<ByteRange> asked)
      : t_(t), segment_(segment), blocks_(blocks), asked_(asked), cursor_(segment.position.load()) {}

  std::optional<std::string> judged_error;
  bool restart = false;
  bool overran = false;

  bool on_answer(const DownloadAnswer& answer) override {
    std::uint64_t asked = asked_ ? asked_->first : segment_.position.load();
    if (answer.status >= 400) return refuse("The server answered " + std::to_string(answer.status));
    if (!t_.resumable) {
      // Without ranges every answer is the whole file: one of another
      // length than the probe's is another file, never to be cut or
      // padded into the plan.
      auto length = answer.headers.find("content-length");
      auto size = length ? parse_header_number(*length) : std::nullopt;
      if (t_.total && size && *size != *t_.total) return restart_from_probe("The file changed on the server");
      return true;
    }
    auto etag = answer.headers.find("etag");
    if (t_.etag && etag && *etag != *t_.etag) return restart_from_probe("The file changed on the server");
    if (answer.status == 206) {
      auto range = parse_content_range(answer.headers.find("content-range").value_or(""));
      bool fits = range && range->first && *range->first == asked && range->last && *range->last >= asked &&
                  (!asked_ || !asked_->last || *range->last <= *asked_->last) &&
                  (!t_.total || !range->total || *range->total == *t_.total);
      // The body must be the span it names, not the whole file under its label.
      auto length = answer.headers.find("content-length");
      auto size = length ? parse_header_number(*length) : std::nullopt;
      if (fits && size && *size != *range->last - *range->first + 1) fits = false;
      if (!fits) {
        t_.wrong_part.store(true);
        return restart_from_probe("The server sent a different part of the file");
      }
      return true;
    }
    if (answer.status == 200 && asked == 0) {
      auto length = answer.headers.find("content-length");
      auto size = length ? parse_header_number(*length) : std::nullopt;
      if (t_.total && size && *size != *t_.total) return restart_from_probe("The file changed on the server");
      return true;
    }
    return refuse("The server stopped supporting resume");
  }

  bool on_data(std::span<const char> bytes) override {
    while (!bytes.empty()) {
      if (block_.empty()) {
        block_ = blocks_.block_for(cursor_);
        if (block_.empty()) return false;  // no memory: the writer reports it
      }
      std::size_t n = std::min(block_.size() - filled_, bytes.size());
      std::memcpy(block_.data() + filled_, bytes.data(), n);
      filled_ += n;
      bytes = bytes.subspan(n);
      if (filled_ == block_.size() || cursor_ + filled_ >= segment_.end.load() || flush_due()) {
        if (!flush()) return false;
      }
    }
    return !reached_end_;
  }

  bool should_stop() override {
    // A slow or stalled server still shows its progress and keeps it on disk.
    if (flush_due() && !flush()) return true;
    return t_.stopping();
  }

  // Hands what is gathered to the writer; false when the segment's end
  // (perhaps lowered by a split) was reached or writing failed.
  bool flush() {
    if (filled_ > 0) {
      std::uint64_t end = segment_.end.load();
      std::uint64_t left = end > cursor_ ? end - cursor_ : 0;
      std::size_t m = static_cast<std::size_t>(std::min<std::uint64_t>(left, filled_));
      blocks_.submit(segment_, cursor_, m);
      cursor_ += m;
      if (filled_ > m) {
        reached_end_ = true;
        // A whole-file answer longer than the file: another file.
        if (!t_.resumable && end != kUnknownEnd) overran = true;
      } else if (cursor_ >= end && t_.resumable) {
        // Without ranges the body must also end here; reading on shows
        // whether it does.
        reached_end_ = true;
      }
      filled_ = 0;
      block_ = {};
      last_flush_ms_ = base::monotonic_millis();
    }
    return !reached_end_ && !blocks_.failure();
  }

 private:
  bool flush_due() const { return filled_ > 0 && base::monotonic_millis() - last_flush_ms_ >= kLongestHold; }

  bool refuse(std::string text) {
    judged_error = std::move(text);
    return false;
  }
  bool restart_from_probe(std::string text) {
    restart = true;
    return refuse(std::move(text));
  }

  TransferShared& t_;
  JobSegment& segment_;
  BlockWriter& blocks_;
  std::optional<ByteRange> asked_;
  std::uint64_t cursor_;  // file offset of the block being filled
  std::span<char> block_;
  std::size_t filled_ = 0;
  bool reached_end_ = false;
  std::int64_t last_flush_ms_ = base::monotonic_millis();
};

// Sleeps `total_ms` in 100 ms steps, ending early on pause, cancel or error.
void retry_pause(const TransferShared& t, std::int64_t total_ms) {
  for (std::int64_t waited = 0; waited < total_ms; waited += 100) {
    if (!is_running(t) || t.has_error.load()) return;
    std::this_thread::sleep_for(std::chrono::milliseconds(std::min<std::int64_t>(100, total_ms - waited)));
  }
}

void serve_segment(TransferShared& t, HttpSession& session, JobSegment& segment, BlockWriter& blocks) {
  int attempts = 0;
  RequestHeaders headers{t.user_agent, t.referer, t.cookie};
  while (is_running(t)) {
    if (t.has_error.load()) return;
    if (segment.complete()) return;

    std::optional<ByteRange> range;
    std::optional<std::string> if_range;
    if (t.resumable) {
      std::uint64_t end = segment.end.load();
      range =
          ByteRange{segment.position.load(), end == kUnknownEnd ? std::nullopt : std::optional<std::uint64_t>(end - 1)};
      if_range = t.etag;
    } else {
      // Without ranges the server always starts from the first byte.
      segment.position.store(segment.start);
      t.job->received.store(0);
    }

    SegmentWriter writer(t, segment, blocks, range);
    auto answer = open_http_request(session, t.address, headers, range, if_range, &writer);
    writer.flush();
    blocks.wait();
    auto write_failure = blocks.failure();
    std::optional<std::string> error;
    if (write_failure && disk_is_full(write_failure->error_number)) {
      // Asking the server again cannot make room on the disk.
      t.set_error("Could not write to the download folder: " + write_failure->message);
      return;
    }
    if (write_failure) {
      error = write_failure->message;
      blocks.clear_failure();
    } else if (!answer) {
      error = answer.error();
    } else if (writer.judged_error) {
      error = writer.judged_error;
    } else {
      if (writer.overran) {
        t.restart.store(true);
        t.set_error("The file changed on the server");
        return;
      }
      if (answer->body_end == BodyEnd::Ended) {
        std::uint64_t position = segment.position.load();
        if (segment.end.load() == kUnknownEnd || position >= segment.end.load()) {
          segment.end.store(position);
          return;
        }
        error = "The connection closed early";
      } else if (answer->body_end == BodyEnd::Failed) {
        error = answer->body_error;
      } else {
        if (segment.complete() || !is_running(t)) return;
        if (t.has_error.load()) return;
        continue;  // ask for the rest
      }
    }
    if (writer.restart) {
      t.restart.store(true);
      t.set_error(*error);
      return;
    }
    ++attempts;
    if (attempts > kToleratedFailures) {
      t.set_error(*error);
      return;
    }
    if (!t.resumable) {
      segment.position.store(segment.start);
      t.job->received.store(0);
    }
    retry_pause(t, t.tuning.retry_base.count() << std::min(attempts, 5));
  }
}

// Takes the first free segment, or splits the busiest one in two.
std::shared_ptr<JobSegment> take_work(TransferShared& t) {
  std::lock_guard list_lock(t.segments_mutex);
  for (auto& segment : t.segments) {
    if (!segment->taken.load() && !segment->complete()) {
      segment->taken.store(true);
      return segment;
    }
  }
  if (!t.resumable) return nullptr;
  std::shared_ptr<JobSegment> victim;
  std::uint64_t most = 0;
  for (auto& segment : t.segments) {
    if (!segment->taken.load()) continue;
    std::uint64_t position = segment->position.load(), end = segment->end.load();
    std::uint64_t left = end > position ? end - position : 0;
    if (!victim || left >= most) {
      victim = segment;
      most = left;
    }
  }
  if (!victim || most <= kSmallestSplit) return nullptr;
  std::uint64_t end = victim->end.load();
  std::uint64_t position = victim->position.load();
  if (end == kUnknownEnd || end <= position) return nullptr;
  std::uint64_t middle = position + (end - position) / 2;
  victim->end.store(middle);
  auto back = std::make_shared<JobSegment>(middle, middle, end);
  back->taken.store(true);
  t.segments.push_back(back);
  {
    std::lock_guard job_lock(t.job->mutex);
    t.job->segments = t.segments;
  }
  return back;
}

}  // namespace

void TransferShared::set_error(std::string text) {
  std::lock_guard lock(error_mutex);
  error = std::move(text);
  has_error.store(true);
}

std::optional<std::string> TransferShared::error_copy() {
  std::lock_guard lock(error_mutex);
  return error;
}

bool TransferShared::stopping() const { return job->control.load() != JobControl::Run || has_error.load(); }

std::optional<std::uint64_t> parse_header_number(std::string_view text) {
  text = base::trim_ascii_whitespace(text);
  if (!text.empty() && text.front() == '+') text.remove_prefix(1);
  if (text.empty()) return std::nullopt;
  std::uint64_t value = 0;
  for (char c : text) {
    if (!base::is_ascii_digit(c)) return std::nullopt;
    std::uint64_t digit = static_cast<std::uint64_t>(c - '0');
    if (value > (~std::uint64_t{0} - digit) / 10) return std::nullopt;
    value = value * 10 + digit;
  }
  return value;
}

std::string os_message(int error_number) {
  return std::string(std::strerror(error_number)) + " (os error " + std::to_string(error_number) + ")";
}

void run_connection(TransferShared& t) {
  HttpSession session(*t.client, t.receive_buffer);
  {
    BlockWriter blocks(t.file, t.job, t.write_block);
    while (is_running(t)) {
      if (t.has_error.load()) break;
      std::shared_ptr<JobSegment> segment = take_work(t);
      if (!segment) break;
      serve_segment(t, session, *segment, blocks);
      segment->taken.store(false);
    }
  }
  std::lock_guard lock(t.ended_mutex);
  t.live_connections.fetch_sub(1);
  t.ended.notify_all();
}

}  // namespace kelvarin::downloads

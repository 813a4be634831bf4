/*
 * Double buffering: the connection's thread fills one block while the writer thread stores the
 * other, and submit() swaps the two. The mutex and `busy_` hand a block over, and one condition
 * variable wakes both sides. A caller runs block_for(), fills the span, calls submit(), and needs
 * wait() before failure() can speak for the last block.
 */
#include "block_writer.h"

#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "connection.h"

namespace kelvarin::downloads {

namespace {

constexpr std::size_t kPage = 4096;

char* aligned_block(std::size_t size) {
  void* memory = nullptr;
  if (::posix_memalign(&memory, kPage, size) != 0) return nullptr;
  return static_cast<char*>(memory);
}

// 0 when every byte was written, else the error number (-1: nothing taken).
int write_all_at(int fd, const char* data, std::size_t size, std::uint64_t offset) {
  // pwrite() may take fewer bytes than asked, so the loop goes on from where it stopped. It leaves
  // the descriptor's file position alone, so writers of different ranges don't disturb each other.
  while (size > 0) {
    ssize_t w = ::pwrite(fd, data, size, static_cast<off_t>(offset));
    if (w < 0) {
      if (errno == EINTR) continue;
      return errno;
    }
    if (w == 0) return -1;
    data += w;
    size -= static_cast<std::size_t>(w);
    offset += static_cast<std::uint64_t>(w);
  }
  return 0;
}

}  // namespace

BlockWriter::BlockWriter(PartFile file, std::shared_ptr<DownloadJob> job, std::size_t capacity)
    : file_(file), job_(std::move(job)), capacity_(capacity) {
  // The spare page makes room for `pad`, which can be up to 4095, and still leaves `capacity_`
  // bytes behind it.
  filling_.memory = aligned_block(capacity_ + kPage);
  queued_.memory = aligned_block(capacity_ + kPage);
  if (!filling_.memory || !queued_.memory) failure_ = Failure{ENOMEM, os_message(ENOMEM)};
  thread_ = std::thread([this] { run(); });
}

BlockWriter::~BlockWriter() {
  {
    std::unique_lock lock(mutex_);
    // A block already queued is stored before the thread is told to quit.
    changed_.wait(lock, [&] { return !busy_; });
    quit_ = true;
  }
  changed_.notify_all();
  thread_.join();
  std::free(filling_.memory);
  std::free(queued_.memory);
}

std::span<char> BlockWriter::block_for(std::uint64_t offset) {
  // At offset 10000 the pad is 1808, so after 2288 bytes both the memory and the file (12288)
  // reach a page boundary, as direct writes need.
  filling_.pad = static_cast<std::size_t>(offset % kPage);
  if (!filling_.memory) return {};
  return {filling_.memory + filling_.pad, capacity_};
}

void BlockWriter::submit(JobSegment& segment, std::uint64_t offset, std::size_t bytes) {
  {
    std::unique_lock lock(mutex_);
    changed_.wait(lock, [&] { return !busy_; });
    // A dropped block leaves the segment's position where it was, so its bytes still count as
    // missing.
    if (failure_ || bytes == 0) return;
    std::swap(filling_, queued_);
    busy_ = true;
    segment_ = &segment;
    offset_ = offset;
    bytes_ = bytes;
  }
  changed_.notify_all();
}

void BlockWriter::wait() {
  std::unique_lock lock(mutex_);
  changed_.wait(lock, [&] { return !busy_; });
}

std::optional<BlockWriter::Failure> BlockWriter::failure() {
  std::lock_guard lock(mutex_);
  return failure_;
}

void BlockWriter::clear_failure() {
  std::lock_guard lock(mutex_);
  if (filling_.memory && queued_.memory) failure_.reset();
}

bool BlockWriter::store(const Buffer& buffer, std::uint64_t offset, std::size_t bytes) {
  const char* data = buffer.memory + buffer.pad;
  // The first bytes up to a page boundary, the whole pages, the rest.
  std::size_t head = std::min(bytes, (kPage - static_cast<std::size_t>(offset % kPage)) % kPage);
  // With offset 10000 and 20000 bytes, head is 2288, middle 16384 (four pages) and the tail 1328.
  std::size_t middle = (bytes - head) / kPage * kPage;
  int err = write_all_at(file_.buffered, data, head, offset);
  if (err == 0 && middle > 0) {
    int direct = file_.direct;
    // EINVAL stands in for a missing direct descriptor, so both cases take the buffered path
    // below.
    err = direct >= 0 ? write_all_at(direct, data + head, middle, offset + head) : EINVAL;
    // A file system may refuse direct writes after all: go on without.
    if (err == EINVAL) err = write_all_at(file_.buffered, data + head, middle, offset + head);
  }
  if (err == 0) err = write_all_at(file_.buffered, data + head + middle, bytes - head - middle, offset + head + middle);
  if (err == 0) return true;
  std::lock_guard lock(mutex_);
  failure_ = err < 0 ? Failure{0, "failed to write whole buffer"} : Failure{err, os_message(err)};
  return false;
}

void BlockWriter::run() {
  std::unique_lock lock(mutex_);
  for (;;) {
    changed_.wait(lock, [&] { return busy_ || quit_; });
    if (!busy_) return;
    JobSegment* segment = segment_;
    const std::uint64_t offset = offset_;
    const std::size_t bytes = bytes_;
    // The disk write runs unlocked. `queued_` stays put meanwhile, because submit() waits for
    // `busy_` to clear before it swaps.
    lock.unlock();
    if (store(queued_, offset, bytes)) {
      segment->position.store(offset + bytes);
      job_->received.fetch_add(bytes);
    }
    lock.lock();
    busy_ = false;
    changed_.notify_all();
  }
}

}  // namespace kelvarin::downloads

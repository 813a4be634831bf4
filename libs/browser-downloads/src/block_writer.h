#pragma once

// Writes one connection's received blocks into the partial file on a thread
// of its own, so the connection keeps reading while the disk works. Whole
// pages go straight to the disk (O_DIRECT): the bytes have to reach it
// before the list may claim them anyway, and copying them through the page
// cache first only costs time and memory. The ragged ends of a block go
// through the ordinary descriptor.

#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <thread>

#include "kelvarin/downloads/records.h"

namespace kelvarin::downloads {

// The partial file, opened twice: `buffered` takes any write, `direct` (or
// -1 where the file system has no O_DIRECT) only whole aligned pages.
struct PartFile {
  int buffered = -1;
  int direct = -1;
};

class BlockWriter {
 public:
  // `capacity`: the most bytes of one block.
  BlockWriter(PartFile file, std::shared_ptr<DownloadJob> job, std::size_t capacity);
  ~BlockWriter();
  BlockWriter(const BlockWriter&) = delete;
  BlockWriter& operator=(const BlockWriter&) = delete;

  // Room for the bytes that belong at file offset `offset` (the block to
  // fill; its memory lines up with the file's pages).
  std::span<char> block_for(std::uint64_t offset);
  // Queues the first `bytes` of the block for `segment`; waits while the
  // previous block is still being written. The segment's position and the
  // job's received count advance once the bytes are stored.
  void submit(JobSegment& segment, std::uint64_t offset, std::size_t bytes);
  // Waits until every queued block is stored.
  void wait();

  // The first failed write, if any; later blocks are dropped after it.
  struct Failure {
    int error_number = 0;  // 0 when the file took no bytes
    std::string message;
  };
  std::optional<Failure> failure();
  // Takes blocks again after a failure that a new request may cure.
  void clear_failure();

 private:
  struct Buffer {
    char* memory = nullptr;
    std::size_t pad = 0;  // offset % page of the block's first byte
  };
  void run();
  bool store(const Buffer& buffer, std::uint64_t offset, std::size_t bytes);

  PartFile file_;
  std::shared_ptr<DownloadJob> job_;
  std::size_t capacity_;
  // The connection's thread owns `filling_`; the writer thread owns the
  // block in `queued_` from submit until it clears `busy_`.
  Buffer filling_, queued_;
  std::mutex mutex_;  // guards everything below
  std::condition_variable changed_;
  bool busy_ = false, quit_ = false;
  JobSegment* segment_ = nullptr;
  std::uint64_t offset_ = 0;
  std::size_t bytes_ = 0;
  std::optional<Failure> failure_;
  std::thread thread_;
};

}  // namespace kelvarin::downloads

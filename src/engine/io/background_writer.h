// Writes filled buffers of pages to a file on a thread of its own, so the
// kernel's copying of written bytes and the start of their write-back to
// disk run beside the compaction instead of inside it.
//
// Ownership: the caller fills a buffer it got from TakeBuffer(), hands it
// over with Submit() and no longer touches it; the writer thread writes its
// runs in order, asks the kernel to start writing them to disk, and puts the
// buffer back in the pool. The pool never holds more than kBuffers buffers,
// so memory stays fixed and a caller that runs ahead of the disk waits in
// TakeBuffer().
// The first failed write is kept: every later Submit() is dropped and
// Drain() returns it.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <span>
#include <string>
#include <thread>
#include <vector>

#include "engine/util/status.h"

namespace vornel::engine {

// Bytes `offset` of a buffer go to `file_offset`, `length` of them.
struct WriteRun {
  size_t offset;
  size_t length;
  uint64_t file_offset;
};

// A buffer of pages, never zeroed: only the runs filled are written.
using PageBuffer = std::unique_ptr<uint8_t[]>;

// Writes `runs` of `buffer` to `fd` and asks the kernel to start writing
// them to disk; failures are worded for `destination`.
Status WriteRuns(int fd, const std::string& destination, const uint8_t* buffer,
                 std::span<const WriteRun> runs);

class BackgroundWriter {
 public:
  using Run = WriteRun;

  // Writes to `fd` (owned by the caller, open until this is destroyed);
  // failures are worded for `destination`.
  BackgroundWriter(int fd, std::string destination, size_t buffer_bytes);
  ~BackgroundWriter();
  BackgroundWriter(const BackgroundWriter&) = delete;
  BackgroundWriter& operator=(const BackgroundWriter&) = delete;

  // A buffer of buffer_bytes bytes to fill (whatever it held before).
  PageBuffer TakeBuffer();
  // Queues `runs` of `buffer` for writing; the first failure so far, if
  // any (then nothing more is written).
  Status Submit(PageBuffer buffer, std::vector<Run> runs);
  // Waits until everything submitted is written; the first failure, if any.
  Status Drain();

  static constexpr size_t kBuffers = 4;

 private:
  struct Job {
    PageBuffer buffer;
    std::vector<Run> runs;
  };
  void Loop();

  const int fd_;
  const std::string destination_;
  const size_t buffer_bytes_;
  std::mutex mutex_;
  std::condition_variable changed_;
  std::deque<Job> queue_;
  std::vector<PageBuffer> free_;
  size_t buffers_made_ = 0;
  bool busy_ = false;
  bool stopping_ = false;
  Status failure_;
  std::thread thread_;
};

}  // namespace vornel::engine

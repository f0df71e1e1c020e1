/*
 * Writes queued page buffers on one thread. The caller and the thread share one mutex and one
 * condition variable, and every change of state notifies it. Buffers cycle from TakeBuffer to the
 * caller, then through Submit to the queue, and back to free_ once written. At most kBuffers
 * buffers are made, and only when needed. After the first failure, jobs are still taken from the
 * queue but not written, so their buffers still return to the pool.
 */
#include "engine/io/background_writer.h"

#include "engine/io/file_status.h"
#include "engine/io/output_file.h"
#include "files/file_system.h"

namespace vornel::engine {

BackgroundWriter::BackgroundWriter(int fd, std::string destination, size_t buffer_bytes)
    : fd_(fd), destination_(std::move(destination)), buffer_bytes_(buffer_bytes) {
  // Started in the constructor body, so every member exists before Loop runs.
  thread_ = std::thread([this] { Loop(); });
}

// Loop stops only once the queue is empty, so the destructor waits until everything submitted is
// written.
BackgroundWriter::~BackgroundWriter() {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    stopping_ = true;
  }
  changed_.notify_all();
  thread_.join();
}

PageBuffer BackgroundWriter::TakeBuffer() {
  std::unique_lock<std::mutex> lock(mutex_);
  // Makes a new buffer only when none is free and fewer than kBuffers exist; otherwise it waits
  // for the writer thread to return one.
  if (free_.empty() && buffers_made_ < kBuffers) {
    ++buffers_made_;
    return std::make_unique_for_overwrite<uint8_t[]>(buffer_bytes_);
  }
  changed_.wait(lock, [this] { return !free_.empty(); });
  PageBuffer buffer = std::move(free_.back());
  free_.pop_back();
  return buffer;
}

Status BackgroundWriter::Submit(PageBuffer buffer, std::vector<Run> runs) {
  Status failure;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    queue_.push_back(Job{std::move(buffer), std::move(runs)});
    failure = failure_;
  }
  changed_.notify_all();
  return failure;
}

Status BackgroundWriter::Drain() {
  std::unique_lock<std::mutex> lock(mutex_);
  // busy_ is needed because a job leaves the queue before it is written. An empty queue alone
  // would let Drain return during the last write.
  changed_.wait(lock, [this] { return queue_.empty() && !busy_; });
  return failure_;
}

void BackgroundWriter::Loop() {
  std::unique_lock<std::mutex> lock(mutex_);
  while (true) {
    changed_.wait(lock, [this] { return stopping_ || !queue_.empty(); });
    if (queue_.empty()) return;  // stopping, nothing left
    Job job = std::move(queue_.front());
    queue_.pop_front();
    busy_ = true;
    // Read under the lock; once a write has failed, later jobs are skipped.
    const bool failed = !failure_.ok();
    // Unlocked during the write, so the caller can take buffers and submit meanwhile.
    lock.unlock();
    Status status =
        failed ? Status::Ok() : WriteRuns(fd_, destination_, job.buffer.get(), job.runs);
    lock.lock();
    // Only the first failure is kept.
    if (!status.ok() && failure_.ok()) failure_ = status;
    free_.push_back(std::move(job.buffer));
    busy_ = false;
    changed_.notify_all();
  }
}

Status WriteRuns(int fd, const std::string& destination, const uint8_t* buffer,
                 std::span<const WriteRun> runs) {
  for (const WriteRun& run : runs) {
    int error = 0;
    // Stops at the first failing run; earlier runs stay written.
    if (!files::WriteAt(fd, run.file_offset, std::span(buffer + run.offset, run.length), &error))
      return FileStatus(
          files::SystemFailure(error, destination, "Falha ao gravar a cópia compactada"));
    // Start the write-back now, so the final sync has little left to wait
    // for.
    files::StartWriteBack(fd, run.file_offset, run.length);
  }
  return Status::Ok();
}

}  // namespace vornel::engine

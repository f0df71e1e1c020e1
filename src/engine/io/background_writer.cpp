#include "engine/io/background_writer.h"

#include "engine/io/file_status.h"
#include "engine/io/output_file.h"
#include "files/file_system.h"

namespace vornel::engine {

BackgroundWriter::BackgroundWriter(int fd, std::string destination, size_t buffer_bytes)
    : fd_(fd), destination_(std::move(destination)), buffer_bytes_(buffer_bytes) {
  thread_ = std::thread([this] { Loop(); });
}

BackgroundWriter::~BackgroundWriter() {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    stopping_ = true;
  }
  changed_.notify_all();
  thread_.join();
}

std::vector<uint8_t> BackgroundWriter::TakeBuffer() {
  std::unique_lock<std::mutex> lock(mutex_);
  if (free_.empty() && buffers_made_ < kBuffers) {
    ++buffers_made_;
    return std::vector<uint8_t>(buffer_bytes_);
  }
  changed_.wait(lock, [this] { return !free_.empty(); });
  std::vector<uint8_t> buffer = std::move(free_.back());
  free_.pop_back();
  return buffer;
}

Status BackgroundWriter::Submit(std::vector<uint8_t> buffer, std::vector<Run> runs) {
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
    const bool failed = !failure_.ok();
    lock.unlock();
    Status status = failed ? Status::Ok() : Write(job);
    lock.lock();
    if (!status.ok() && failure_.ok()) failure_ = status;
    free_.push_back(std::move(job.buffer));
    busy_ = false;
    changed_.notify_all();
  }
}

Status BackgroundWriter::Write(const Job& job) const {
  for (const Run& run : job.runs) {
    int error = 0;
    if (!files::WriteAt(fd_, run.file_offset, std::span(job.buffer).subspan(run.offset, run.length),
                        &error))
      return FileStatus(
          files::SystemFailure(error, destination_, "Falha ao gravar a cópia compactada"));
    // Start the write-back now, so the final sync has little left to wait
    // for.
    files::StartWriteBack(fd_, run.file_offset, run.length);
  }
  return Status::Ok();
}

}  // namespace vornel::engine

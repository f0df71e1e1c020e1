// Hands items from one producing thread to one consuming thread, in order,
// with at most `capacity` items waiting: a producer that runs ahead waits,
// so memory stays bounded. Either side can end it: the producer with
// Close() once it has put its last item, the consumer with Cancel() when it
// stops taking (a waiting Put() then returns at once and drops its item).
#pragma once

#include <condition_variable>
#include <cstddef>
#include <deque>
#include <mutex>

namespace vornel::engine {

template <typename T>
class HandOff {
 public:
  explicit HandOff(size_t capacity) : capacity_(capacity) {}

  // Queues `item`, waiting while `capacity` items wait; false (item dropped)
  // once the consumer has cancelled.
  bool Put(T item) {
    std::unique_lock<std::mutex> lock(mutex_);
    changed_.wait(lock, [this] { return cancelled_ || items_.size() < capacity_; });
    if (cancelled_) return false;
    items_.push_back(std::move(item));
    changed_.notify_all();
    return true;
  }

  // The next item, waiting for one; false once the producer has closed and
  // every item was taken.
  bool Take(T* item) {
    std::unique_lock<std::mutex> lock(mutex_);
    changed_.wait(lock, [this] { return closed_ || !items_.empty(); });
    if (items_.empty()) return false;
    *item = std::move(items_.front());
    items_.pop_front();
    changed_.notify_all();
    return true;
  }

  // An item if one waits, without waiting.
  bool TryTake(T* item) {
    std::lock_guard<std::mutex> lock(mutex_);
    if (items_.empty()) return false;
    *item = std::move(items_.front());
    items_.pop_front();
    changed_.notify_all();
    return true;
  }

  void Close() {
    std::lock_guard<std::mutex> lock(mutex_);
    closed_ = true;
    changed_.notify_all();
  }

  void Cancel() {
    std::lock_guard<std::mutex> lock(mutex_);
    cancelled_ = true;
    items_.clear();
    changed_.notify_all();
  }

 private:
  const size_t capacity_;
  std::mutex mutex_;
  std::condition_variable changed_;
  std::deque<T> items_;
  bool closed_ = false;
  bool cancelled_ = false;
};

}  // namespace vornel::engine

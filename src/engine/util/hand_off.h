// Hands items from one producing thread to one consuming thread, in order,
// with at most `capacity` items waiting: a producer that runs ahead waits,
// so memory stays bounded. The producer ends it with Close() once it has put
// its last item. A stop requested on the token it was made with ends it for
// both sides at once: Put() and Take(), waiting or not, return false from
// then on, and the items waiting are dropped. One stop source can thus stop
// every stage of a pipeline, whichever hand-off each is waiting on.
#pragma once

#include <condition_variable>
#include <cstddef>
#include <deque>
#include <mutex>
#include <stop_token>

namespace vornel::engine {

template <typename T>
class HandOff {
 public:
  HandOff(size_t capacity, std::stop_token stop) : capacity_(capacity), stop_(std::move(stop)) {}

  // Queues `item`, waiting while `capacity` items wait; false (item
  // dropped) once a stop is requested.
  bool Put(T item) {
    std::unique_lock<std::mutex> lock(mutex_);
    changed_.wait(lock, stop_, [this] { return items_.size() < capacity_; });
    if (stop_.stop_requested()) return Drop();
    items_.push_back(std::move(item));
    changed_.notify_all();
    return true;
  }

  // The next item, waiting for one; false once the producer has closed and
  // every item was taken, or once a stop is requested.
  bool Take(T* item) {
    std::unique_lock<std::mutex> lock(mutex_);
    changed_.wait(lock, stop_, [this] { return closed_ || !items_.empty(); });
    if (stop_.stop_requested()) return Drop();
    return TakeFront(item);
  }

  // An item if one waits, without waiting.
  bool TryTake(T* item) {
    std::lock_guard<std::mutex> lock(mutex_);
    if (stop_.stop_requested()) return Drop();
    return TakeFront(item);
  }

  void Close() {
    std::lock_guard<std::mutex> lock(mutex_);
    closed_ = true;
    changed_.notify_all();
  }

 private:
  // Under the lock.
  bool TakeFront(T* item) {
    if (items_.empty()) return false;
    *item = std::move(items_.front());
    items_.pop_front();
    changed_.notify_all();
    return true;
  }
  bool Drop() {
    items_.clear();
    return false;
  }

  const size_t capacity_;
  const std::stop_token stop_;
  std::mutex mutex_;
  std::condition_variable_any changed_;
  std::deque<T> items_;
  bool closed_ = false;
};

}  // namespace vornel::engine

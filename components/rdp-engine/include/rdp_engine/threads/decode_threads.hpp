// The session's own tile decode threads. Work comes as numbered items: each is made on any
// thread into one of a few result slots, then taken on the caller's thread strictly in order,
// so whatever the caller does with the results (drawing, logging, failing) happens as if it had
// made every item itself, one after the other.
#pragma once

#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <mutex>
#include <thread>
#include <vector>

namespace rdp_engine::threads {

class OrderedWork {
 public:
  virtual ~OrderedWork() = default;
  // Item `index` into result slot `slot`, with worker `worker`'s own scratch; on a decode thread.
  virtual void make(std::size_t index, std::size_t slot, std::size_t worker) = 0;
  // The made item, on the caller's thread, in index order; false stops the run.
  virtual bool take(std::size_t index, std::size_t slot) = 0;
};

class DecodeThreads {
 public:
  // No threads: the caller makes every item itself. Throws std::system_error when a thread
  // cannot start.
  explicit DecodeThreads(std::size_t threads = 0);
  ~DecodeThreads();
  DecodeThreads(const DecodeThreads&) = delete;
  DecodeThreads& operator=(const DecodeThreads&) = delete;

  std::size_t threads() const { return threads_.size(); }
  // Scratch sets and result slots the work must provide.
  std::size_t workers() const { return threads_.empty() ? 1 : threads_.size(); }
  std::size_t slots() const { return window_; }

  // Items [0, count); returns once nothing of the run is being made any more.
  void run(std::size_t count, OrderedWork& work);

 private:
  void serve(std::size_t worker);

  std::size_t window_ = 1;
  std::mutex mutex_;
  std::condition_variable work_ready_;
  std::condition_variable item_done_;
  OrderedWork* work_ = nullptr;
  std::size_t count_ = 0;
  std::size_t next_ = 0;
  std::size_t taken_ = 0;
  std::size_t busy_ = 0;
  bool cancelled_ = false;
  bool stopping_ = false;
  // Per slot: the index of the item made into it, plus one; 0 while none is.
  std::vector<std::size_t> made_;
  std::vector<std::thread> threads_;
};

// No threads: shared, as such a pool keeps no state.
DecodeThreads& no_threads();

}  // namespace rdp_engine::threads

// The session's own tile decode threads. Work comes as numbered items: each is made on any
// thread into one of a few result slots, then taken on the caller's thread strictly in order,
// so whatever the caller does with the results (drawing, logging, failing) happens as if it had
// made every item itself, one after the other.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <memory>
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
  void make_each(std::size_t count, OrderedWork& work);
  bool is_made(std::size_t index, std::memory_order order) const;
  // Waits until item `index` is in its slot; items up to `last` are sure to be made.
  void wait_made(std::size_t index, std::size_t last);
  // After the claim word changed so that a sleeping thread may find work.
  void wake_workers();
  void stop_threads();

  std::size_t window_ = 1;
  // The run's claim word: its number, the next item to hand out and the first item not to hand
  // out yet (the run's end, or the window past the caller). Threads take items by changing it,
  // so handing out costs no lock; the run's number keeps a thread that read the word during one
  // run from claiming in the next.
  std::atomic<std::uint64_t> claims_{0};
  std::atomic<OrderedWork*> work_{nullptr};
  // Per slot: the index of the item made into it, plus one; 0 while none is.
  std::unique_ptr<std::atomic<std::size_t>[]> made_;
  // The item the caller sleeps for, plus one; 0 while it does not sleep. Threads finishing
  // other items leave it asleep.
  std::atomic<std::size_t> caller_waits_for_{0};
  std::atomic<std::size_t> idle_threads_{0};
  std::atomic<bool> stopping_{false};
  // Only for sleeping: nothing of the work is guarded by it.
  std::mutex sleep_mutex_;
  std::condition_variable work_ready_;
  std::condition_variable item_made_;
  std::vector<std::thread> threads_;
};

// No threads: shared, as such a pool keeps no state.
DecodeThreads& no_threads();

}  // namespace rdp_engine::threads

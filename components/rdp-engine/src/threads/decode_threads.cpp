#include "rdp_engine/threads/decode_threads.hpp"

#include <logging/log.hpp>

#include <string>

namespace rdp_engine::threads {
namespace {

// Results a thread may run ahead of the caller: enough that one slow item (or a thread the
// machine takes away for a while) leaves the others busy behind it, few enough that the slots
// (a 64x64 tile each) stay small.
constexpr std::size_t slots_per_thread = 8;

}  // namespace

DecodeThreads& no_threads() {
  static DecodeThreads none;
  return none;
}

DecodeThreads::DecodeThreads(std::size_t threads) {
  if (threads == 0) return;
  window_ = threads * slots_per_thread;
  made_.assign(window_, 0);
  threads_.reserve(threads);
  try {
    for (std::size_t i = 0; i < threads; ++i) {
      threads_.emplace_back([this, i] {
        logging::set_thread_name("rdp-decode-" + std::to_string(i + 1));
        serve(i);
      });
    }
  } catch (...) {
    {
      std::lock_guard lock(mutex_);
      stopping_ = true;
    }
    work_ready_.notify_all();
    for (auto& thread : threads_) thread.join();
    throw;
  }
}

DecodeThreads::~DecodeThreads() {
  {
    std::lock_guard lock(mutex_);
    stopping_ = true;
  }
  work_ready_.notify_all();
  for (auto& thread : threads_) thread.join();
}

void DecodeThreads::serve(std::size_t worker) {
  std::unique_lock lock(mutex_);
  for (;;) {
    work_ready_.wait(lock, [&] {
      return stopping_ || (work_ && !cancelled_ && next_ < count_ && next_ < taken_ + window_);
    });
    if (stopping_) return;
    const std::size_t index = next_++;
    ++busy_;
    OrderedWork* work = work_;
    lock.unlock();
    work->make(index, index % window_, worker);
    lock.lock();
    --busy_;
    made_[index % window_] = index + 1;
    item_done_.notify_all();
  }
}

void DecodeThreads::run(std::size_t count, OrderedWork& work) {
  if (threads_.empty()) {
    for (std::size_t i = 0; i < count; ++i) {
      work.make(i, 0, 0);
      if (!work.take(i, 0)) return;
    }
    return;
  }
  if (count == 0) return;
  {
    std::lock_guard lock(mutex_);
    work_ = &work;
    count_ = count;
    next_ = 0;
    taken_ = 0;
    cancelled_ = false;
    made_.assign(window_, 0);
  }
  work_ready_.notify_all();
  std::unique_lock lock(mutex_);
  for (std::size_t i = 0; i < count; ++i) {
    const std::size_t slot = i % window_;
    item_done_.wait(lock, [&] { return made_[slot] == i + 1; });
    lock.unlock();
    const bool go_on = work.take(i, slot);
    lock.lock();
    taken_ = i + 1;
    if (!go_on) {
      cancelled_ = true;
      break;
    }
    // The slot is free again: one more item may start.
    work_ready_.notify_one();
  }
  // Items still being made write into the caller's slots and scratch: wait for them.
  cancelled_ = true;
  item_done_.wait(lock, [&] { return busy_ == 0; });
  work_ = nullptr;
}

}  // namespace rdp_engine::threads

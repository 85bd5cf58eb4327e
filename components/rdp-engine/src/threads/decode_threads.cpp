#include "rdp_engine/threads/decode_threads.hpp"

#include <logging/log.hpp>

#include <algorithm>
#include <string>

namespace rdp_engine::threads {
namespace {

// Results a thread may run ahead of the caller: enough that one slow item (or a thread the
// machine takes away for a while) leaves the others busy behind it, few enough that the slots
// (a 64x64 tile each) stay small.
constexpr std::size_t slots_per_thread = 8;

// The claim word: the run's number above the next item to hand out, above the first item not
// to hand out yet.
constexpr unsigned item_bits = 22;
constexpr std::uint64_t item_mask = (std::uint64_t{1} << item_bits) - 1;
constexpr std::uint64_t run_mask = (std::uint64_t{1} << (64 - 2 * item_bits)) - 1;
constexpr std::uint64_t one_claimed = std::uint64_t{1} << item_bits;
// Runs of more items than the word holds are made by the caller; no surface has that many tiles.
constexpr std::size_t most_items = item_mask;

constexpr std::uint64_t run_of(std::uint64_t claims) { return claims >> (2 * item_bits); }
constexpr std::uint64_t next_of(std::uint64_t claims) { return (claims >> item_bits) & item_mask; }
constexpr std::uint64_t end_of(std::uint64_t claims) { return claims & item_mask; }
constexpr std::uint64_t claim_word(std::uint64_t run, std::uint64_t next, std::uint64_t end) {
  return (run & run_mask) << (2 * item_bits) | next << item_bits | end;
}

}  // namespace

DecodeThreads& no_threads() {
  static DecodeThreads none;
  return none;
}

DecodeThreads::DecodeThreads(std::size_t threads) {
  if (threads == 0) return;
  window_ = threads * slots_per_thread;
  made_ = std::make_unique<std::atomic<std::size_t>[]>(window_);
  threads_.reserve(threads);
  try {
    for (std::size_t i = 0; i < threads; ++i) {
      threads_.emplace_back([this, i] {
        logging::set_thread_name("rdp-decode-" + std::to_string(i + 1));
        serve(i);
      });
    }
  } catch (...) {
    stop_threads();
    throw;
  }
}

DecodeThreads::~DecodeThreads() { stop_threads(); }

void DecodeThreads::stop_threads() {
  stopping_.store(true);
  {
    std::lock_guard lock(sleep_mutex_);
  }
  work_ready_.notify_all();
  for (auto& thread : threads_) thread.join();
}

void DecodeThreads::serve(std::size_t worker) {
  for (;;) {
    std::uint64_t seen = claims_.load(std::memory_order_acquire);
    if (next_of(seen) < end_of(seen)) {
      if (!claims_.compare_exchange_weak(seen, seen + one_claimed, std::memory_order_acq_rel)) continue;
      const std::size_t index = next_of(seen);
      const std::size_t slot = index % window_;
      work_.load(std::memory_order_relaxed)->make(index, slot, worker);
      // Nothing of the run is touched past this store: the caller may end it.
      made_[slot].store(index + 1);
      if (caller_waits_for_.load() == index + 1) {
        {
          std::lock_guard lock(sleep_mutex_);
        }
        item_made_.notify_one();
      }
      continue;
    }
    std::unique_lock lock(sleep_mutex_);
    idle_threads_.fetch_add(1);
    work_ready_.wait(lock, [&] { return stopping_.load() || claims_.load() != seen; });
    idle_threads_.fetch_sub(1);
    if (stopping_.load()) return;
  }
}

void DecodeThreads::wake_workers() {
  if (idle_threads_.load() == 0) return;
  // Threads asleep with nothing to hand out stay so.
  if (const std::uint64_t claims = claims_.load(); next_of(claims) >= end_of(claims)) return;
  {
    std::lock_guard lock(sleep_mutex_);
  }
  work_ready_.notify_all();
}

bool DecodeThreads::is_made(std::size_t index, std::memory_order order) const {
  return made_[index % window_].load(order) == index + 1;
}

void DecodeThreads::wait_made(std::size_t index, std::size_t last) {
  if (is_made(index, std::memory_order_acquire)) return;
  // The item may wait for a thread asleep behind a full window.
  wake_workers();
  // Asleep for the last of a few items rather than each: the threads finish them about
  // together, and each sleep costs a wake-up on a thread that could be decoding.
  std::unique_lock lock(sleep_mutex_);
  std::size_t until = std::min(last, index + threads_.size() - 1);
  while (!is_made(index, std::memory_order_seq_cst)) {
    if (is_made(until, std::memory_order_seq_cst)) until = index;
    caller_waits_for_.store(until + 1);
    item_made_.wait(lock, [&] { return is_made(until, std::memory_order_seq_cst); });
  }
  caller_waits_for_.store(0, std::memory_order_relaxed);
}

void DecodeThreads::make_each(std::size_t count, OrderedWork& work) {
  for (std::size_t i = 0; i < count; ++i) {
    work.make(i, 0, 0);
    if (!work.take(i, 0)) return;
  }
}

void DecodeThreads::run(std::size_t count, OrderedWork& work) {
  if (threads_.empty() || count > most_items) {
    make_each(count, work);
    return;
  }
  if (count == 0) return;
  for (std::size_t slot = 0; slot < window_; ++slot) made_[slot].store(0, std::memory_order_relaxed);
  work_.store(&work, std::memory_order_relaxed);
  // Publishes the slots and the work with the new run.
  claims_.store(claim_word(run_of(claims_.load(std::memory_order_relaxed)) + 1, 0, std::min(count, window_)));
  wake_workers();
  std::size_t taken = 0;
  std::size_t freed = 0;
  while (taken < count) {
    wait_made(taken, count - 1);
    const bool go_on = work.take(taken, taken % window_);
    ++taken;
    if (!go_on) break;
    // The slot is free again: one more item may start. Threads asleep behind a full window
    // are woken once half of it is free, not for each slot, so a wake-up pays for itself.
    if (taken + window_ <= count) {
      claims_.fetch_add(1);
      if (++freed >= window_ / 2) {
        freed = 0;
        wake_workers();
      }
    }
  }
  // No item starts any more; those started write into the caller's slots and scratch.
  std::uint64_t claims = claims_.load(std::memory_order_relaxed);
  while (!claims_.compare_exchange_weak(claims, (claims & ~item_mask) | next_of(claims))) {
  }
  for (std::size_t i = taken; i < next_of(claims); ++i) wait_made(i, next_of(claims) - 1);
  work_.store(nullptr, std::memory_order_relaxed);
}

}  // namespace rdp_engine::threads

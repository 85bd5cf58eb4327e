// Threads for work that blocks (files, the credential store, starting discovery), so that it never
// stalls the runtime's workers. From a coroutine, `co_await spawn_blocking(pool, f)` runs `f` on a
// pool thread and resumes the coroutine on its own executor with the result; an exception from
// `f` is rethrown there. Cancelling the waiting coroutine ends its wait at once
// (operation_aborted); the job itself cannot be interrupted, runs to its end and its result is
// dropped.
#pragma once

#include "runtime/detail/park.hpp"

#include <chrono>
#include <cstddef>
#include <exception>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <type_traits>
#include <utility>

namespace runtime {

// How long a destructor waits for threads that are still busy.
inline constexpr std::chrono::milliseconds default_shutdown_grace{2000};

class BlockingPool {
 public:
  // At most `threads` (at least one) threads named `thread_name`, started as jobs arrive while
  // every started thread is busy; they then stay for later jobs. `keep_alive` is held until the
  // last thread has ended: the Runtime passes its io_contexts, so that a job finishing after
  // shutdown can still hand its result to them.
  BlockingPool(std::size_t threads, std::string thread_name, std::shared_ptr<void> keep_alive = nullptr);
  ~BlockingPool();  // shutdown(default_shutdown_grace)
  BlockingPool(const BlockingPool&) = delete;
  BlockingPool& operator=(const BlockingPool&) = delete;

  // Queues `job` for the next free thread; after shutdown has begun the job is dropped unrun.
  void post(std::move_only_function<void()> job);

  // Drops the queued jobs, lets running ones finish and waits for the threads up to `grace`.
  // Threads still busy then are detached and false is returned. Later calls return true.
  bool shutdown(std::chrono::milliseconds grace);

  std::size_t thread_limit() const;

  struct Shared;

 private:
  friend class Runtime;
  // The two halves of shutdown, so that the Runtime can give workers and pool one deadline.
  void begin_shutdown();
  bool finish_shutdown(std::chrono::steady_clock::time_point deadline);

  std::shared_ptr<Shared> shared_;
};

namespace detail {

// Where a blocking job leaves its outcome for the coroutine that waits for it.
template <class R>
struct BlockingOutcome {
  std::mutex mutex;
  WaitQueue waiters;
  bool done = false;
  std::conditional_t<std::is_void_v<R>, bool, std::optional<R>> value{};
  std::exception_ptr error;
};

}  // namespace detail

template <class F>
asio::awaitable<std::invoke_result_t<F>> spawn_blocking(BlockingPool& pool, F f) {
  using R = std::invoke_result_t<F>;
  auto outcome = std::make_shared<detail::BlockingOutcome<R>>();
  pool.post([outcome, f = std::move(f)]() mutable {
    std::exception_ptr error;
    std::conditional_t<std::is_void_v<R>, bool, std::optional<R>> value{};
    try {
      if constexpr (std::is_void_v<R>) {
        f();
      } else {
        value.emplace(f());
      }
    } catch (...) {
      error = std::current_exception();
    }
    std::unique_ptr<detail::ParkedWait> waiter;
    {
      std::lock_guard lock(outcome->mutex);
      outcome->value = std::move(value);
      outcome->error = error;
      outcome->done = true;
      waiter = outcome->waiters.take_one();
    }
    detail::wake(std::move(waiter));
  });
  detail::BlockingOutcome<R>* raw = outcome.get();
  co_await detail::park(outcome, raw->mutex, raw->waiters, [raw] { return raw->done; });
  std::lock_guard lock(raw->mutex);
  if (raw->error) std::rethrow_exception(raw->error);
  if constexpr (!std::is_void_v<R>) co_return std::move(*raw->value);
}

}  // namespace runtime

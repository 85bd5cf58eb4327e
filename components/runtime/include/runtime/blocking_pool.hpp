// Threads for work that blocks (files, the credential store, starting discovery), so that it never
// stalls the runtime's workers. From a coroutine, `co_await spawn_blocking(pool, f)` runs `f` on a
// pool thread and resumes the coroutine on its own executor with the result; an exception from
// `f` is rethrown there. A job that has started always runs to its end: cancelling the waiting
// coroutine does not interrupt it.
#pragma once

#include <asio/any_io_executor.hpp>
#include <asio/associated_executor.hpp>
#include <asio/async_result.hpp>
#include <asio/awaitable.hpp>
#include <asio/executor_work_guard.hpp>
#include <asio/post.hpp>
#include <asio/use_awaitable.hpp>

#include <chrono>
#include <cstddef>
#include <exception>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <type_traits>
#include <utility>

namespace runtime {

// How long a destructor waits for threads that are still busy.
inline constexpr std::chrono::milliseconds default_shutdown_grace{2000};

class BlockingPool {
 public:
  // Starts `threads` (at least one) threads named `thread_name`. `keep_alive` is held until the
  // last thread has ended: the Runtime passes its io_context, so that a job finishing after
  // shutdown can still hand its result to it. Throws std::system_error when a thread cannot start.
  BlockingPool(std::size_t threads, std::string thread_name, std::shared_ptr<void> keep_alive = nullptr);
  ~BlockingPool();  // shutdown(default_shutdown_grace)
  BlockingPool(const BlockingPool&) = delete;
  BlockingPool& operator=(const BlockingPool&) = delete;

  // Queues `job` for the next free thread; after shutdown has begun the job is dropped unrun.
  void post(std::move_only_function<void()> job);

  // Drops the queued jobs, lets running ones finish and waits for the threads up to `grace`.
  // Threads still busy then are detached and false is returned. Later calls return true.
  bool shutdown(std::chrono::milliseconds grace);

  std::size_t thread_count() const;

 private:
  friend class Runtime;
  struct Shared;
  // The two halves of shutdown, so that the Runtime can give workers and pool one deadline.
  void begin_shutdown();
  bool finish_shutdown(std::chrono::steady_clock::time_point deadline);

  std::shared_ptr<Shared> shared_;
};

namespace detail {

template <class F, class Box>
struct BlockingInitiation {
  BlockingPool* pool;
  F f;

  template <class Handler>
  void operator()(Handler handler) {
    auto work = asio::make_work_guard(asio::get_associated_executor(handler));
    pool->post([handler = std::move(handler), work = std::move(work), f = std::move(f)]() mutable {
      std::exception_ptr failure;
      Box result{};
      try {
        if constexpr (std::is_void_v<std::invoke_result_t<F&>>) {
          f();
        } else {
          result.emplace(f());
        }
      } catch (...) {
        failure = std::current_exception();
      }
      auto executor = work.get_executor();
      asio::post(executor, [handler = std::move(handler), work = std::move(work), failure,
                            result = std::move(result)]() mutable {
        if constexpr (std::is_void_v<std::invoke_result_t<F&>>) {
          (void)result;
          std::move(handler)(failure);
        } else {
          std::move(handler)(failure, std::move(result));
        }
      });
    });
  }
};

}  // namespace detail

template <class F>
asio::awaitable<std::invoke_result_t<F>> spawn_blocking(BlockingPool& pool, F f) {
  using R = std::invoke_result_t<F>;
  if constexpr (std::is_void_v<R>) {
    struct Nothing {};
    co_await asio::async_initiate<const asio::use_awaitable_t<>&, void(std::exception_ptr)>(
        detail::BlockingInitiation<F, Nothing>{&pool, std::move(f)}, asio::use_awaitable);
  } else {
    auto result = co_await asio::async_initiate<const asio::use_awaitable_t<>&,
                                                void(std::exception_ptr, std::optional<R>)>(
        detail::BlockingInitiation<F, std::optional<R>>{&pool, std::move(f)}, asio::use_awaitable);
    co_return std::move(*result);
  }
}

}  // namespace runtime

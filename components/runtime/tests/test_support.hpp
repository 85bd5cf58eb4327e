// Helpers for driving coroutines from test threads.
#pragma once

#include "runtime/runtime_all.hpp"

#include <asio/co_spawn.hpp>
#include <asio/steady_timer.hpp>
#include <asio/use_future.hpp>

#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <future>

namespace runtime_test {

using namespace std::chrono_literals;

// Runs `op` on `executor` and waits for it from the calling thread; a hang aborts the test binary
// rather than the whole CTest run.
template <class T>
T run_on(const asio::any_io_executor& executor, asio::awaitable<T> op, std::chrono::milliseconds limit = 5000ms) {
  auto future = asio::co_spawn(executor, std::move(op), asio::use_future);
  if (future.wait_for(limit) != std::future_status::ready) {
    std::fprintf(stderr, "coroutine did not finish in time\n");
    std::abort();
  }
  return future.get();
}

inline asio::awaitable<void> sleep_for(std::chrono::milliseconds duration) {
  asio::steady_timer timer(co_await asio::this_coro::executor, duration);
  co_await timer.async_wait(asio::use_awaitable);
}

inline std::unique_ptr<runtime::Runtime> start_runtime(std::size_t workers = 4, std::size_t blocking = 2) {
  runtime::RuntimeOptions options;
  options.worker_threads = workers;
  options.blocking_threads = blocking;
  auto started = runtime::Runtime::start(options);
  if (!started) {
    std::fprintf(stderr, "runtime did not start: %s\n", started.error().c_str());
    std::abort();
  }
  return std::move(*started);
}

}  // namespace runtime_test

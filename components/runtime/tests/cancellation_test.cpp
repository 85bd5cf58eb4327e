/*
 * Checks cancellation tokens first on their own and then in a race against an awaitable. The early
 * tests cover how a cancel spreads down the token tree and how callbacks fire. The later ones
 * start a runtime, run the coroutine on its executor and cancel from outside while it waits. Long
 * operations last 10 s while the checks allow about 2 s, so a pass shows that the wait was cut
 * short.
 */
#include "test_support.hpp"

#include <atomic>
#include <latch>
#include <thread>
#include <vector>

namespace cancellation_test {

using namespace runtime_test;
using runtime::CancellationToken;

TEST(CancellationToken, ChildFollowsParentButNotTheOtherWay) {
  CancellationToken root;
  auto child = root.child();
  auto grandchild = child.child();
  auto sibling = root.child();
  child.cancel();
  EXPECT_FALSE(root.is_cancelled());
  EXPECT_FALSE(sibling.is_cancelled());
  EXPECT_TRUE(grandchild.is_cancelled());
  root.cancel();
  EXPECT_TRUE(sibling.is_cancelled());
  EXPECT_TRUE(root.child().is_cancelled()) << "a child of a cancelled token starts cancelled";
}

TEST(CancellationToken, CallbacksRunOnceUnlessRemoved) {
  CancellationToken token;
  int kept = 0;
  int removed = 0;
  token.on_cancel([&] { ++kept; });
  // The id belongs to the second callback only, so removing it must leave the first one
  // registered.
  const auto id = token.on_cancel([&] { ++removed; });
  EXPECT_TRUE(token.remove_callback(id));
  token.cancel();
  token.cancel();
  EXPECT_EQ(kept, 1);
  EXPECT_EQ(removed, 0);
  int late = 0;
  // The returned 0 goes with a callback that has already run, so no registration is left to
  // remove.
  EXPECT_EQ(token.on_cancel([&] { ++late; }), 0u) << "registering on a cancelled token runs at once";
  EXPECT_EQ(late, 1);
  // This id was already removed above, and a second removal reports false.
  EXPECT_FALSE(token.remove_callback(id));
}

TEST(CancellationToken, ConcurrentCancelsRunEachCallbackOnce) {
  CancellationToken root;
  std::vector<CancellationToken> children;
  std::atomic<int> calls{0};
  for (int i = 0; i < 16; ++i) {
    children.push_back(root.child());
    children.back().on_cancel([&] { calls.fetch_add(1); });
  }
  // Four cancelling threads plus this one make five arrivals; no thread goes on before the last
  // arrives, so the cancels overlap closely.
  std::latch go(5);
  std::vector<std::thread> threads;
  for (int i = 0; i < 4; ++i) {
    threads.emplace_back([&, i] {
      go.arrive_and_wait();
      // Threads 0 and 2 cancel the root, threads 1 and 3 cancel children 1 and 3. Those two
      // children are thus reached both directly and through the root, and still each of the 16
      // callbacks may count only once.
      if (i % 2 == 0) root.cancel(); else children[static_cast<std::size_t>(i)].cancel();
    });
  }
  go.arrive_and_wait();
  for (auto& thread : threads) thread.join();
  EXPECT_EQ(calls.load(), 16);
}

TEST(CancellationToken, CancelledWakesACoroutineOnAnotherThread) {
  auto rt = start_runtime();
  CancellationToken token;
  auto waiting = asio::co_spawn(rt->executor(), token.cancelled(), asio::use_future);
  std::this_thread::sleep_for(20ms);
  // A zero wait only polls the future: timeout means the coroutine is still suspended.
  EXPECT_EQ(waiting.wait_for(0ms), std::future_status::timeout);
  std::thread([token] { token.cancel(); }).join();
  EXPECT_EQ(waiting.wait_for(2s), std::future_status::ready);
  // Already cancelled: completes at once.
  run_on(rt->executor(), token.cancelled());
}

// The canceller thread polls started while a worker sets it, so it is atomic. The other two fields
// are read only after the race has returned.
struct RaceOutcome {
  std::optional<int> result;
  bool wait_aborted = false;
  std::atomic<bool> started{false};
};

// A 10 s wait that records how it ended.
asio::awaitable<int> long_wait(RaceOutcome& outcome) {
  // An asio awaitable runs nothing until it is awaited, so this stays false when the race never
  // starts the operation.
  outcome.started = true;
  asio::steady_timer timer(co_await asio::this_coro::executor, 10s);
  try {
    co_await timer.async_wait(asio::use_awaitable);
  } catch (const std::system_error& e) {
    // use_awaitable turns the timer's error code into a system_error. It is rethrown so that an
    // aborted wait does not end as the value 1.
    outcome.wait_aborted = e.code() == asio::error::operation_aborted;
    throw;
  }
  co_return 1;
}

TEST(Race, TokenCancelledFromAnotherThreadAbortsThePendingWait) {
  auto rt = start_runtime();
  CancellationToken token;
  RaceOutcome outcome;
  std::thread canceller([token, &outcome] {
    while (!outcome.started) std::this_thread::sleep_for(1ms);
    // The flag is set before the timer exists, so this pause lets the coroutine reach its wait.
    std::this_thread::sleep_for(20ms);
    token.cancel();
  });
  const auto begin = std::chrono::steady_clock::now();
  outcome.result = run_on(rt->executor(), runtime::race(token, long_wait(outcome)));
  canceller.join();
  EXPECT_FALSE(outcome.result.has_value());
  EXPECT_TRUE(outcome.wait_aborted);
  EXPECT_LT(std::chrono::steady_clock::now() - begin, 2s);
}

TEST(Race, OperationThatFinishesFirstGivesItsValue) {
  auto rt = start_runtime();
  CancellationToken token;
  auto quick = []() -> asio::awaitable<int> {
    co_await sleep_for(1ms);
    co_return 42;
  };
  EXPECT_EQ(run_on(rt->executor(), runtime::race(token, quick())), 42);
  EXPECT_FALSE(token.is_cancelled());
  auto quick_void = []() -> asio::awaitable<void> { co_await sleep_for(1ms); };
  // For a void operation the result reads as a bool: true when it finished, false when the token
  // won.
  EXPECT_TRUE(run_on(rt->executor(), runtime::race(token, quick_void())));
}

TEST(Race, AlreadyCancelledTokenNeverStartsTheOperation) {
  auto rt = start_runtime();
  CancellationToken token;
  token.child().cancel();  // a cancelled child must not matter
  token.cancel();
  RaceOutcome outcome;
  EXPECT_FALSE(run_on(rt->executor(), runtime::race(token, long_wait(outcome))).has_value());
  EXPECT_FALSE(outcome.started);
}

TEST(Race, ParentCancellationReachesARaceOnAChildToken) {
  auto rt = start_runtime();
  CancellationToken root;
  auto body = [](CancellationToken token) -> asio::awaitable<bool> {
    co_return co_await runtime::race(token, sleep_for(10s));
  };
  // The child token is a coroutine parameter, so it lives in the coroutine's frame and not in this
  // statement.
  auto future = asio::co_spawn(rt->executor(), body(root.child()), asio::use_future);
  std::this_thread::sleep_for(20ms);
  root.cancel();
  ASSERT_EQ(future.wait_for(2s), std::future_status::ready);
  EXPECT_FALSE(future.get());
}

TEST(Race, ExceptionFromTheOperationIsRethrown) {
  auto rt = start_runtime();
  CancellationToken token;
  auto failing = []() -> asio::awaitable<int> {
    co_await sleep_for(1ms);
    throw std::runtime_error("boom");
  };
  EXPECT_THROW(run_on(rt->executor(), runtime::race(token, failing())), std::runtime_error);
}

// Cancels at varying moments around the end of a short wait, from a plain thread, so that either
// side may win; both outcomes are fine, a crash or a data race is not.
TEST(Race, CancellationRacingCompletionIsSafe) {
  auto rt = start_runtime();
  for (int i = 0; i < 100; ++i) {
    CancellationToken token;
    auto future = asio::co_spawn(rt->executor(), runtime::race(token, sleep_for(1ms)), asio::use_future);
    // The delay grows from 0 to 1980 microseconds and so sweeps across the 1 ms sleep; round 50
    // cancels after about 1000.
    std::this_thread::sleep_for(std::chrono::microseconds(i * 20));
    token.cancel();
    ASSERT_EQ(future.wait_for(2s), std::future_status::ready);
    // The value is ignored since either side may win, but get() would rethrow an unexpected
    // exception.
    future.get();
  }
}

}  // namespace cancellation_test

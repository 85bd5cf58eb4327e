/*
 * Tests runtime::first_of by parking one coroutine on four waits and checking which of them it
 * reports. wait_on builds the waits in the order token, notify, channel, timer, and that order is
 * the index into the Happened array that comes back. The tests fire events through objects whose
 * copies the coroutine holds, so they depend on those copies sharing state. Timers of 5 or 10 s
 * stay out of the expected result; one of 20 ms is meant to end the wait.
 */
#include "test_support.hpp"

#include <asio/steady_timer.hpp>

#include <array>
#include <atomic>
#include <thread>

namespace wait_test {

using namespace runtime_test;
using runtime::Wait;
using runtime::WaitHandler;

using Happened = std::array<bool, 4>;

// A token, a notify, a channel and a timer of `timer_ms`, as the session loop waits on them.
asio::awaitable<Happened> wait_on(runtime::CancellationToken token, runtime::Notify notify,
                                  runtime::Channel<int> channel, std::chrono::milliseconds timer_ms) {
  const auto here = co_await asio::this_coro::executor;
  asio::steady_timer timer(here, timer_ms);
  // The lambdas capture the parameters and the timer by reference. That holds because these live
  // in the coroutine frame, which is kept while first_of is awaited.
  std::array<Wait, 4> waits{
      Wait([&](WaitHandler h) { token.async_wait_cancelled(std::move(h)); }),
      Wait([&](WaitHandler h) { notify.async_wait_notified(std::move(h)); }),
      Wait([&](WaitHandler h) { channel.async_wait_ready(std::move(h)); }),
      Wait([&](WaitHandler h) { timer.async_wait(std::move(h)); })};
  co_return co_await runtime::first_of(here, std::move(waits));
}

TEST(FirstOf, TheFirstEventEndsTheOtherWaitsAndOnlyWhatHappenedIsReported) {
  auto rt = start_runtime(2);
  struct Case {
    const char* what;
    int fire;  // 0 token, 1 notify, 2 channel value, 3 channel closed, 4 timer
    Happened expected;
  };
  // A closed channel expects the same result as a queued value: index 2 means ready, not that
  // there is something to receive.
  for (const Case c : {Case{"token", 0, {true, false, false, false}}, Case{"notify", 1, {false, true, false, false}},
                       Case{"channel value", 2, {false, false, true, false}},
                       Case{"channel closed", 3, {false, false, true, false}},
                       Case{"timer", 4, {false, false, false, true}}}) {
    SCOPED_TRACE(c.what);
    runtime::CancellationToken token;
    runtime::Notify notify;
    runtime::Channel<int> channel(4);
    auto result = asio::co_spawn(rt->executor(), wait_on(token, notify, channel, c.fire == 4 ? 20ms : 10s),
                                 asio::use_future);
    // Gives the coroutine time to start waiting, so the event normally meets a parked wait; the
    // next test covers an event that comes first.
    std::this_thread::sleep_for(10ms);
    switch (c.fire) {
      case 0: token.cancel(); break;
      case 1: notify.notify_one(); break;
      case 2: ASSERT_TRUE(channel.try_send(7)); break;
      case 3: channel.close(); break;
      default: break;
    }
    ASSERT_EQ(result.wait_for(5s), std::future_status::ready);
    EXPECT_EQ(result.get(), c.expected);
    if (c.fire == 2) {
      EXPECT_EQ(channel.try_receive(), 7) << "the wait leaves the value for the caller";
    }
  }
}

TEST(FirstOf, AnEventThatIsThereAlreadyEndsTheWaitAtOnceAndANotifyPermitIsTaken) {
  auto rt = start_runtime(1);
  runtime::CancellationToken token;
  runtime::Notify notify;
  notify.notify_one();
  runtime::Channel<int> channel(1);
  EXPECT_EQ(run_on(rt->executor(), wait_on(token, notify, channel, 10s)), (Happened{false, true, false, false}));
  // The permit went to the first wait, so this one waits for the timer.
  EXPECT_EQ(run_on(rt->executor(), wait_on(token, notify, channel, 20ms)), (Happened{false, false, false, true}));
}

TEST(FirstOf, AbortingTheWaitingTaskEndsEveryWait) {
  auto rt = start_runtime(2);
  runtime::CancellationToken token;
  runtime::Notify notify;
  runtime::Channel<int> channel(1);
  auto task = runtime::spawn(rt->executor(), wait_on(token, notify, channel, 10s));
  std::this_thread::sleep_for(20ms);
  // The timer has 10 s to run and join_for gives up after 5 s, so a task found finished below was
  // ended by the abort, not by the timer.
  task.abort();
  (void)task.join_for(5s);
  EXPECT_TRUE(task.is_finished()) << "the waits ended and the task with them";
}

// Events from other threads racing each other and the waits' own cancellation: every round ends
// with at least one event, and nothing is woken twice or left waiting.
TEST(FirstOf, EventsFromOtherThreadsRaceWithoutLosingAWait) {
  auto rt = start_runtime(2);
  constexpr int kRounds = 300;
  runtime::Notify notify;
  // Room for all 300 values the sender can offer, even if none is drained.
  runtime::Channel<int> channel(kRounds);
  runtime::CancellationToken never;
  std::atomic<bool> stop{false};
  std::thread notifier([&] {
    while (!stop.load()) {
      notify.notify_one();
      std::this_thread::yield();
    }
  });
  std::thread sender([&] {
    for (int i = 0; i < kRounds && !stop.load(); ++i) {
      (void)channel.try_send(i);
      std::this_thread::yield();
    }
  });
  auto rounds = [](runtime::CancellationToken token, runtime::Notify n, runtime::Channel<int> ch) -> asio::awaitable<int> {
    int ended = 0;
    for (int i = 0; i < kRounds; ++i) {
      const auto happened = co_await wait_on(token, n, ch, 5s);
      // Both flags set in one round still count once. A round ended by the 5 s timer alone is not
      // counted, and the final comparison then fails.
      if (happened[1] || happened[2]) ++ended;
      // Drained so that a leftover value cannot end the next round at once.
      while (ch.try_receive()) {
      }
    }
    co_return ended;
  };
  auto result = asio::co_spawn(rt->executor(), rounds(never, notify, channel), asio::use_future);
  const bool finished = result.wait_for(20s) == std::future_status::ready;
  // Stop and join before asserting: a failed ASSERT_TRUE returns from the test, and destroying a
  // joinable std::thread calls std::terminate.
  stop.store(true);
  notifier.join();
  sender.join();
  ASSERT_TRUE(finished);
  EXPECT_EQ(result.get(), kRounds);
}

}  // namespace wait_test

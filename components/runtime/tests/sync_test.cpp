/*
 * Checks the three primitives that tasks and plain threads use to talk to each other: Channel
 * queues values, Watch keeps the newest one, and Notify passes a bare wake-up. Copies of one
 * object act on the same state, which is how coroutines and threads in these tests share it by
 * value. Most tests suspend a coroutine on the runtime, act from the test thread or another plain
 * thread, and look at the coroutine's future. A zero wait shows that it is still suspended, and a
 * bounded one that it woke.
 */
#include "test_support.hpp"

#include <asio/detached.hpp>
#include <asio/executor_work_guard.hpp>
#include <asio/io_context.hpp>

#include <atomic>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace sync_test {

using namespace runtime_test;

TEST(Channel, ManyProducersOnManyThreadsDeliverAnExactSum) {
  auto rt = start_runtime(4);
  // Room for 8 values against 10000 sent keeps the channel full much of the time, so the waiting
  // paths of the senders are used as well.
  runtime::Channel<std::uint64_t> channel(rt->executor(), 8);
  constexpr std::uint64_t per_producer = 2000;
  constexpr int coroutine_producers = 4;
  auto producer = [](runtime::Channel<std::uint64_t> ch) -> asio::awaitable<void> {
    for (std::uint64_t i = 1; i <= per_producer; ++i) {
      // A false result means that the channel was closed. The exception travels through the
      // producer's future and surfaces at p.get() below.
      if (!co_await ch.send(i)) throw std::logic_error("closed early");
    }
  };
  std::vector<std::future<void>> producers;
  for (int i = 0; i < coroutine_producers; ++i) {
    producers.push_back(asio::co_spawn(rt->executor(), producer(channel), asio::use_future));
  }
  // One more producer on a plain thread, spinning on try_send.
  std::thread plain([channel]() mutable {
    for (std::uint64_t i = 1; i <= per_producer;) {
      // The number moves on only when the channel took it, so a refused value is tried again and
      // none is skipped.
      if (channel.try_send(i)) ++i; else std::this_thread::yield();
    }
  });
  auto consumer = [](runtime::Channel<std::uint64_t> ch) -> asio::awaitable<std::uint64_t> {
    std::uint64_t sum = 0;
    while (auto value = co_await ch.receive()) sum += *value;
    co_return sum;
  };
  auto total = asio::co_spawn(rt->executor(), consumer(channel), asio::use_future);
  for (auto& p : producers) {
    ASSERT_EQ(p.wait_for(5s), std::future_status::ready);
    p.get();
  }
  plain.join();
  // Closing must wait for all producers, or their remaining sends would be refused. It is also
  // what ends the consumer's loop, once the buffer is empty.
  channel.close();
  ASSERT_EQ(total.wait_for(5s), std::future_status::ready);
  // Five producers each send 1 to 2000, which adds up to 2001000 apiece and 10005000 in all. A
  // lost or doubled value would change the sum.
  EXPECT_EQ(total.get(), (coroutine_producers + 1) * per_producer * (per_producer + 1) / 2);
}

TEST(Channel, CloseDrainsBufferedValuesAndReleasesBlockedSenders) {
  auto rt = start_runtime(2);
  runtime::Channel<std::string> channel(2);
  ASSERT_TRUE(channel.try_send("a"));
  ASSERT_TRUE(channel.try_send("b"));
  EXPECT_FALSE(channel.try_send("full"));
  // Both places are taken, so this send has to suspend.
  auto blocked = asio::co_spawn(rt->executor(), channel.send("c"), asio::use_future);
  std::this_thread::sleep_for(20ms);
  EXPECT_EQ(blocked.wait_for(0ms), std::future_status::timeout);
  channel.close();
  ASSERT_EQ(blocked.wait_for(2s), std::future_status::ready);
  EXPECT_FALSE(blocked.get()) << "a sender waiting for room learns that the channel closed";
  EXPECT_FALSE(channel.try_send("late"));
  // The two buffered values come out in order after the close. The refused "c" is not among them,
  // so the next receive gives nullopt.
  EXPECT_EQ(run_on(rt->executor(), channel.receive()), "a");
  EXPECT_EQ(channel.try_receive(), "b");
  EXPECT_EQ(run_on(rt->executor(), channel.receive()), std::nullopt);
  EXPECT_EQ(channel.try_receive(), std::nullopt);
}

TEST(Channel, CarriesMoveOnlyValuesAndWakesAWaitingSender) {
  auto rt = start_runtime(2);
  runtime::Channel<std::unique_ptr<int>> channel(1);
  ASSERT_TRUE(channel.try_send(std::make_unique<int>(1)));
  // The single place is taken, so the second pointer waits inside the suspended send.
  auto second = asio::co_spawn(rt->executor(), channel.send(std::make_unique<int>(2)), asio::use_future);
  std::this_thread::sleep_for(10ms);
  // Taking the first value makes room, which lets the waiting sender finish.
  auto first = channel.try_receive();
  // Tests the optional and then the pointer in it, as both are dereferenced below.
  ASSERT_TRUE(first && *first);
  EXPECT_EQ(**first, 1);
  ASSERT_EQ(second.wait_for(2s), std::future_status::ready);
  EXPECT_TRUE(second.get());
  auto next = run_on(rt->executor(), channel.receive());
  ASSERT_TRUE(next && *next);
  EXPECT_EQ(**next, 2);
}

TEST(Channel, CancelledReceiverLeavesTheQueue) {
  auto rt = start_runtime(2);
  runtime::Channel<int> channel(4);
  runtime::CancellationToken token;
  auto racing = asio::co_spawn(rt->executor(), runtime::race(token, channel.receive()), asio::use_future);
  std::this_thread::sleep_for(10ms);
  token.cancel();
  ASSERT_EQ(racing.wait_for(2s), std::future_status::ready);
  EXPECT_FALSE(racing.get().has_value());
  // The value must go to the next receiver, not to the cancelled one.
  ASSERT_TRUE(channel.try_send(7));
  EXPECT_EQ(run_on(rt->executor(), channel.receive()), 7);
}

TEST(Channel, PlainThreadsBlockOnAFullChannelAndWaitForAValue) {
  auto rt = start_runtime(2);
  runtime::Channel<int> to_tasks(2);
  runtime::Channel<int> to_thread(2);
  constexpr int count = 500;
  // A thread sends more than the channel holds, so it blocks until the task drains it, and it
  // waits with a bound for each answer the task sends back.
  std::atomic<int> answered = 0;
  // The two channels are copied and the rest is captured by reference, so answered must outlive
  // the thread; the join below sees to that.
  std::thread plain([&, to_tasks, to_thread]() mutable {
    for (int i = 1; i <= count; ++i) {
      if (!to_tasks.send_blocking(i)) return;
      auto answer = to_thread.receive_blocking_for(10s);
      // Leaving early keeps answered below count, so the final comparison fails.
      if (!answer || *answer != -i) return;
      ++answered;
    }
    // Nobody sends to this channel and nobody closes it, so the wait can only time out. The next
    // line shows the other way a wait can end.
    runtime::Channel<int> silent(1);
    EXPECT_EQ(silent.receive_blocking_for(1ms).error(), runtime::ReceiveEnd::TimedOut);
    // Blocks until the test closes to_thread, which happens only after the answers have been
    // counted.
    EXPECT_EQ(to_thread.receive_blocking_for(10s).error(), runtime::ReceiveEnd::Closed);
    EXPECT_FALSE(to_tasks.send_blocking(0)) << "a closed channel refuses at once";
  });
  auto echo = [](runtime::Channel<int> in, runtime::Channel<int> out) -> asio::awaitable<int> {
    int seen = 0;
    while (seen < count) {
      auto value = co_await in.receive();
      if (!value) break;
      ++seen;
      // The answer is the negated value, so the thread can tell that it belongs to the number it
      // has just sent.
      co_await out.send(-*value);
    }
    co_return seen;
  };
  auto task = asio::co_spawn(rt->executor(), echo(to_tasks, to_thread), asio::use_future);
  ASSERT_EQ(task.wait_for(20s), std::future_status::ready);
  EXPECT_EQ(task.get(), count);
  // The task can finish before the thread has taken the last answer, so this waits up to about 20
  // s for the count to catch up.
  for (int i = 0; i < 20000 && answered.load() < count; ++i) std::this_thread::sleep_for(1ms);
  // The thread's last send follows its seeing to_thread closed, so to_tasks is closed first.
  to_tasks.close();
  to_thread.close();
  plain.join();
  EXPECT_EQ(answered.load(), count);
}

TEST(Channel, ABlockedThreadSenderLearnsOfClose) {
  runtime::Channel<int> channel(1);
  ASSERT_TRUE(channel.try_send(1));
  std::promise<bool> result;
  std::thread sender([channel, &result]() mutable { result.set_value(channel.send_blocking(2)); });
  // Gives the sender time to block. Should it come later still, it finds a closed channel and
  // reports false as well.
  std::this_thread::sleep_for(10ms);
  channel.close();
  auto future = result.get_future();
  ASSERT_EQ(future.wait_for(5s), std::future_status::ready);
  EXPECT_FALSE(future.get());
  sender.join();
  // Only the 1 sent before the close is there; the refused 2 never entered the buffer.
  EXPECT_EQ(channel.receive_blocking_for(1s).value(), 1) << "buffered values still come out after close";
}

// On one io_context driven by this thread, so that "not woken yet" is a state, not a timing.
TEST(Channel, AWaitingSenderResumesOnlyOnceTheBufferFallsToItsLevel) {
  // poll() runs the handlers that are ready and returns without blocking. After each call the
  // coroutine has gone as far as it can, so no sleeps are needed.
  asio::io_context io;
  // Keeps poll() running handlers after the first sender has finished.
  auto work = asio::make_work_guard(io);
  // The channel holds 4 values, and a waiting sender is woken when no more than 1 is left.
  runtime::Channel<int> channel(4, 1);
  for (int i = 0; i < 4; ++i) ASSERT_TRUE(channel.try_send(i));
  std::optional<bool> sent;
  // co_spawn gets the lambda itself and keeps it with the coroutine, so the captured references
  // stay usable after this statement.
  asio::co_spawn(io, [&]() -> asio::awaitable<void> { sent = co_await channel.send(4); }, asio::detached);
  io.poll();
  ASSERT_FALSE(sent);
  // Taking 0 and 1 leaves 3 and then 2 values, both above the level of 1.
  for (int expected = 0; expected < 2; ++expected) {
    EXPECT_EQ(channel.try_receive(), expected);
    io.poll();
    EXPECT_FALSE(sent) << "woken with " << channel.size() << " values left";
  }
  // Taking 2 leaves one value, which is the level, so the sender wakes and its 4 goes in behind
  // the 3.
  EXPECT_EQ(channel.try_receive(), 2);
  io.poll();
  ASSERT_TRUE(sent);
  EXPECT_TRUE(*sent);
  EXPECT_EQ(channel.try_receive(), 3);
  EXPECT_EQ(channel.try_receive(), 4);

  // Without a level, any receive from a full channel wakes the sender.
  runtime::Channel<int> plain(2);
  ASSERT_TRUE(plain.try_send(0));
  ASSERT_TRUE(plain.try_send(1));
  std::optional<bool> plain_sent;
  asio::co_spawn(io, [&]() -> asio::awaitable<void> { plain_sent = co_await plain.send(2); }, asio::detached);
  io.poll();
  ASSERT_FALSE(plain_sent);
  // One value is left in a channel for 2, and this single receive is already enough.
  EXPECT_EQ(plain.try_receive(), 0);
  io.poll();
  EXPECT_TRUE(plain_sent);
}

TEST(Watch, WaitersOnOtherThreadsEndOnTheNewestValue) {
  auto rt = start_runtime(4);
  runtime::Watch<int> watch(0);
  constexpr int last = 500;
  auto follower = [](runtime::Watch<int>::Receiver rx) -> asio::awaitable<int> {
    int previous = rx.borrow();
    // A follower may skip versions when several are sent between two waits. It must never see an
    // older value, and it must reach the last one before changed() reports the close.
    while (co_await rx.changed()) {
      const int now = rx.borrow();
      if (now < previous) throw std::logic_error("went backwards");
      previous = now;
    }
    co_return previous;
  };
  std::vector<std::future<int>> followers;
  for (int i = 0; i < 6; ++i) {
    // subscribe() runs here, before the sender thread exists, so each follower counts all 500
    // sends as new even if its coroutine starts late.
    followers.push_back(asio::co_spawn(rt->executor(), follower(watch.subscribe()), asio::use_future));
  }
  std::thread sender([watch]() mutable {
    for (int i = 1; i <= last; ++i) watch.send_replace(i);
    watch.close();
  });
  sender.join();
  for (auto& f : followers) {
    ASSERT_EQ(f.wait_for(5s), std::future_status::ready);
    EXPECT_EQ(f.get(), last);
  }
  // The version starts at 0 and goes up by one with each send; closing does not add to it.
  EXPECT_EQ(watch.version(), static_cast<std::uint64_t>(last));
}

TEST(Watch, ReceiverSeesEachNewVersionOnceAndTheLastValueBeforeClose) {
  auto rt = start_runtime(2);
  runtime::Watch<std::string> watch("initial");
  auto rx = watch.subscribe();
  // A new receiver counts the value present at subscription as seen.
  EXPECT_FALSE(rx.has_changed());
  EXPECT_EQ(watch.send_replace("one"), "initial");
  watch.send_modify([](std::string& s) { s += "+"; });
  EXPECT_TRUE(rx.has_changed());
  // Two updates came since the last look, yet one changed() covers both and leaves nothing new.
  EXPECT_TRUE(run_on(rt->executor(), rx.changed()));
  EXPECT_FALSE(rx.has_changed());
  // The value is "one" with a "+" added, hence 4 characters.
  EXPECT_EQ(rx.with([](const std::string& s) { return s.size(); }), 4u);
  watch.send_replace("two");
  watch.close();
  EXPECT_TRUE(run_on(rt->executor(), rx.changed())) << "a value sent before close is still delivered";
  EXPECT_EQ(rx.borrow(), "two");
  // The last value has been seen by now, so only the close is left to report.
  EXPECT_FALSE(run_on(rt->executor(), rx.changed()));
  // Subscribing after the close still gives access to the last value, but there is no change left
  // to wait for.
  auto late = watch.subscribe();
  EXPECT_EQ(late.borrow_and_mark(), "two");
  EXPECT_FALSE(run_on(rt->executor(), late.changed()));
}

TEST(Watch, CloseWakesAWaitingReceiver) {
  auto rt = start_runtime(2);
  runtime::Watch<int> watch(1);
  auto rx = watch.subscribe();
  auto waiting = asio::co_spawn(rt->executor(), rx.changed(), asio::use_future);
  std::this_thread::sleep_for(10ms);
  EXPECT_EQ(waiting.wait_for(0ms), std::future_status::timeout);
  watch.close();
  ASSERT_EQ(waiting.wait_for(2s), std::future_status::ready);
  EXPECT_FALSE(waiting.get());
}

TEST(Notify, StoresOnePermitThatDoesNotAccumulate) {
  auto rt = start_runtime(2);
  runtime::Notify notify;
  notify.notify_one();
  notify.notify_one();
  run_on(rt->executor(), notify.notified());  // the stored permit
  runtime::CancellationToken token;
  // Racing against a token gives the test a way to end a wait that no notification will complete.
  auto second = asio::co_spawn(rt->executor(), runtime::race(token, notify.notified()), asio::use_future);
  std::this_thread::sleep_for(20ms);
  EXPECT_EQ(second.wait_for(0ms), std::future_status::timeout) << "two notifications left one permit only";
  token.cancel();
  ASSERT_EQ(second.wait_for(2s), std::future_status::ready);
  EXPECT_FALSE(second.get());
  // The cancelled wait took nothing: the next notification is still a stored permit.
  notify.notify_one();
  run_on(rt->executor(), notify.notified());
}

TEST(Notify, WakesAWaiterFromAPlainThread) {
  auto rt = start_runtime(2);
  runtime::Notify notify;
  std::vector<std::future<void>> waiters;
  for (int i = 0; i < 3; ++i) waiters.push_back(asio::co_spawn(rt->executor(), notify.notified(), asio::use_future));
  std::this_thread::sleep_for(20ms);
  std::thread([notify] { notify.notify_one(); }).join();
  auto count_woken = [&] {
    int woken = 0;
    // Polls each future without consuming it, so it can be called repeatedly; each ready one adds
    // 1.
    for (auto& w : waiters) woken += w.wait_for(0ms) == std::future_status::ready;
    return woken;
  };
  // Waits up to about 2 s for the first waiter to wake.
  for (int i = 0; i < 400 && count_woken() == 0; ++i) std::this_thread::sleep_for(5ms);
  // A second waiter woken by mistake gets time to show up before the count.
  std::this_thread::sleep_for(20ms);
  EXPECT_EQ(count_woken(), 1);
  // Releases the two that still wait.
  notify.notify_waiters();
  for (auto& w : waiters) EXPECT_EQ(w.wait_for(2s), std::future_status::ready);
}

}  // namespace sync_test

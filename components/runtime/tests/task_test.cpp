/*
 * Checks the handle that spawn returns: aborting, joining from a thread or a coroutine, and what
 * becomes of a task's exception. A task starts on the runtime while the test keeps the handle, and
 * the outcome comes back through join or, when nobody joins, through the log. An empty optional,
 * or false for a void task, stands for an abort, a timeout or a value already taken, so the tests
 * use is_finished() to tell some of these apart.
 */
#include "test_support.hpp"

#include "logging/log.hpp"

#include <algorithm>
#include <atomic>
#include <mutex>
#include <string>
#include <latch>
#include <thread>
#include <vector>

namespace task_test {

using namespace runtime_test;

// Takes the Notify by value, so the coroutine's frame holds its own copy while it is suspended.
asio::awaitable<int> value_after(runtime::Notify notify, int value) {
  co_await notify.notified();
  co_return value;
}

TEST(TaskHandle, AbortEndsATaskBlockedInAWait) {
  auto rt = start_runtime();
  // The body is a factory because an awaitable can be awaited only once and is moved into spawn.
  struct Case {
    const char* what;
    std::function<asio::awaitable<int>()> body;
  };
  runtime::Notify never;
  runtime::Channel<int> empty(1);
  // The coroutine lambdas below get their data as parameters, which are kept in the coroutine's
  // frame. Captures would be gone as soon as the temporary lambda is destroyed, before the
  // coroutine first runs.
  const Case cases[] = {
      {"timer", [] { return [](asio::awaitable<void> w) -> asio::awaitable<int> { co_await std::move(w); co_return 1; }(sleep_for(10s)); }},
      {"notify", [never] { return value_after(never, 2); }},
      {"race", [] {
         return [](runtime::CancellationToken token) -> asio::awaitable<int> {
           co_return (co_await runtime::race(token, sleep_for(10s))) ? 1 : 0;
         }(runtime::CancellationToken());
       }},
      {"channel", [empty]() mutable {
         return [](runtime::Channel<int> ch) -> asio::awaitable<int> { co_return (co_await ch.receive()).value_or(-1); }(empty);
       }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    auto task = runtime::spawn(rt->executor(), c.body());
    // Lets the task reach its wait, so that the abort hits a suspended operation.
    std::this_thread::sleep_for(10ms);
    EXPECT_FALSE(task.is_finished());
    const auto begin = std::chrono::steady_clock::now();
    std::thread([&task] { task.abort(); }).join();
    EXPECT_EQ(task.join_for(2s), std::nullopt);
    EXPECT_TRUE(task.is_finished());
    EXPECT_LT(std::chrono::steady_clock::now() - begin, 1s);
  }
}

TEST(TaskHandle, JoinForTimesOutThenSucceeds) {
  auto rt = start_runtime();
  runtime::Notify go;
  auto task = runtime::spawn(rt->executor(), value_after(go, 5));
  const auto begin = std::chrono::steady_clock::now();
  // A timeout leaves the task running and the handle usable, as the second join shows.
  EXPECT_EQ(task.join_for(50ms), std::nullopt);
  EXPECT_GE(std::chrono::steady_clock::now() - begin, 50ms);
  EXPECT_FALSE(task.is_finished());
  go.notify_one();
  EXPECT_EQ(task.join_for(2s), 5);
  EXPECT_EQ(task.join_for(0ms), std::nullopt) << "the value is handed over once";
}

TEST(TaskHandle, JoinFromACoroutineAndVoidTasks) {
  auto rt = start_runtime();
  auto worker = runtime::spawn(rt->executor(), []() -> asio::awaitable<int> {
    co_await sleep_for(5ms);
    co_return 9;
  }());
  auto joiner = [](runtime::TaskHandle<int> handle) -> asio::awaitable<std::optional<int>> {
    co_return co_await handle.join();
  };
  // The handle is moved into the joining coroutine, which owns it for the length of the wait.
  EXPECT_EQ(run_on(rt->executor(), joiner(std::move(worker))), 9);

  std::atomic<bool> ran{false};
  // The flag is passed by reference and must outlive the task; the join below makes sure the task
  // has ended.
  auto quiet = runtime::spawn(rt->executor(), [](std::atomic<bool>& flag) -> asio::awaitable<void> {
    co_await sleep_for(1ms);
    flag = true;
  }(ran));
  EXPECT_TRUE(quiet.join_for(2s));
  EXPECT_TRUE(ran.load());

  auto stuck = runtime::spawn(rt->executor(), sleep_for(10s));
  stuck.abort();
  EXPECT_FALSE(stuck.join_for(2s)) << "an aborted void task reports false";
}

TEST(TaskHandle, ExceptionFromTheTaskReachesTheJoiner) {
  auto rt = start_runtime();
  auto task = runtime::spawn(rt->executor(), []() -> asio::awaitable<int> {
    co_await sleep_for(1ms);
    throw std::runtime_error("task failed");
  }());
  EXPECT_THROW(task.join_for(2s), std::runtime_error);
}

// Collects log messages for the test. Workers write while the test thread reads, so both methods
// take the lock, and messages() returns a copy that can be searched without it.
class CapturingSink : public logging::Sink {
 public:
  void write(const logging::Record& record) override {
    std::lock_guard lock(mutex_);
    // Builds a string of its own, so nothing here depends on the record after write() returns.
    messages_.emplace_back(record.message);
  }
  std::vector<std::string> messages() {
    std::lock_guard lock(mutex_);
    return messages_;
  }

 private:
  std::mutex mutex_;
  std::vector<std::string> messages_;
};

TEST(TaskHandle, ExceptionOfAnUnjoinedTaskIsLogged) {
  auto rt = start_runtime();
  auto sink = std::make_shared<CapturingSink>();
  logging::add_sink(sink);
  auto failing = [](std::chrono::milliseconds delay) -> asio::awaitable<void> {
    co_await sleep_for(delay);
    throw std::runtime_error("lost");
  };
  {
    // Dropped after it failed.
    auto task = runtime::spawn(rt->executor(), failing(0ms));
    while (!task.is_finished()) std::this_thread::sleep_for(1ms);
  }
  // Detached before it failed.
  runtime::spawn(rt->executor(), failing(5ms)).detach();
  const std::string text = "a detached task ended with an exception";
  // The log entries are written on the workers, so this polls for up to about 1 s. Two are
  // expected: one from the dropped handle and one from the detached task.
  for (int i = 0; i < 200; ++i) {
    const auto messages = sink->messages();
    if (std::count(messages.begin(), messages.end(), text) == 2) break;
    std::this_thread::sleep_for(5ms);
  }
  const auto messages = sink->messages();
  EXPECT_EQ(std::count(messages.begin(), messages.end(), text), 2);
  // Undoes add_sink, so that later tests do not write to this sink.
  logging::remove_sink(sink);
}

TEST(TaskHandle, ConcurrentAbortsAndDetachedTasksAreSafe) {
  auto rt = start_runtime();
  runtime::Notify never;
  std::vector<runtime::TaskHandle<int>> tasks;
  for (int i = 0; i < 20; ++i) tasks.push_back(runtime::spawn(rt->executor(), value_after(never, i)));
  // Only the four aborting threads meet here; the test thread just joins them.
  std::latch go(4);
  std::vector<std::thread> aborters;
  for (int t = 0; t < 4; ++t) {
    aborters.emplace_back([&] {
      go.arrive_and_wait();
      // Every thread aborts every task, so each of the 20 gets four aborts, some of them possibly
      // after it has ended.
      for (auto& task : tasks) task.abort();
    });
  }
  for (auto& a : aborters) a.join();
  for (auto& task : tasks) EXPECT_EQ(task.join_for(2s), std::nullopt);

  // A detached task keeps running to its end.
  runtime::Notify done;
  runtime::spawn(rt->executor(), [](runtime::Notify n) -> asio::awaitable<void> {
    co_await sleep_for(1ms);
    // If this comes before the wait below, the permit is stored and that wait ends at once.
    n.notify_one();
  }(done)).detach();
  run_on(rt->executor(), done.notified());
}

}  // namespace task_test

/*
 * Checks the runtime's worker threads, its pool for blocking jobs and the shutdown of both. Tasks
 * go to the executor and blocking jobs to the pool, and promises carry results and progress back
 * to the test thread. Several tests hold a job on a shared future so that it is known to be
 * running, or stuck, at the moment of a cancel or a shutdown. That job must have reported its
 * start first, because a job still in the queue is treated differently.
 */
#include "test_support.hpp"

#include "logging/log.hpp"

#include <asio/post.hpp>
#include <asio/strand.hpp>

#include <atomic>
#include <mutex>
#include <set>
#include <thread>

namespace runtime_test {

using namespace runtime_test;

TEST(Runtime, WorkerAndBlockingThreadsCarryTheRuntimeName) {
  auto rt = start_runtime(3, 2);
  EXPECT_EQ(rt->worker_count(), 3u);
  std::mutex mutex;
  std::set<std::string> names;
  std::set<std::thread::id> ids;
  std::atomic<int> left{64};
  std::promise<void> all_done;
  for (int i = 0; i < 64; ++i) {
    asio::post(rt->executor(), [&] {
      {
        std::lock_guard lock(mutex);
        names.insert(logging::thread_name());
        ids.insert(std::this_thread::get_id());
      }
      // Keeps this worker busy for a moment, so that the other workers get a share of the 64
      // tasks.
      std::this_thread::sleep_for(1ms);
      // The task that brings left from 1 to 0 sets the promise. By then all 64 have made their
      // inserts, so the sets can be read below without the lock.
      if (--left == 0) all_done.set_value();
    });
  }
  ASSERT_EQ(all_done.get_future().wait_for(5s), std::future_status::ready);
  EXPECT_EQ(names, std::set<std::string>{"velmarquin-runtime"});
  EXPECT_EQ(ids.size(), 3u) << "tasks spread over the workers, each started when first used";
  EXPECT_EQ(ids.count(std::this_thread::get_id()), 0u);

  std::promise<std::string> blocking_name;
  rt->blocking_pool().post([&] { blocking_name.set_value(logging::thread_name()); });
  EXPECT_EQ(blocking_name.get_future().get(), "velmarquin-runtime");
}

TEST(Runtime, DefaultsToOneWorkerPerLogicalProcessor) {
  auto started = runtime::Runtime::start();
  ASSERT_TRUE(started.has_value());
  // hardware_concurrency() may return 0 when the count is unknown, hence the minimum of 1.
  EXPECT_EQ((*started)->worker_count(), std::max(1u, std::thread::hardware_concurrency()));
  EXPECT_EQ((*started)->blocking_pool().thread_limit(), 512u);
}

TEST(Runtime, SpawnBlockingRunsElsewhereAndResumesOnTheCallersExecutor) {
  auto rt = start_runtime();
  auto strand = asio::make_strand(rt->executor());
  // The pool is taken by reference and must outlive the coroutine; here rt holds it until the test
  // ends.
  auto body = [](runtime::BlockingPool& pool, asio::strand<asio::any_io_executor> s) -> asio::awaitable<bool> {
    const auto caller = std::this_thread::get_id();
    const auto job_thread = co_await runtime::spawn_blocking(pool, [] { return std::this_thread::get_id(); });
    // Asks the strand instead of comparing thread ids, because a strand may resume on a different
    // worker without leaving the strand.
    const bool back_on_strand = s.running_in_this_thread();
    const bool ran_elsewhere = job_thread != caller;
    co_await runtime::spawn_blocking(pool, [] {});
    bool rethrown = false;
    try {
      co_await runtime::spawn_blocking(pool, []() -> int { throw std::runtime_error("job failed"); });
    } catch (const std::runtime_error&) {
      // The exception must arrive on the strand too, not on the pool thread that threw it.
      rethrown = s.running_in_this_thread();
    }
    co_return back_on_strand && ran_elsewhere && rethrown;
  };
  EXPECT_TRUE(run_on(strand, body(rt->blocking_pool(), strand)));
}

TEST(Runtime, CancelledWaitForABlockingJobEndsAtOnce) {
  auto rt = start_runtime(2, 1);
  std::promise<void> release;
  // A shared future can be copied into the job, which then waits on its own copy.
  auto released = release.get_future().share();
  std::atomic<bool> job_ended{false};
  std::promise<void> start;
  auto started = start.get_future();
  runtime::CancellationToken token;
  auto racing = asio::co_spawn(rt->executor(),
                               runtime::race(token, runtime::spawn_blocking(rt->blocking_pool(),
                                                                            [released, &job_ended, &start] {
                                               start.set_value();
                                               released.wait();
                                               job_ended = true;
                                               return 1;
                                             })),
                               asio::use_future);
  // Cancelled before the race has begun, the job would never be posted: cancel a running one.
  ASSERT_EQ(started.wait_for(5s), std::future_status::ready);
  token.cancel();
  ASSERT_EQ(racing.wait_for(1s), std::future_status::ready);
  EXPECT_EQ(racing.get(), std::nullopt);
  // The race has returned while the job still waits for release, so cancelling gave up the wait
  // and not the job.
  EXPECT_FALSE(job_ended.load()) << "the job itself runs on";
  release.set_value();
  // The pool is free again once the job has ended.
  EXPECT_EQ(run_on(rt->executor(), runtime::spawn_blocking(rt->blocking_pool(), [] { return 2; })), 2);
  // The pool has one thread, so the job that returned 2 could start only after the first had set
  // job_ended.
  EXPECT_TRUE(job_ended.load());
}

TEST(Runtime, ShutdownWithAStuckBlockingJobGivesUpAfterTheGrace) {
  auto rt = start_runtime(2, 1);
  std::promise<void> release;
  auto released = release.get_future().share();
  std::promise<void> started;
  std::promise<void> finished;
  // The job refers to started and finished, which are locals of this test. The wait at the end
  // therefore also keeps them alive until the job has reported.
  rt->blocking_pool().post([&, released] {
    started.set_value();
    released.wait();
    finished.set_value();
  });
  // Makes sure the job is running and not just queued, since shutdown drops queued jobs.
  started.get_future().wait();
  const auto begin = std::chrono::steady_clock::now();
  EXPECT_FALSE(rt->shutdown(150ms));
  const auto took = std::chrono::steady_clock::now() - begin;
  // At least 150 ms shows that the whole grace was spent waiting; less than 1 s shows that the
  // stuck job did not hold shutdown up.
  EXPECT_GE(took, 150ms);
  EXPECT_LT(took, 1s);
  EXPECT_TRUE(rt->shutdown(150ms)) << "a second shutdown has nothing left to do";
  rt.reset();
  // The detached thread still finishes its job once released.
  release.set_value();
  EXPECT_EQ(finished.get_future().wait_for(2s), std::future_status::ready);
}

TEST(Runtime, ShutdownDestroysTasksThatStillWait) {
  std::weak_ptr<int> witness;
  {
    auto rt = start_runtime(2);
    auto alive = std::make_shared<int>(1);
    witness = alive;
    runtime::Notify never;
    runtime::Watch<int> quiet(0);
    // The parameters live in the coroutine's frame, so hold lasts exactly as long as the frame
    // does.
    auto waiter = [](std::shared_ptr<int> hold, runtime::Notify n, runtime::Watch<int>::Receiver rx) -> asio::awaitable<void> {
      co_await n.notified();
      co_await rx.changed();
      (void)hold;
    };
    // Moving alive in leaves the frame with the only strong reference, so witness expires when the
    // coroutine is destroyed.
    runtime::spawn(rt->executor(), waiter(std::move(alive), never, quiet.subscribe())).detach();
    std::this_thread::sleep_for(10ms);
    EXPECT_TRUE(rt->shutdown(1s));
    EXPECT_FALSE(witness.expired()) << "stopping alone does not destroy pending tasks";
  }
  EXPECT_TRUE(witness.expired()) << "the parked coroutine went with the io_context";
}

TEST(Runtime, AnExceptionEscapingATaskDoesNotStopTheWorker) {
  auto rt = start_runtime(1);
  // With a single worker, the answer below can come only if that worker survived this exception.
  asio::post(rt->executor(), [] { throw std::runtime_error("escaped"); });
  auto answer = []() -> asio::awaitable<int> { co_return 3; };
  EXPECT_EQ(run_on(rt->executor(), answer()), 3);
}

TEST(BlockingPool, DropsQueuedJobsOnShutdown) {
  runtime::BlockingPool pool(1, "pool-test");
  std::promise<void> release;
  auto released = release.get_future().share();
  std::promise<void> started;
  std::atomic<bool> second_ran{false};
  pool.post([&, released] {
    started.set_value();
    released.wait();
  });
  // The only thread is held by the first job or about to take it, so this one stays queued.
  pool.post([&] { second_ran = true; });
  started.get_future().wait();
  // shutdown() blocks this thread, so another one has to release the job. The 20 ms let shutdown
  // begin first; otherwise the freed thread could still take the second job.
  std::thread releaser([&] {
    std::this_thread::sleep_for(20ms);
    release.set_value();
  });
  EXPECT_TRUE(pool.shutdown(2s));
  releaser.join();
  EXPECT_FALSE(second_ran.load());
  // A job posted after shutdown is not run either.
  pool.post([&] { second_ran = true; });
  EXPECT_FALSE(second_ran.load());
}

// Threads start only while every started one is busy, and never beyond the limit; an idle one
// takes the next job.
TEST(BlockingPool, StartsThreadsAsJobsNeedThemUpToItsLimit) {
  runtime::BlockingPool pool(3, "pool-test");
  std::mutex mutex;
  std::set<std::thread::id> threads;
  auto record = [&] {
    std::lock_guard lock(mutex);
    threads.insert(std::this_thread::get_id());
  };
  for (int i = 0; i < 3; ++i) {
    std::promise<void> done;
    pool.post([&] {
      record();
      done.set_value();
    });
    // Each round waits for its job before posting the next, so there is never more than one job at
    // a time.
    done.get_future().wait();
    std::this_thread::sleep_for(5ms);  // the thread is idle again
  }
  EXPECT_EQ(threads.size(), 1u) << "one job at a time needs one thread";

  std::promise<void> release;
  auto released = release.get_future().share();
  std::atomic<int> running{0};
  std::atomic<int> peak{0};
  std::atomic<int> finished{0};
  for (int i = 0; i < 6; ++i) {
    pool.post([&, released] {
      record();
      const int now = ++running;
      // Raises peak to now unless it is already as high. A failed exchange reloads seen: with peak
      // at 1, a job with now 3 stores 3, and one with now 2 that then fails sees 3 and stops.
      for (int seen = peak.load(); now > seen && !peak.compare_exchange_weak(seen, now);) {
      }
      released.wait();
      --running;
      ++finished;
    });
  }
  // Gives three jobs time to start and block together while the other three stay queued. After the
  // release the shared future stays ready, so the later jobs pass straight through.
  std::this_thread::sleep_for(50ms);
  release.set_value();
  // Polls for up to about 2 s, since the pool itself offers no wait here for a set of jobs.
  for (int i = 0; i < 200 && finished.load() < 6; ++i) std::this_thread::sleep_for(10ms);
  EXPECT_EQ(finished.load(), 6);
  EXPECT_EQ(peak.load(), 3);
  EXPECT_EQ(threads.size(), 3u);
}

}  // namespace runtime_test

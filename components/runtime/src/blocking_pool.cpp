/*
 * Runs blocking jobs on threads that are started on demand. post() queues a job, then starts a
 * thread or notifies an idle one, and run_jobs() takes jobs in order until `stopping` is set.
 * Shutdown has two steps: begin_shutdown() discards what is queued, then finish_shutdown() waits
 * for running jobs up to a deadline. The threads co-own Shared, so one that is still busy after
 * the deadline can outlive the pool.
 */
#include "runtime/blocking_pool.hpp"

#include "logging/log.hpp"
#include "thread_group.hpp"

#include <algorithm>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <string>
#include <system_error>

namespace runtime {

struct BlockingPool::Shared {
  std::mutex mutex;
  std::condition_variable cv;
  std::deque<std::move_only_function<void()>> jobs;
  bool stopping = false;
  bool finished = false;
  std::size_t limit = 0;
  std::size_t started = 0;
  std::size_t idle = 0;
  std::string thread_name;
  // A thread left running after shutdown holds Shared and, through it, this object; Runtime passes
  // its contexts here.
  std::shared_ptr<void> keep_alive;
  detail::ThreadGroup threads;  // grown under `mutex`, joined once `stopping` is set
};

namespace {

void run_jobs(const std::shared_ptr<BlockingPool::Shared>& shared) {
  std::unique_lock lock(shared->mutex);
  for (;;) {
    ++shared->idle;
    shared->cv.wait(lock, [&] { return shared->stopping || !shared->jobs.empty(); });
    --shared->idle;
    // Tested before the queue is touched, so no further job starts once shutdown has begun.
    if (shared->stopping) return;
    auto job = std::move(shared->jobs.front());
    shared->jobs.pop_front();
    lock.unlock();
    // An exception leaving a thread's function would end the process; caught here, it costs one
    // job and the thread carries on.
    try {
      job();
    } catch (const std::exception& e) {
      logging::error("runtime::blocking_pool", "a blocking job ended with an exception", {{"error", e.what()}});
    } catch (...) {
      logging::error("runtime::blocking_pool", "a blocking job ended with an exception", {{"error", "unknown"}});
    }
    // The job's captures go before the next wait, outside the lock.
    job = nullptr;
    lock.lock();
  }
}

}  // namespace

BlockingPool::BlockingPool(std::size_t threads, std::string thread_name, std::shared_ptr<void> keep_alive)
    : shared_(std::make_shared<Shared>()) {
  shared_->keep_alive = std::move(keep_alive);
  shared_->limit = std::max<std::size_t>(threads, 1);
  shared_->thread_name = std::move(thread_name);
}

BlockingPool::~BlockingPool() { shutdown(default_shutdown_grace); }

void BlockingPool::post(std::move_only_function<void()> job) {
  {
    std::lock_guard lock(shared_->mutex);
    if (!shared_->stopping) {
      // A job counts as queued until a thread takes it, and that thread as idle until then. With 2
      // idle threads and a limit of 4, two quick posts each notify; the third makes 3 > 2 and
      // starts a thread.
      shared_->jobs.push_back(std::move(job));
      // More jobs queued than idle threads to take them: one more thread, up to the limit;
      // beyond it the job waits its turn.
      if (shared_->jobs.size() > shared_->idle && shared_->started < shared_->limit) {
        try {
          // No notify is needed: the new thread tests the queue before it sleeps.
          shared_->threads.spawn(shared_->thread_name, [shared = shared_] { run_jobs(shared); });
          ++shared_->started;
        } catch (const std::system_error& e) {
          logging::warn("runtime::blocking_pool", "a blocking thread could not start", {{"error", e.what()}});
        }
      } else {
        shared_->cv.notify_one();
      }
      return;
    }
  }
  logging::debug("runtime::blocking_pool", "a blocking job was dropped: the pool is shutting down");
}

void BlockingPool::begin_shutdown() {
  std::deque<std::move_only_function<void()>> dropped;
  {
    std::lock_guard lock(shared_->mutex);
    shared_->stopping = true;
    dropped.swap(shared_->jobs);
  }
  shared_->cv.notify_all();
  // Destroyed here, outside the lock: a job may own a coroutine whose frame goes with it.
  dropped.clear();
}

bool BlockingPool::finish_shutdown(std::chrono::steady_clock::time_point deadline) {
  {
    std::lock_guard lock(shared_->mutex);
    if (shared_->finished) return true;
    // Set before joining, so the destructor's call after an explicit shutdown() returns at once.
    // The lock is released first because exiting threads need it.
    shared_->finished = true;
  }
  return shared_->threads.join_until(deadline);
}

bool BlockingPool::shutdown(std::chrono::milliseconds grace) {
  const auto deadline = std::chrono::steady_clock::now() + grace;
  begin_shutdown();
  return finish_shutdown(deadline);
}

std::size_t BlockingPool::thread_limit() const { return shared_->limit; }

}  // namespace runtime

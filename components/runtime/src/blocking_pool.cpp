#include "runtime/blocking_pool.hpp"

#include "logging/log.hpp"
#include "thread_group.hpp"

#include <algorithm>
#include <condition_variable>
#include <deque>
#include <mutex>

namespace runtime {

struct BlockingPool::Shared {
  std::mutex mutex;
  std::condition_variable cv;
  std::deque<std::move_only_function<void()>> jobs;
  bool stopping = false;
  bool finished = false;
  std::size_t count = 0;
  std::shared_ptr<void> keep_alive;
  detail::ThreadGroup threads;  // used by the owner only
};

BlockingPool::BlockingPool(std::size_t threads, std::string thread_name, std::shared_ptr<void> keep_alive)
    : shared_(std::make_shared<Shared>()) {
  shared_->keep_alive = std::move(keep_alive);
  const std::size_t count = std::max<std::size_t>(threads, 1);
  shared_->count = count;
  try {
    for (std::size_t i = 0; i < count; ++i) {
      shared_->threads.spawn(thread_name, [shared = shared_] {
        for (;;) {
          std::move_only_function<void()> job;
          {
            std::unique_lock lock(shared->mutex);
            shared->cv.wait(lock, [&] { return shared->stopping || !shared->jobs.empty(); });
            if (shared->stopping) return;
            job = std::move(shared->jobs.front());
            shared->jobs.pop_front();
          }
          try {
            job();
          } catch (const std::exception& e) {
            logging::error("runtime::blocking_pool", "a blocking job ended with an exception", {{"error", e.what()}});
          } catch (...) {
            logging::error("runtime::blocking_pool", "a blocking job ended with an exception", {{"error", "unknown"}});
          }
        }
      });
    }
  } catch (...) {
    begin_shutdown();
    finish_shutdown(std::chrono::steady_clock::now() + default_shutdown_grace);
    throw;
  }
}

BlockingPool::~BlockingPool() { shutdown(default_shutdown_grace); }

void BlockingPool::post(std::move_only_function<void()> job) {
  {
    std::lock_guard lock(shared_->mutex);
    if (!shared_->stopping) {
      shared_->jobs.push_back(std::move(job));
      shared_->cv.notify_one();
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
    shared_->finished = true;
  }
  return shared_->threads.join_until(deadline);
}

bool BlockingPool::shutdown(std::chrono::milliseconds grace) {
  const auto deadline = std::chrono::steady_clock::now() + grace;
  begin_shutdown();
  return finish_shutdown(deadline);
}

std::size_t BlockingPool::thread_count() const { return shared_->count; }

}  // namespace runtime

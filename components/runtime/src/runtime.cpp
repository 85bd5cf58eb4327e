#include "runtime/runtime.hpp"

#include "logging/log.hpp"
#include "thread_group.hpp"

#include <asio/executor_work_guard.hpp>

#include <algorithm>
#include <atomic>
#include <exception>
#include <mutex>
#include <optional>
#include <string>
#include <system_error>
#include <thread>
#include <vector>

namespace runtime {

// One io_context per worker, each run by its own thread: a task's handlers, timers and socket
// readiness then stay on one thread, and a completion never has to wake another worker to take
// over the reactor (with one shared io_context every arrival of bytes woke an idle worker).
struct Contexts {
  std::vector<std::unique_ptr<asio::io_context>> all;
};

struct Runtime::Impl {
  // Shared with the workers and the blocking threads: one of them may still be finishing a
  // handler when the Runtime is gone.
  std::shared_ptr<Contexts> contexts;
  std::vector<asio::executor_work_guard<asio::io_context::executor_type>> work;
  std::atomic<std::size_t> next{0};
  std::string thread_name;
  // A worker's thread starts the first time a task is placed on its context, so that a program
  // with few tasks does not pay for a thread per processor. The first one starts with the runtime.
  std::unique_ptr<std::atomic<bool>[]> started;
  std::mutex start_mutex;  // guards `workers` and `stopping`
  bool stopping = false;
  detail::ThreadGroup workers;
  std::unique_ptr<BlockingPool> pool;
  std::mutex shutdown_mutex;
  bool shut_down = false;
  std::size_t worker_count = 0;
};

namespace {

void run_worker(const std::shared_ptr<Contexts>& contexts, std::size_t index) {
  asio::io_context& io = *contexts->all[index];
  for (;;) {
    try {
      io.run();
      return;
    } catch (const std::exception& e) {
      logging::error("runtime", "a task ended with an exception", {{"error", e.what()}});
    } catch (...) {
      logging::error("runtime", "a task ended with an exception", {{"error", "unknown"}});
    }
  }
}

}  // namespace

Runtime::Runtime(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}

std::expected<std::unique_ptr<Runtime>, std::string> Runtime::start(RuntimeOptions options) {
  std::size_t workers = options.worker_threads;
  if (workers == 0) workers = std::max(1u, std::thread::hardware_concurrency());

  auto impl = std::make_unique<Impl>();
  impl->worker_count = workers;
  impl->contexts = std::make_shared<Contexts>();
  for (std::size_t i = 0; i < workers; ++i) {
    // A hint of 1: only this worker runs the context, so Asio wakes no other thread for it.
    impl->contexts->all.push_back(std::make_unique<asio::io_context>(1));
    impl->work.push_back(asio::make_work_guard(*impl->contexts->all.back()));
  }
  impl->thread_name = options.thread_name;
  impl->started = std::make_unique<std::atomic<bool>[]>(workers);
  try {
    impl->pool = std::make_unique<BlockingPool>(options.blocking_threads, options.thread_name, impl->contexts);
    impl->workers.spawn(options.thread_name, [contexts = impl->contexts] { run_worker(contexts, 0); });
    impl->started[0].store(true, std::memory_order_release);
  } catch (const std::system_error& e) {
    std::unique_ptr<Runtime> partial(new Runtime(std::move(impl)));
    partial->shutdown(default_shutdown_grace);
    return std::unexpected(std::string(e.what()));
  }
  logging::debug("runtime", "runtime started",
                 {{"workers", workers}, {"blocking_threads", impl->pool->thread_limit()}});
  return std::unique_ptr<Runtime>(new Runtime(std::move(impl)));
}

Runtime::~Runtime() { shutdown(default_shutdown_grace); }

asio::any_io_executor Runtime::executor() {
  const auto& all = impl_->contexts->all;
  std::size_t index = impl_->next.fetch_add(1, std::memory_order_relaxed) % all.size();
  if (!impl_->started[index].load(std::memory_order_acquire) && !start_worker(index)) index = 0;
  return all[index]->get_executor();
}

bool Runtime::start_worker(std::size_t index) {
  std::lock_guard lock(impl_->start_mutex);
  if (impl_->started[index].load(std::memory_order_relaxed)) return true;
  if (impl_->stopping) return false;
  try {
    impl_->workers.spawn(impl_->thread_name, [contexts = impl_->contexts, index] { run_worker(contexts, index); });
  } catch (const std::system_error& e) {
    // The first worker, which always runs, takes the task instead.
    logging::warn("runtime", "a worker thread could not start", {{"error", e.what()}});
    return false;
  }
  impl_->started[index].store(true, std::memory_order_release);
  return true;
}

asio::io_context& Runtime::io_context() { return *impl_->contexts->all.front(); }

BlockingPool& Runtime::blocking_pool() { return *impl_->pool; }

std::size_t Runtime::worker_count() const { return impl_->worker_count; }

bool Runtime::shutdown(std::chrono::milliseconds grace) {
  std::lock_guard lock(impl_->shutdown_mutex);
  if (impl_->shut_down) return true;
  impl_->shut_down = true;
  const auto deadline = std::chrono::steady_clock::now() + grace;
  if (impl_->pool) impl_->pool->begin_shutdown();
  {
    // No worker starts after this; the ones running are joined without the lock, so that a task
    // asking for an executor meanwhile is not held up.
    std::lock_guard start_lock(impl_->start_mutex);
    impl_->stopping = true;
  }
  impl_->work.clear();
  for (auto& io : impl_->contexts->all) io->stop();
  bool ended = impl_->workers.join_until(deadline);
  if (impl_->pool) ended = impl_->pool->finish_shutdown(deadline) && ended;
  if (!ended) {
    logging::warn("runtime", "some runtime threads did not end in time and were left running",
                  {{"grace_ms", grace.count()}});
  }
  return ended;
}

}  // namespace runtime

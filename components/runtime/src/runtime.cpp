#include "runtime/runtime.hpp"

#include "logging/log.hpp"
#include "thread_group.hpp"

#include <asio/executor_work_guard.hpp>

#include <algorithm>
#include <exception>
#include <mutex>
#include <optional>
#include <system_error>
#include <thread>

namespace runtime {

struct Runtime::Impl {
  // Shared with the workers and the blocking threads: one of them may still be finishing a
  // handler when the Runtime is gone.
  std::shared_ptr<asio::io_context> io;
  std::optional<asio::executor_work_guard<asio::io_context::executor_type>> work;
  detail::ThreadGroup workers;
  std::unique_ptr<BlockingPool> pool;
  std::mutex shutdown_mutex;
  bool shut_down = false;
  std::size_t worker_count = 0;
};

namespace {

void run_worker(const std::shared_ptr<asio::io_context>& io) {
  for (;;) {
    try {
      io->run();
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
  impl->io = std::make_shared<asio::io_context>(static_cast<int>(workers));
  impl->work.emplace(impl->io->get_executor());
  try {
    impl->pool = std::make_unique<BlockingPool>(options.blocking_threads, options.thread_name, impl->io);
    for (std::size_t i = 0; i < workers; ++i) {
      impl->workers.spawn(options.thread_name, [io = impl->io] { run_worker(io); });
    }
  } catch (const std::system_error& e) {
    std::unique_ptr<Runtime> partial(new Runtime(std::move(impl)));
    partial->shutdown(default_shutdown_grace);
    return std::unexpected(std::string(e.what()));
  }
  logging::debug("runtime", "runtime started",
                 {{"workers", workers}, {"blocking_threads", impl->pool->thread_count()}});
  return std::unique_ptr<Runtime>(new Runtime(std::move(impl)));
}

Runtime::~Runtime() { shutdown(default_shutdown_grace); }

asio::any_io_executor Runtime::executor() { return impl_->io->get_executor(); }

asio::io_context& Runtime::io_context() { return *impl_->io; }

BlockingPool& Runtime::blocking_pool() { return *impl_->pool; }

std::size_t Runtime::worker_count() const { return impl_->worker_count; }

bool Runtime::shutdown(std::chrono::milliseconds grace) {
  std::lock_guard lock(impl_->shutdown_mutex);
  if (impl_->shut_down) return true;
  impl_->shut_down = true;
  const auto deadline = std::chrono::steady_clock::now() + grace;
  if (impl_->pool) impl_->pool->begin_shutdown();
  impl_->work.reset();
  impl_->io->stop();
  bool ended = impl_->workers.join_until(deadline);
  if (impl_->pool) ended = impl_->pool->finish_shutdown(deadline) && ended;
  if (!ended) {
    logging::warn("runtime", "some runtime threads did not end in time and were left running",
                  {{"grace_ms", grace.count()}});
  }
  return ended;
}

}  // namespace runtime

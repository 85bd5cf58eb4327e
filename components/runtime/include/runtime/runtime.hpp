// The async runtime every engine runs on: named worker threads, each running an io_context of
// its own, plus a pool of named threads for blocking work. Start it once at start-up, hand its executor to
// the engines, and shut it down at exit with a grace period; threads still busy after the grace
// period are left detached so that exit is never held up.
#pragma once

#include "runtime/blocking_pool.hpp"

#include <asio/any_io_executor.hpp>
#include <asio/io_context.hpp>

#include <chrono>
#include <cstddef>
#include <expected>
#include <memory>
#include <string>

namespace runtime {

struct RuntimeOptions {
  std::size_t worker_threads = 0;  // 0: one per logical processor
  std::string thread_name = "velmarquin-runtime";
  // Threads for blocking work start as it arrives, up to this many.
  std::size_t blocking_threads = 512;
};

class Runtime {
 public:
  // Starts the workers and the blocking pool; the error text says why a thread could not start.
  static std::expected<std::unique_ptr<Runtime>, std::string> start(RuntimeOptions options = {});

  ~Runtime();  // shutdown(default_shutdown_grace) unless already shut down
  Runtime(const Runtime&) = delete;
  Runtime& operator=(const Runtime&) = delete;

  // A worker's executor, the workers taken in turn: a task spawned on it stays on that worker,
  // and tasks spawned one after another spread over the workers. A worker's thread starts when
  // its executor is first handed out.
  asio::any_io_executor executor();
  // The first worker's io_context.
  asio::io_context& io_context();
  BlockingPool& blocking_pool();
  std::size_t worker_count() const;

  // Stops the io_contexts and the pool, and waits up to `grace` for every thread. False when some
  // thread was still busy; those are detached. Tasks still pending are destroyed with the
  // io_contexts. Later calls return true.
  bool shutdown(std::chrono::milliseconds grace);

 private:
  struct Impl;
  explicit Runtime(std::unique_ptr<Impl> impl);
  bool start_worker(std::size_t index);
  std::unique_ptr<Impl> impl_;
};

}  // namespace runtime

#include "state/runtime_host.hpp"

#include "runtime/runtime.hpp"

namespace velmarquin::app {

std::expected<std::shared_ptr<runtime::Runtime>, std::string> start_runtime() {
  runtime::RuntimeOptions options;
  options.thread_name = "velmarquin-runtime";
  auto started = runtime::Runtime::start(options);
  if (!started) return std::unexpected(started.error());
  return std::shared_ptr<runtime::Runtime>(std::move(*started));
}

bool shutdown_runtime(runtime::Runtime& runtime, std::chrono::milliseconds grace) { return runtime.shutdown(grace); }

void spawn_blocking(runtime::Runtime& runtime, std::move_only_function<void()> job) {
  runtime.blocking_pool().post(std::move(job));
}

}  // namespace velmarquin::app

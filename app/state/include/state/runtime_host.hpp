// The application's handle on the async runtime, without the runtime's headers, so that UI code
// does not compile Asio.
#pragma once

#include <chrono>
#include <expected>
#include <functional>
#include <memory>
#include <string>

namespace runtime {
class Runtime;
}

namespace velmarquin::app {

// Workers and blocking threads named "velmarquin-runtime", the runtime's default counts.
std::expected<std::shared_ptr<runtime::Runtime>, std::string> start_runtime();

// At most `grace` for the remaining threads; false when some were abandoned.
bool shutdown_runtime(runtime::Runtime& runtime, std::chrono::milliseconds grace);

// A detached job on the blocking pool.
void spawn_blocking(runtime::Runtime& runtime, std::move_only_function<void()> job);

}  // namespace velmarquin::app

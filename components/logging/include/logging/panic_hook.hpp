// The panic hook: uncaught exceptions (std::terminate) and fatal signals are logged at the target
// "velmarquin::panic" with the message, the location and the full name of the thread, before the
// previous handler runs.
#pragma once

#include <source_location>
#include <string_view>

#include "logging/log.hpp"

namespace logging {

inline constexpr std::string_view kPanicTarget = "velmarquin::panic";

// One panic event at error level: message ("panic" when empty), fields location and thread.
void log_panic(std::string_view message, std::string_view location);

// Installs the terminate handler (keeping the one before it, which runs afterwards) and handlers
// for SIGSEGV, SIGBUS, SIGFPE and SIGILL that log and then let the signal kill the process. Only
// the first call installs anything.
void install_panic_hook();

// A broken invariant with its source location: logged as a panic, then abort.
[[noreturn]] void panic_at(std::string_view message, std::source_location where = std::source_location::current());

}  // namespace logging

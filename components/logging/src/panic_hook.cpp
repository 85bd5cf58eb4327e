#include "logging/panic_hook.hpp"

#include <unistd.h>

#include <atomic>
#include <csignal>
#include <cstdlib>
#include <exception>
#include <string>

namespace logging {
namespace {

std::terminate_handler g_previous_terminate = nullptr;  // set once, by install_panic_hook

std::string current_exception_text() {
  auto error = std::current_exception();
  if (!error) return "panic";
  try {
    std::rethrow_exception(error);
  } catch (const std::exception& e) {
    return e.what();
  } catch (const std::string& s) {
    return s;
  } catch (const char* s) {
    return s != nullptr ? std::string(s) : std::string();
  } catch (...) {
    return "panic";
  }
}

[[noreturn]] void on_terminate() {
  log_panic(current_exception_text(), "unknown");
  flush();
  if (g_previous_terminate != nullptr) g_previous_terminate();
  std::abort();
}

const char* signal_name(int sig) {
  switch (sig) {
    case SIGSEGV: return "SIGSEGV";
    case SIGBUS: return "SIGBUS";
    case SIGFPE: return "SIGFPE";
    case SIGILL: return "SIGILL";
    default: return "signal";
  }
}

void on_fatal_signal(int sig) {
  // Logging is not async-signal-safe: should it deadlock (the fault hit inside the logger), the
  // alarm still ends the process instead of leaving it hung.
  ::alarm(2);
  log_panic(std::string("fatal signal ") + signal_name(sig), "unknown");
  flush();
  // SA_RESETHAND restored the default action: the signal now ends the process as it would have.
  ::raise(sig);
}

}  // namespace

void log_panic(std::string_view message, std::string_view location) {
  log(Level::Error, kPanicTarget, message.empty() ? std::string_view("panic") : message,
      {{"location", location}, {"thread", thread_name()}});
}

void install_panic_hook() {
  static std::atomic<bool> installed{false};
  if (installed.exchange(true)) return;
  g_previous_terminate = std::set_terminate(on_terminate);
  struct sigaction action {};
  action.sa_handler = on_fatal_signal;
  action.sa_flags = SA_RESETHAND | SA_NODEFER;
  sigemptyset(&action.sa_mask);
  for (int sig : {SIGSEGV, SIGBUS, SIGFPE, SIGILL}) ::sigaction(sig, &action, nullptr);
}

void panic_at(std::string_view message, std::source_location where) {
  log_panic(message, fmt::format("{}:{}", where.file_name(), where.line()));
  flush();
  std::abort();
}

}  // namespace logging

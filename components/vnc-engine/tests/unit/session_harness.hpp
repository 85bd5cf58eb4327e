// Runs sessions on a small runtime and follows their snapshots from the test thread.
#pragma once

#include "runtime/runtime.hpp"
#include "vnc_engine/session/spawn.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <thread>

namespace vnc_test {

using Snapshot = session_core::SessionSnapshot;
using session_core::SessionPhase;

class SessionHarness {
 public:
  SessionHarness() {
    auto started = runtime::Runtime::start({.worker_threads = 2, .thread_name = "vnc-test", .blocking_threads = 2});
    if (!started) throw std::runtime_error(started.error());
    runtime_ = std::move(*started);
  }
  // The session is cancelled and given time to publish its end before the runtime stops.
  ~SessionHarness() {
    if (handle_) {
      handle_->cancel.cancel();
      wait_end(std::chrono::seconds(5));
    }
    runtime_->shutdown(std::chrono::seconds(5));
  }

  runtime::Runtime& rt() { return *runtime_; }

  vnc_engine::session::VncSessionHandle& start(vnc_engine::session::SessionConfig config) {
    auto spawned = vnc_engine::session::spawn(std::move(config), *runtime_);
    if (!spawned) throw std::runtime_error(spawned.error().message);
    handle_.emplace(std::move(*spawned));
    return *handle_;
  }

  vnc_engine::session::VncSessionHandle& handle() { return *handle_; }

  // Polls the newest snapshot until `pred` holds; the last one seen on time-out.
  std::optional<Snapshot> wait_until(const std::function<bool(const Snapshot&)>& pred,
                                     std::chrono::milliseconds timeout = std::chrono::seconds(20)) {
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    for (;;) {
      Snapshot current = handle_->snapshots.borrow();
      if (pred(current)) return current;
      if (std::chrono::steady_clock::now() > deadline) return std::nullopt;
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
  }

  std::optional<Snapshot> wait_phase(SessionPhase phase, std::chrono::milliseconds timeout = std::chrono::seconds(20)) {
    return wait_until([phase](const Snapshot& s) { return s.phase == phase; }, timeout);
  }

  // Closed or Failed.
  std::optional<Snapshot> wait_end(std::chrono::milliseconds timeout = std::chrono::seconds(20)) {
    return wait_until(
        [](const Snapshot& s) { return s.phase == SessionPhase::Closed || s.phase == SessionPhase::Failed; }, timeout);
  }

  void send(vnc_engine::session::Command command) { ASSERT_TRUE(handle_->commands.try_send(std::move(command))); }

 private:
  std::unique_ptr<runtime::Runtime> runtime_;
  std::optional<vnc_engine::session::VncSessionHandle> handle_;
};

inline vnc_engine::session::SessionConfig config_for(const std::string& endpoint) {
  vnc_engine::session::SessionConfig config;
  config.endpoint = endpoint;
  return config;
}

}  // namespace vnc_test

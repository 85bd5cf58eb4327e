// The protocol library builds some process-wide objects lazily on first use, without a lock (its
// socket and TLS BIO methods). A gate lets the first call through it run alone; once that call
// has returned, calls run side by side.
#pragma once

#include <atomic>
#include <mutex>
#include <utility>

namespace rdp_engine::session {

class FirstUseGate {
 public:
  template <class Call>
  auto pass(Call&& call) {
    if (!used_.load(std::memory_order_acquire)) {
      std::lock_guard lock(mutex_);
      if (!used_.load(std::memory_order_relaxed)) {
        auto result = std::forward<Call>(call)();
        used_.store(true, std::memory_order_release);
        return result;
      }
    }
    return std::forward<Call>(call)();
  }

 private:
  std::mutex mutex_;
  std::atomic<bool> used_{false};
};

}  // namespace rdp_engine::session

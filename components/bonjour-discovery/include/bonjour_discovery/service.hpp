// The discovery service: one "discovery" thread per running back end that polls its source,
// keeps a bounded table of the services it has seen and reports every change to the listener.
#pragma once

#include <atomic>
#include <chrono>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <utility>

#include "bonjour_discovery/source.hpp"

namespace bonjour_discovery::service {

inline constexpr std::size_t kMaxServices = 256;
inline constexpr std::size_t kMaxAddresses = 16;
inline constexpr std::size_t kMaxTxtEntries = 32;
// A poll waits this long while nothing arrives: a stop or a changed setting wakes it.
inline constexpr std::chrono::milliseconds kPollTimeout{std::chrono::minutes(1)};
// The pause after a failed poll, so that a failing source is not polled in a loop.
inline constexpr std::chrono::milliseconds kFailurePause{250};

using ServiceTable = std::map<std::string, DiscoveredService>;

// What one service shares between its handle and its thread.
struct SharedState {
  std::mutex services_mutex;
  ServiceTable services;  // under services_mutex
  std::mutex health_mutex;
  std::optional<std::string> last_error;  // under health_mutex; empty while healthy
  std::atomic<bool> stop_requested{false};
  std::mutex source_mutex;
  DiscoverySource* source = nullptr;  // under source_mutex; set while the thread polls it
};

// The handle of one running service. Destroying it stops the service and waits for its thread.
class DiscoveryService {
 public:
  DiscoveryService(std::shared_ptr<SharedState> state, std::thread thread);
  DiscoveryService(DiscoveryService&&) noexcept = default;
  DiscoveryService& operator=(DiscoveryService&& other) noexcept;
  DiscoveryService(const DiscoveryService&) = delete;
  DiscoveryService& operator=(const DiscoveryService&) = delete;
  ~DiscoveryService();

  const std::shared_ptr<SharedState>& state() const { return state_; }

 private:
  friend void stop(DiscoveryService& service);
  std::shared_ptr<SharedState> state_;
  std::optional<std::thread> thread_;
};

// Starts the thread "discovery" running `run`. A thread that cannot be made is a panic.
DiscoveryService spawn(std::unique_ptr<DiscoverySource> source, std::shared_ptr<DiscoveryListener> listener);

// Sets the stop flag, wakes the source's poll and waits for the thread. A second call returns at
// once.
void stop(DiscoveryService& service);

// Wakes the source's poll, so that it reads its settings again.
void wake(DiscoveryService& service);

// The thread's body; ends on the stop flag or when the source reports `Stopped`, then stops the
// source.
void run(DiscoverySource& source, DiscoveryListener& listener, SharedState& state);

// Applies one event to the table; the change to report, if any.
std::optional<DiscoveryChange> apply_event(ServiceTable& table, const DiscoveryEvent& event,
                                           std::chrono::steady_clock::time_point now);

// The cleaned key (64 characters) and value (255 characters) of one property.
std::pair<std::string, std::string> clean_txt_entry(std::string_view key, std::string_view value);

void mark_healthy(SharedState& state);
void mark_unhealthy(SharedState& state, const DiscoveryError& error);

}  // namespace bonjour_discovery::service

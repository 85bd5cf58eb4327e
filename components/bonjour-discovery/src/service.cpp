#include "bonjour_discovery/service.hpp"

#include <algorithm>
#include <system_error>
#include <vector>

#include "logging/log.hpp"

namespace bonjour_discovery::service {

namespace {

constexpr std::string_view kTarget = "bonjour_discovery::service";
constexpr std::size_t kNameLimit = 128;
constexpr std::size_t kHostLimit = 255;
constexpr std::size_t kTxtKeyLimit = 64;
constexpr std::size_t kTxtValueLimit = 255;

std::vector<DiscoveredAddress> merge_addresses(const std::vector<DiscoveredAddress>& fresh,
                                               const std::vector<DiscoveredAddress>* known) {
  std::vector<DiscoveredAddress> merged;
  auto add = [&](const DiscoveredAddress& address) {
    if (merged.size() < kMaxAddresses && std::find(merged.begin(), merged.end(), address) == merged.end()) {
      merged.push_back(address);
    }
  };
  for (const auto& address : fresh) add(address);
  if (known) {
    for (const auto& address : *known) add(address);
  }
  return merged;
}

std::map<std::string, std::string> clean_txt(const std::map<std::string, std::string>& txt) {
  std::map<std::string, std::string> cleaned;
  std::size_t considered = 0;
  for (const auto& [key, value] : txt) {
    if (considered++ == kMaxTxtEntries) break;
    auto [clean_key, clean_value] = clean_txt_entry(key, value);
    if (clean_key.empty()) continue;
    // Later keys in the event's order win over earlier ones that clean to the same text.
    cleaned.insert_or_assign(std::move(clean_key), std::move(clean_value));
  }
  return cleaned;
}

bool same_content(const DiscoveredService& a, const DiscoveredService& b) {
  return a.instance == b.instance && a.name == b.name && a.host == b.host && a.addresses == b.addresses &&
         a.interface_index == b.interface_index && a.txt == b.txt && a.port == b.port && a.rdp == b.rdp;
}

}  // namespace

std::pair<std::string, std::string> clean_txt_entry(std::string_view key, std::string_view value) {
  return {clean_text(key, kTxtKeyLimit), clean_text(value, kTxtValueLimit)};
}

std::optional<DiscoveryChange> apply_event(ServiceTable& table, const DiscoveryEvent& event,
                                           std::chrono::steady_clock::time_point now) {
  if (const auto* removed = std::get_if<Removed>(&event)) {
    auto key = clean_text(removed->instance, kNameLimit);
    if (table.erase(key) == 0) return std::nullopt;
    return Gone{std::move(key)};
  }
  const auto& resolved = std::get<Resolved>(event).service;
  auto key = clean_text(resolved.instance, kNameLimit);
  if (key.empty() || resolved.port == 0) return std::nullopt;
  const auto found = table.find(key);
  if (found == table.end() && table.size() >= kMaxServices) return std::nullopt;

  DiscoveredService record;
  record.instance = key;
  record.name = clean_text(resolved.name, kNameLimit);
  record.host = clean_text(resolved.host, kHostLimit);
  record.addresses = merge_addresses(resolved.addresses, found == table.end() ? nullptr : &found->second.addresses);
  record.interface_index = resolved.interface_index;
  record.port = resolved.port;
  record.rdp = resolved.rdp;
  record.txt = clean_txt(resolved.txt);
  record.first_seen = found == table.end() ? now : found->second.first_seen;
  record.last_seen = now;

  if (found != table.end()) {
    if (same_content(found->second, record)) {
      found->second.last_seen = now;
      return std::nullopt;
    }
    found->second = record;
    return Updated{std::move(record)};
  }
  table.emplace(std::move(key), record);
  return Discovered{std::move(record)};
}

void mark_healthy(SharedState& state) {
  std::lock_guard lock(state.health_mutex);
  if (state.last_error) {
    logging::info(kTarget, "discovery healthy again");
    state.last_error.reset();
  }
}

void mark_unhealthy(SharedState& state, const DiscoveryError& error) {
  auto text = to_string(error);
  std::lock_guard lock(state.health_mutex);
  // A source that keeps failing the same way is logged once, not every poll.
  if (!state.last_error || *state.last_error != text) {
    logging::warn(kTarget, fmt::format("discovery unhealthy: {}", text));
  }
  state.last_error = std::move(text);
}

namespace {
void wake_source(SharedState& state) {
  std::lock_guard lock(state.source_mutex);
  if (state.source != nullptr) state.source->wake();
}

// Lets a stop reach the source while the thread polls it, and never after, also when a poll throws.
class PolledSource {
 public:
  PolledSource(SharedState& state, DiscoverySource& source) : state_(state) { set(&source); }
  ~PolledSource() { set(nullptr); }
  PolledSource(const PolledSource&) = delete;
  PolledSource& operator=(const PolledSource&) = delete;

 private:
  void set(DiscoverySource* source) {
    std::lock_guard lock(state_.source_mutex);
    state_.source = source;
  }
  SharedState& state_;
};

void poll_until_stopped(DiscoverySource& source, DiscoveryListener& listener, SharedState& state) {
  while (!state.stop_requested.load(std::memory_order_acquire)) {
    auto outcome = source.poll_event(kPollTimeout);
    if (!outcome) {
      mark_unhealthy(state, outcome.error());
      if (outcome.error().kind() == DiscoveryError::Kind::Stopped) break;
      std::this_thread::sleep_for(kFailurePause);
      continue;
    }
    mark_healthy(state);
    if (!*outcome) continue;
    std::optional<DiscoveryChange> change;
    {
      std::lock_guard lock(state.services_mutex);
      change = apply_event(state.services, **outcome, std::chrono::steady_clock::now());
    }
    if (change) listener.on_changes(std::span<const DiscoveryChange>(&*change, 1));
  }
}
}  // namespace

void run(DiscoverySource& source, DiscoveryListener& listener, SharedState& state) {
  {
    PolledSource polled(state, source);
    poll_until_stopped(source, listener, state);
  }
  source.stop();
}

DiscoveryService::DiscoveryService(std::shared_ptr<SharedState> state, std::thread thread)
    : state_(std::move(state)), thread_(std::move(thread)) {}

DiscoveryService& DiscoveryService::operator=(DiscoveryService&& other) noexcept {
  if (this != &other) {
    stop(*this);
    state_ = std::move(other.state_);
    thread_ = std::move(other.thread_);
    other.thread_.reset();
  }
  return *this;
}

DiscoveryService::~DiscoveryService() { stop(*this); }

DiscoveryService spawn(std::unique_ptr<DiscoverySource> source, std::shared_ptr<DiscoveryListener> listener) {
  auto state = std::make_shared<SharedState>();
  std::thread thread;
  try {
    thread = std::thread([state, source = std::move(source), listener = std::move(listener)]() mutable {
      logging::set_thread_name("discovery");
      // A failure inside one service ends that service only; its owner still stops it.
      try {
        run(*source, *listener, *state);
      } catch (const std::exception& e) {
        logging::error(kTarget, "the discovery thread failed", {{"error", e.what()}});
      } catch (...) {
        logging::error(kTarget, "the discovery thread failed");
      }
      source.reset();
      listener.reset();
    });
  } catch (const std::system_error&) {
    logging::panic("spawning the discovery thread");
  }
  return DiscoveryService(std::move(state), std::move(thread));
}

void stop(DiscoveryService& service) {
  if (!service.thread_) return;
  if (service.state_) {
    service.state_->stop_requested.store(true, std::memory_order_release);
    wake_source(*service.state_);
  }
  auto thread = std::move(*service.thread_);
  service.thread_.reset();
  if (thread.joinable()) thread.join();
}

void wake(DiscoveryService& service) {
  if (service.state()) wake_source(*service.state());
}

}  // namespace bonjour_discovery::service

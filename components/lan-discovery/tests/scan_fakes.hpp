// A scripted pair of scanner sockets, a port-check set that only records, and a hand-moved clock.
#pragma once

#include <deque>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "lan_discovery/scanner.hpp"

namespace lan_discovery_test {

using lan_discovery::Address;

inline Address ip(const char* text) { return asio::ip::make_address_v4(text); }

struct SentDatagram {
  std::string socket;  // "netbios" or "wsd"
  Address to;          // the broadcast or host address, or the Probe's interface address
  std::vector<std::uint8_t> bytes;
};

struct TransportScript {
  std::mutex mutex;
  std::deque<std::pair<Address, std::vector<std::uint8_t>>> netbios_in;
  std::deque<std::pair<Address, std::vector<std::uint8_t>>> wsd_in;
  std::vector<SentDatagram> sent;
  std::optional<std::string> netbios_send_error;
  std::optional<std::string> wsd_send_error;

  std::vector<SentDatagram> take_sent() {
    std::lock_guard lock(mutex);
    return std::exchange(sent, {});
  }
  void netbios_answer(Address from, std::vector<std::uint8_t> bytes) {
    std::lock_guard lock(mutex);
    netbios_in.emplace_back(from, std::move(bytes));
  }
  void wsd_answer(Address from, std::string_view text) {
    std::lock_guard lock(mutex);
    wsd_in.emplace_back(from, std::vector<std::uint8_t>(text.begin(), text.end()));
  }
};

class FakeTransport final : public lan_discovery::ScanTransport {
 public:
  explicit FakeTransport(std::shared_ptr<TransportScript> script) : script_(std::move(script)) {}

  std::expected<void, std::string> send_netbios(std::span<const std::uint8_t> datagram, Address to) override {
    std::lock_guard lock(script_->mutex);
    if (script_->netbios_send_error) return std::unexpected(*script_->netbios_send_error);
    script_->sent.push_back({"netbios", to, {datagram.begin(), datagram.end()}});
    return {};
  }
  std::expected<void, std::string> send_probe(std::string_view text, Address interface_address) override {
    std::lock_guard lock(script_->mutex);
    if (script_->wsd_send_error) return std::unexpected(*script_->wsd_send_error);
    script_->sent.push_back({"wsd", interface_address, {text.begin(), text.end()}});
    return {};
  }
  // The tests drive the loop by hand: nothing to wait for.
  void wait(std::chrono::milliseconds, const lan_discovery::Wakeup&) override {}
  std::optional<lan_discovery::Datagram> receive_netbios(std::span<std::uint8_t> buffer) override {
    return take(script_->netbios_in, buffer);
  }
  std::optional<lan_discovery::Datagram> receive_wsd(std::span<std::uint8_t> buffer) override {
    return take(script_->wsd_in, buffer);
  }

 private:
  std::optional<lan_discovery::Datagram> take(std::deque<std::pair<Address, std::vector<std::uint8_t>>>& queue,
                                              std::span<std::uint8_t> buffer) {
    std::lock_guard lock(script_->mutex);
    if (queue.empty()) return std::nullopt;
    auto [from, bytes] = std::move(queue.front());
    queue.pop_front();
    if (bytes.size() > buffer.size()) return std::nullopt;
    std::copy(bytes.begin(), bytes.end(), buffer.begin());
    return lan_discovery::Datagram{from, bytes.size()};
  }
  std::shared_ptr<TransportScript> script_;
};

struct ChecksScript {
  std::mutex mutex;
  std::vector<Address> spawned;
  std::vector<lan_discovery::rdp::PortCheckResult> results;
  bool destroyed = false;

  void finish(Address address, bool open) {
    std::lock_guard lock(mutex);
    results.push_back({address, open});
  }
  std::vector<Address> take_spawned() {
    std::lock_guard lock(mutex);
    return std::exchange(spawned, {});
  }
};

class FakeChecks final : public lan_discovery::rdp::PortChecks {
 public:
  explicit FakeChecks(std::shared_ptr<ChecksScript> script) : script_(std::move(script)) {}
  ~FakeChecks() override {
    std::lock_guard lock(script_->mutex);
    script_->destroyed = true;
  }
  void spawn(Address address) override {
    std::lock_guard lock(script_->mutex);
    script_->spawned.push_back(address);
  }
  std::vector<lan_discovery::rdp::PortCheckResult> take_results() override {
    std::lock_guard lock(script_->mutex);
    return std::exchange(script_->results, {});
  }
  void wake_on_result(std::shared_ptr<lan_discovery::Wakeup>) override {}

 private:
  std::shared_ptr<ChecksScript> script_;
};

struct FakeClock {
  std::shared_ptr<std::atomic<std::int64_t>> ms = std::make_shared<std::atomic<std::int64_t>>(1'000'000);
  std::function<std::chrono::steady_clock::time_point()> reader() const {
    return [ms = ms] { return std::chrono::steady_clock::time_point(std::chrono::milliseconds(ms->load())); };
  }
  void advance(std::chrono::milliseconds by) const { ms->fetch_add(by.count()); }
};

}  // namespace lan_discovery_test

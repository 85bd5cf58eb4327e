// The LAN scanner: a discovery source whose thread "lan-discovery" probes every local IPv4
// network in rounds (a NetBIOS name-status broadcast and a WS-Discovery Probe), keeps the table
// of hosts that answered and reports them as Remote Desktop services, optionally only once their
// port 3389 has accepted a connection. Between rounds the thread sleeps until a datagram, a stop,
// a switched setting or a finished port check wakes it.
#pragma once

#include <asio/any_io_executor.hpp>
#include <atomic>
#include <chrono>
#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <thread>
#include <unordered_set>
#include <vector>

#include "bonjour_discovery/event_queue.hpp"
#include "bonjour_discovery/source.hpp"
#include "lan_discovery/host_table.hpp"
#include "lan_discovery/networks.hpp"
#include "lan_discovery/rdp.hpp"
#include "lan_discovery/wakeup.hpp"

namespace lan_discovery {

inline constexpr std::chrono::seconds kRoundPeriod{20};
inline constexpr std::uint16_t kNetbiosPort = 137;
inline constexpr std::size_t kNetbiosBuffer = 2048;
inline constexpr std::size_t kWsdBuffer = 16384;
// Direct name queries of one round, to hosts of the table only.
inline constexpr std::size_t kMaxDirectQueries = kMaxHosts;

struct Datagram {
  Address from;
  std::size_t size = 0;
};

// The scanner's two UDP sockets; tests replace them.
class ScanTransport {
 public:
  virtual ~ScanTransport() = default;
  // To address:137 from the NetBIOS socket.
  virtual std::expected<void, std::string> send_netbios(std::span<const std::uint8_t> datagram, Address to) = 0;
  // Out of the network with this own address, to 239.255.255.250:3702.
  virtual std::expected<void, std::string> send_probe(std::string_view text, Address interface_address) = 0;
  // Returns once a datagram waits on either socket, the wake-up is signalled or `at_most` passed.
  virtual void wait(std::chrono::milliseconds at_most, const Wakeup& wakeup) = 0;
  // Neither waits; nothing when no datagram waits, or on any error.
  virtual std::optional<Datagram> receive_netbios(std::span<std::uint8_t> buffer) = 0;
  virtual std::optional<Datagram> receive_wsd(std::span<std::uint8_t> buffer) = 0;
};

// Both sockets bound to the IPv4 wildcard with a port the system picks, broadcasts allowed on the NetBIOS one and a multicast TTL of 1 on the other. The error is the
// system's text.
std::expected<std::unique_ptr<ScanTransport>, std::string> open_udp_transport();

// What the scan thread takes from its surroundings.
struct ScanEnvironment {
  std::function<std::chrono::steady_clock::time_point()> clock = [] { return std::chrono::steady_clock::now(); };
  std::chrono::milliseconds round_period = kRoundPeriod;
  std::function<std::vector<Network>()> networks = local_networks;
  // Fills the bytes from the system random source; false when it fails.
  std::function<bool(std::span<std::uint8_t>)> random = system_random;
  std::shared_ptr<Wakeup> wakeup = std::make_shared<Wakeup>();

  static bool system_random(std::span<std::uint8_t> out);
};

// Owned by the scan thread.
class ScanState {
 public:
  ScanState(ScanEnvironment environment, std::unique_ptr<ScanTransport> transport,
            std::unique_ptr<rdp::PortChecks> checks, std::shared_ptr<bonjour_discovery::EventQueue> events,
            std::shared_ptr<std::atomic<bool>> stop_requested, std::shared_ptr<bonjour_discovery::ErrorSlot> stored_error,
            std::shared_ptr<std::atomic<bool>> rdp_switch);
  ~ScanState();  // closes the sockets and the event queue's sending end; aborts running checks
  ScanState(const ScanState&) = delete;
  ScanState& operator=(const ScanState&) = delete;

  void run();
  // One pass of the loop; false once a stop was requested.
  bool iterate();

  void host_seen(Address address, std::optional<std::string> name, std::optional<std::string> workgroup);
  void spawn_port_check(Address address);

  const HostTable& hosts() const { return hosts_; }
  std::uint32_t round() const { return round_; }
  std::uint16_t transaction_id() const { return transaction_id_; }
  bool checking() const { return checking_; }

 private:
  void run_round();
  std::chrono::milliseconds until_next_round() const;
  void handle_netbios(const Datagram& datagram);
  void handle_wsd(const Datagram& datagram);
  void handle_check_result(const rdp::PortCheckResult& result);
  void query_directly(Address address);
  bool from_local_network(Address source) const;
  void send(bonjour_discovery::DiscoveryEvent event);
  std::uint16_t draw_transaction_id();

  ScanEnvironment environment_;
  std::unique_ptr<ScanTransport> transport_;
  std::unique_ptr<rdp::PortChecks> checks_;
  std::shared_ptr<bonjour_discovery::EventQueue> events_;
  std::shared_ptr<std::atomic<bool>> stop_requested_;
  std::shared_ptr<bonjour_discovery::ErrorSlot> stored_error_;
  std::shared_ptr<std::atomic<bool>> rdp_switch_;
  std::vector<std::uint8_t> netbios_buffer_;
  std::vector<std::uint8_t> wsd_buffer_;
  HostTable hosts_;
  std::vector<Network> round_networks_;  // answers from outside these are foreign
  std::unordered_set<std::uint32_t> queried_this_round_;
  std::chrono::steady_clock::time_point next_round_;
  bool checking_ = false;
  bool switch_seen_ = false;
  std::uint32_t round_ = 0;
  std::uint16_t transaction_id_ = 0;
};

class Scanner final : public bonjour_discovery::DiscoverySource {
 public:
  Scanner(std::shared_ptr<bonjour_discovery::EventQueue> events, std::shared_ptr<std::atomic<bool>> stop_requested,
          std::shared_ptr<bonjour_discovery::ErrorSlot> stored_error, std::shared_ptr<Wakeup> wakeup,
          std::thread thread);
  ~Scanner() override;  // stop, then release the queue
  Scanner(const Scanner&) = delete;
  Scanner& operator=(const Scanner&) = delete;

  std::expected<std::optional<bonjour_discovery::DiscoveryEvent>, bonjour_discovery::DiscoveryError> poll_event(
      std::chrono::milliseconds timeout) override;
  void stop() override;
  // Also wakes the scan thread, which then reads the port-check switch again.
  void wake() override;

 private:
  std::shared_ptr<bonjour_discovery::EventQueue> events_;
  std::shared_ptr<std::atomic<bool>> stop_requested_;
  std::shared_ptr<bonjour_discovery::ErrorSlot> stored_error_;
  std::shared_ptr<Wakeup> wakeup_;
  std::optional<std::thread> thread_;
  bool stopped_ = false;
};

// Opens the sockets and starts the thread; port checks run on `executor`.
std::expected<std::unique_ptr<Scanner>, bonjour_discovery::DiscoveryError> start(
    asio::any_io_executor executor, std::shared_ptr<std::atomic<bool>> rdp_switch);

// The same with every surrounding replaced, for tests and benchmarks.
std::expected<std::unique_ptr<Scanner>, bonjour_discovery::DiscoveryError> start_with(
    ScanEnvironment environment, std::unique_ptr<ScanTransport> transport, std::unique_ptr<rdp::PortChecks> checks,
    std::shared_ptr<std::atomic<bool>> rdp_switch);

}  // namespace lan_discovery

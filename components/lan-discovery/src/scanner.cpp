#include "lan_discovery/scanner.hpp"

#include <sys/random.h>

#include <algorithm>

#include "bonjour_discovery/text.hpp"
#include "lan_discovery/nbstat.hpp"
#include "lan_discovery/wsd.hpp"
#include "logging/log.hpp"

namespace lan_discovery {

namespace bd = bonjour_discovery;

namespace {
constexpr std::string_view kTarget = "lan_discovery";
}  // namespace

bool ScanEnvironment::system_random(std::span<std::uint8_t> out) {
  std::size_t filled = 0;
  while (filled < out.size()) {
    const ssize_t got = getrandom(out.data() + filled, out.size() - filled, 0);
    if (got <= 0) return false;
    filled += static_cast<std::size_t>(got);
  }
  return true;
}

ScanState::ScanState(ScanEnvironment environment, std::unique_ptr<ScanTransport> transport,
                     std::unique_ptr<rdp::PortChecks> checks, std::shared_ptr<bd::EventQueue> events,
                     std::shared_ptr<std::atomic<bool>> stop_requested, std::shared_ptr<bd::ErrorSlot> stored_error,
                     std::shared_ptr<std::atomic<bool>> rdp_switch)
    : environment_(std::move(environment)),
      transport_(std::move(transport)),
      checks_(std::move(checks)),
      events_(std::move(events)),
      stop_requested_(std::move(stop_requested)),
      stored_error_(std::move(stored_error)),
      rdp_switch_(std::move(rdp_switch)),
      netbios_buffer_(kNetbiosBuffer),
      wsd_buffer_(kWsdBuffer),
      next_round_(environment_.clock()) {
  checks_->wake_on_result(environment_.wakeup);
}

ScanState::~ScanState() {
  checks_.reset();
  transport_.reset();
  events_->close_sender();
}

void ScanState::run() {
  while (iterate()) {
  }
}

bool ScanState::iterate() {
  if (stop_requested_->load(std::memory_order_relaxed)) return false;
  const bool wanted = rdp_switch_->load(std::memory_order_relaxed);
  if (wanted != switch_seen_) {
    switch_seen_ = wanted;
    logging::info(kTarget, "Remote Desktop port checks switched", {{"checking", wanted}});
    if (wanted) {
      checking_ = true;
      for (const Address& address : restart_port_checks(hosts_, round_)) spawn_port_check(address);
    } else {
      checking_ = false;
      for (auto& event : announce_held_back(hosts_)) send(std::move(event));
    }
  }
  if (environment_.clock() >= next_round_) run_round();
  transport_->wait(until_next_round(), *environment_.wakeup);
  // Cleared before looking, so that a signal given while this pass looks wakes the next wait.
  environment_.wakeup->clear();
  if (auto datagram = transport_->receive_netbios(netbios_buffer_)) handle_netbios(*datagram);
  if (auto datagram = transport_->receive_wsd(wsd_buffer_)) handle_wsd(*datagram);
  for (const auto& result : checks_->take_results()) handle_check_result(result);
  return true;
}

std::chrono::milliseconds ScanState::until_next_round() const {
  const auto left = std::chrono::ceil<std::chrono::milliseconds>(next_round_ - environment_.clock());
  return std::clamp(left, std::chrono::milliseconds(0), environment_.round_period);
}

std::uint16_t ScanState::draw_transaction_id() {
  std::array<std::uint8_t, 2> bytes{};
  if (environment_.random(bytes)) return static_cast<std::uint16_t>((bytes[0] << 8) | bytes[1]);
  const auto a = std::chrono::steady_clock::now();
  const auto b = std::chrono::steady_clock::now();
  return static_cast<std::uint16_t>(std::chrono::duration_cast<std::chrono::nanoseconds>(b - a).count());
}

void ScanState::run_round() {
  ++round_;
  queried_this_round_.clear();
  for (auto& event : remove_stale_hosts(hosts_, round_)) send(std::move(event));
  transaction_id_ = draw_transaction_id();
  const auto query = nbstat_query(transaction_id_, true);
  std::array<std::uint8_t, 16> id_bytes{};
  if (!environment_.random(id_bytes)) {
    // A weaker id beats none: the Probe is still answered.
    const auto ticks = static_cast<std::uint64_t>(std::chrono::steady_clock::now().time_since_epoch().count());
    for (std::size_t i = 0; i < 8; ++i) id_bytes[i] = static_cast<std::uint8_t>(ticks >> (8 * i));
  }
  const std::string probe = wsd::probe_message(wsd::message_id(id_bytes));

  round_networks_ = environment_.networks();
  std::size_t sent = 0;
  std::optional<std::string> failure;
  for (const Network& network : round_networks_) {
    if (auto result = transport_->send_netbios(query, network.broadcast()); result) {
      ++sent;
    } else {
      failure = fmt::format("NetBIOS on {}: {}", network.address.to_string(), result.error());
    }
    if (auto result = transport_->send_probe(probe, network.address); result) {
      ++sent;
    } else {
      failure = fmt::format("WS-Discovery on {}: {}", network.address.to_string(), result.error());
    }
  }
  logging::debug(kTarget, "LAN probe", {{"round", round_}, {"networks", round_networks_.size()}, {"sent", sent}});
  if (failure && sent == 0) {
    stored_error_->store(std::move(*failure));
    // The poll waits long while nothing arrives; the failure is reported at once.
    events_->wake();
  }
  next_round_ = environment_.clock() + environment_.round_period;
}

bool ScanState::from_local_network(Address source) const {
  for (const Network& network : round_networks_) {
    if (network.contains(source)) return true;
  }
  return false;
}

void ScanState::handle_netbios(const Datagram& datagram) {
  if (!from_local_network(datagram.from)) return;
  auto reply = parse_nbstat_reply(std::span(netbios_buffer_).first(std::min(datagram.size, netbios_buffer_.size())));
  if (!reply || reply->transaction_id != transaction_id_) return;
  host_seen(datagram.from, std::move(reply->name), std::move(reply->workgroup));
}

void ScanState::handle_wsd(const Datagram& datagram) {
  if (!from_local_network(datagram.from)) return;
  const std::string_view bytes(reinterpret_cast<const char*>(wsd_buffer_.data()),
                               std::min(datagram.size, wsd_buffer_.size()));
  const std::string text = bd::lenient_utf8(bytes, bytes.size());
  bool computer = false;
  for (const auto& match : wsd::parse_probe_matches(text)) computer = computer || match.is_computer;
  if (!computer) return;
  host_seen(datagram.from, std::nullopt, std::nullopt);
  query_directly(datagram.from);
}

void ScanState::query_directly(Address address) {
  const auto host = hosts_.find(address);
  // Only hosts the table holds are asked, and only so many per round.
  if (host == hosts_.end() || host->second.name) return;
  if (queried_this_round_.contains(address.to_uint())) return;
  if (queried_this_round_.size() >= kMaxDirectQueries) return;
  queried_this_round_.insert(address.to_uint());
  const auto query = nbstat_query(transaction_id_, false);
  if (auto result = transport_->send_netbios(query, address); !result) {
    logging::debug(kTarget, fmt::format("NetBIOS query could not be sent: {}", result.error()),
                   {{"address", address.to_string()}});
  }
}

void ScanState::host_seen(Address address, std::optional<std::string> name, std::optional<std::string> workgroup) {
  if (auto event = upsert_host(hosts_, address, std::move(name), std::move(workgroup), round_, checking_)) {
    send(std::move(*event));
  }
  if (!checking_) return;
  const auto host = hosts_.find(address);
  if (host == hosts_.end()) return;
  LanHost& entry = host->second;
  if (entry.last_check_round != 0 && round_ - entry.last_check_round < kRoundsBetweenChecks) return;
  entry.last_check_round = round_;
  spawn_port_check(address);
}

void ScanState::spawn_port_check(Address address) { checks_->spawn(address); }

void ScanState::handle_check_result(const rdp::PortCheckResult& result) {
  const auto host = hosts_.find(result.address);
  if (host == hosts_.end()) return;
  LanHost& entry = host->second;
  if (result.open) {
    entry.rdp = RdpState::Open;
    if (checking_ && !entry.announced) {
      entry.announced = true;
      send(resolved_event(result.address, entry));
    }
  } else {
    entry.rdp = RdpState::Closed;
    if (checking_ && entry.announced) {
      entry.announced = false;
      send(removed_event(result.address));
    }
  }
}

void ScanState::send(bd::DiscoveryEvent event) {
  if (!events_->push(std::move(event))) stop_requested_->store(true, std::memory_order_relaxed);
}

Scanner::Scanner(std::shared_ptr<bd::EventQueue> events, std::shared_ptr<std::atomic<bool>> stop_requested,
                 std::shared_ptr<bd::ErrorSlot> stored_error, std::shared_ptr<Wakeup> wakeup, std::thread thread)
    : events_(std::move(events)),
      stop_requested_(std::move(stop_requested)),
      stored_error_(std::move(stored_error)),
      wakeup_(std::move(wakeup)),
      thread_(std::move(thread)) {}

Scanner::~Scanner() {
  stop();
  events_->close_receiver();
}

std::expected<std::optional<bd::DiscoveryEvent>, bd::DiscoveryError> Scanner::poll_event(
    std::chrono::milliseconds timeout) {
  if (stopped_) return std::unexpected(bd::DiscoveryError::stopped());
  std::optional<bd::DiscoveryEvent> event;
  switch (events_->pop_for(timeout, event)) {
    case bd::EventQueue::Wait::Item:
      return event;
    case bd::EventQueue::Wait::Closed:
      return std::unexpected(bd::DiscoveryError::stopped());
    case bd::EventQueue::Wait::TimedOut:
      break;
  }
  if (auto text = stored_error_->take()) return std::unexpected(bd::DiscoveryError::failure(std::move(*text)));
  return std::optional<bd::DiscoveryEvent>{};
}

void Scanner::wake() {
  wakeup_->signal();
  events_->wake();
}

void Scanner::stop() {
  stopped_ = true;
  stop_requested_->store(true, std::memory_order_relaxed);
  wakeup_->signal();
  if (!thread_) return;
  auto thread = std::move(*thread_);
  thread_.reset();
  if (thread.joinable()) thread.join();
}

std::expected<std::unique_ptr<Scanner>, bd::DiscoveryError> start_with(ScanEnvironment environment,
                                                                     std::unique_ptr<ScanTransport> transport,
                                                                     std::unique_ptr<rdp::PortChecks> checks,
                                                                     std::shared_ptr<std::atomic<bool>> rdp_switch) {
  auto events = std::make_shared<bd::EventQueue>();
  auto stop_requested = std::make_shared<std::atomic<bool>>(false);
  auto stored_error = std::make_shared<bd::ErrorSlot>();
  auto wakeup = environment.wakeup;
  std::thread thread;
  try {
    thread = std::thread([=, environment = std::move(environment), transport = std::move(transport),
                          checks = std::move(checks)]() mutable {
      logging::set_thread_name("lan-discovery");
      ScanState state(std::move(environment), std::move(transport), std::move(checks), events, stop_requested,
                      stored_error, rdp_switch);
      state.run();
    });
  } catch (const std::system_error& e) {
    return std::unexpected(bd::DiscoveryError::start_failed(e.what()));
  }
  return std::make_unique<Scanner>(std::move(events), std::move(stop_requested), std::move(stored_error),
                                   std::move(wakeup), std::move(thread));
}

std::expected<std::unique_ptr<Scanner>, bd::DiscoveryError> start(asio::any_io_executor executor,
                                                                std::shared_ptr<std::atomic<bool>> rdp_switch) {
  auto transport = open_udp_transport();
  if (!transport) return std::unexpected(bd::DiscoveryError::start_failed(transport.error()));
  return start_with(ScanEnvironment{}, std::move(*transport),
                    std::make_unique<rdp::RuntimePortChecks>(std::move(executor)), std::move(rdp_switch));
}

}  // namespace lan_discovery

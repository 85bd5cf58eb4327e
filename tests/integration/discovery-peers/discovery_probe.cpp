// Runs one discovery back end as the program does and prints what it delivers, one line per
// event, for the namespace scripts: "resolved", "removed", "failure" or "start_failed", with the
// fields separated by tabs. Usage:
//   discovery_probe dnssd SECONDS
//   discovery_probe lan SECONDS ROUND_MS [checks]
//   discovery_probe check ADDRESS      one Remote Desktop port check: "check", open|closed, ms
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>

#include <fmt/format.h>

#include "bonjour_discovery/dnssd.hpp"
#include "lan_discovery/scanner.hpp"
#include "logging/log.hpp"
#include "runtime/runtime.hpp"
#include "runtime/task.hpp"

namespace bd = bonjour_discovery;

namespace {

void print(const std::string& line) {
  std::fputs((line + "\n").c_str(), stdout);
  std::fflush(stdout);
}

std::string describe(const bd::DiscoveryEvent& event) {
  if (const auto* removed = std::get_if<bd::Removed>(&event)) return fmt::format("removed\t{}", removed->instance);
  const auto& s = std::get<bd::Resolved>(event).service;
  std::vector<std::string> addresses;
  for (const auto& a : s.addresses) addresses.push_back(a.to_text());
  std::vector<std::string> txt;
  for (const auto& [k, v] : s.txt) txt.push_back(fmt::format("{}={}", k, v));
  return fmt::format("resolved\t{}\t{}\t{}\t{}\t{}\t{}\t{}", s.instance, s.name, s.host, fmt::join(addresses, ","),
                     s.port, fmt::join(txt, ";"), s.rdp ? "rdp" : "vnc");
}

int check(const char* address) {
  auto rt = runtime::Runtime::start({.worker_threads = 1});
  if (!rt) return 3;
  auto results = std::make_shared<lan_discovery::rdp::ResultQueue>();
  const auto started = std::chrono::steady_clock::now();
  auto task = runtime::spawn((*rt)->executor(),
                             lan_discovery::rdp::check_port(asio::ip::make_address_v4(address), results));
  std::optional<lan_discovery::rdp::PortCheckResult> result;
  results->pop_for(std::chrono::seconds(10), result);
  const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - started);
  print(result ? fmt::format("check\t{}\t{}", result->open ? "open" : "closed", ms.count()) : "check\tnone");
  (*rt)->shutdown(std::chrono::seconds(2));
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 3) {
    std::fputs("usage: discovery_probe dnssd|lan SECONDS [ROUND_MS [checks]]\n", stderr);
    return 2;
  }
  const std::string_view which = argv[1];
  if (which == "check") return check(argv[2]);
  const auto seconds = std::chrono::seconds(std::atoi(argv[2]));
  std::unique_ptr<runtime::Runtime> rt;
  std::expected<std::unique_ptr<bd::DiscoverySource>, bd::DiscoveryError> source =
      std::unexpected(bd::DiscoveryError::start_failed("unknown back end"));
  if (which == "dnssd") {
    auto backend = bd::dnssd::browse();
    if (backend) {
      source = std::unique_ptr<bd::DiscoverySource>(std::move(*backend));
    } else {
      source = std::unexpected(backend.error());
    }
  } else if (which == "lan" && argc >= 4) {
    auto started = runtime::Runtime::start({.worker_threads = 1});
    if (!started) return 3;
    rt = std::move(*started);
    auto transport = lan_discovery::open_udp_transport();
    if (!transport) {
      print(fmt::format("start_failed\t{}", transport.error()));
      return 1;
    }
    lan_discovery::ScanEnvironment environment;
    environment.round_period = std::chrono::milliseconds(std::atoi(argv[3]));
    auto checks = std::make_shared<std::atomic<bool>>(argc >= 5 && std::string_view(argv[4]) == "checks");
    auto scanner = lan_discovery::start_with(std::move(environment), std::move(*transport),
                                             std::make_unique<lan_discovery::rdp::RuntimePortChecks>(rt->executor()),
                                             checks);
    if (scanner) {
      source = std::unique_ptr<bd::DiscoverySource>(std::move(*scanner));
    } else {
      source = std::unexpected(scanner.error());
    }
  }
  if (!source) {
    print(fmt::format("start_failed\t{}", source.error().reason()));
    return 1;
  }
  print("started");
  const auto end = std::chrono::steady_clock::now() + seconds;
  while (std::chrono::steady_clock::now() < end) {
    auto polled = (*source)->poll_event(std::chrono::milliseconds(250));
    if (!polled) {
      if (polled.error().kind() == bd::DiscoveryError::Kind::Stopped) break;
      print(fmt::format("failure\t{}", polled.error().reason()));
      continue;
    }
    if (*polled) print(describe(**polled));
  }
  (*source)->stop();
  source->reset();
  if (rt) rt->shutdown(std::chrono::seconds(2));
  return 0;
}

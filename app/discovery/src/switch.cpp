#include <fmt/format.h>

#include "logging/log.hpp"
#include "velmarquin/stores/discovery.hpp"

namespace velmarquin::stores {

namespace {
constexpr std::string_view kTarget = "velmarquin::stores";
}

std::size_t DiscoveryServices::running() {
  std::lock_guard lock(mutex);
  return services.size();
}

std::expected<bool, std::string> set_discovery(DiscoveryServices& discovery, const std::atomic<bool>& enabled,
                                               std::shared_ptr<std::atomic<bool>> rdp_port_switch,
                                               const DiscoverySources& sources,
                                               std::shared_ptr<bonjour_discovery::DiscoveryListener> listener) {
  std::lock_guard lock(discovery.mutex);
  // Read under the lock: of two quickly queued runs, the later one sees the latest value.
  if (!enabled.load()) {
    stop_sources(discovery.services);
    return false;
  }
  if (!discovery.services.empty()) return true;

  // A build without either back end has nothing to browse with; that is no failure to show.
  if (!sources.dnssd && !sources.lan) {
    logging::info(kTarget, "discovery has no back end in this build");
    return false;
  }

  std::vector<std::string> problems;
  auto start = [&](std::string_view label, SourceResult source) {
    if (source && *source) {
      discovery.services.push_back(bonjour_discovery::service::spawn(std::move(*source), listener));
    } else if (source) {
      problems.push_back(fmt::format("{}: {}", label, "no source"));
    } else {
      problems.push_back(fmt::format("{}: {}", label, bonjour_discovery::to_string(source.error())));
    }
  };
  auto unavailable = bonjour_discovery::DiscoveryError::start_failed("not available in this build");
  start("Bonjour", sources.dnssd ? sources.dnssd() : std::unexpected(unavailable));
  start("LAN", sources.lan ? sources.lan(std::move(rdp_port_switch)) : std::unexpected(unavailable));

  for (const auto& problem : problems) {
    logging::warn(kTarget, fmt::format("browsing could not be started: {}", problem));
  }
  if (!discovery.services.empty()) {
    logging::info(kTarget, "discovery started", {{"browses", discovery.services.size()}});
    return true;
  }
  return std::unexpected(fmt::format("{}", fmt::join(problems, "; ")));
}

void stop_sources(std::vector<bonjour_discovery::service::DiscoveryService>& services) {
  if (services.empty()) return;
  for (auto& service : services) bonjour_discovery::service::stop(service);
  services.clear();
  logging::info(kTarget, "discovery stopped");
}

void stop_discovery(DiscoveryServices& discovery) {
  std::lock_guard lock(discovery.mutex);
  stop_sources(discovery.services);
}

void wake_discovery(DiscoveryServices& discovery) {
  std::lock_guard lock(discovery.mutex);
  for (auto& service : discovery.services) bonjour_discovery::service::wake(service);
}

}  // namespace velmarquin::stores

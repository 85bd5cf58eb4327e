// The discovery switch: the list of running discovery services and the operations that start
// both back ends (DNS-SD first, then the LAN scanner) or stop them all.
#pragma once

#include <atomic>
#include <expected>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "bonjour_discovery/service.hpp"
#include "bonjour_discovery/source.hpp"

namespace velmarquin::stores {

// Held for a whole start or stop, so that two switches never interleave and a quit waits for a
// start under way.
struct DiscoveryServices {
  std::mutex mutex;
  std::vector<bonjour_discovery::service::DiscoveryService> services;  // start order; at most two

  std::size_t running();
};

using SourceResult =
    std::expected<std::unique_ptr<bonjour_discovery::DiscoverySource>, bonjour_discovery::DiscoveryError>;

// How the two back ends are started; the application binds the runtime into the LAN scanner's.
struct DiscoverySources {
  std::function<SourceResult()> dnssd;
  std::function<SourceResult(std::shared_ptr<std::atomic<bool>> rdp_port_switch)> lan;
};

// Brings the running services in line with `enabled`, read once under the lock. True when
// discovery runs afterwards, false when it was stopped; the problems joined by "; " when neither
// back end started. Blocks: run it on a blocking thread.
std::expected<bool, std::string> set_discovery(DiscoveryServices& discovery, const std::atomic<bool>& enabled,
                                               std::shared_ptr<std::atomic<bool>> rdp_port_switch,
                                               const DiscoverySources& sources,
                                               std::shared_ptr<bonjour_discovery::DiscoveryListener> listener);

// Stops every service in list order, waiting for each thread, and empties the list. The caller
// holds the list's lock.
void stop_sources(std::vector<bonjour_discovery::service::DiscoveryService>& services);

// Takes the lock and stops everything: at quit and before an update is installed.
void stop_discovery(DiscoveryServices& discovery);

// Takes the lock and wakes every running source, so that it reads the port-check switch again.
void wake_discovery(DiscoveryServices& discovery);

}  // namespace velmarquin::stores

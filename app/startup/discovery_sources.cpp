/*
 * Packs the two back ends as functions that start nothing until called, and both return the same
 * result type, so their caller can treat them alike.
 */
#include "discovery_sources.hpp"

#include "bonjour_discovery/dnssd.hpp"
#include "lan_discovery/scanner.hpp"
#include "runtime/runtime.hpp"

namespace velmarquin::app {

stores::DiscoverySources discovery_back_ends(std::weak_ptr<runtime::Runtime> runtime) {
  stores::DiscoverySources sources;
  sources.dnssd = []() -> stores::SourceResult {
    auto backend = bonjour_discovery::dnssd::browse();
    if (!backend) return std::unexpected(backend.error());
    return std::unique_ptr<bonjour_discovery::DiscoverySource>(std::move(*backend));
  };
  // The runtime is held weakly, so the stored function does not prolong its life; called after the
  // runtime has gone, it returns an error.
  sources.lan = [runtime = std::move(runtime)](std::shared_ptr<std::atomic<bool>> rdp_switch) -> stores::SourceResult {
    auto alive = runtime.lock();
    if (!alive) return std::unexpected(bonjour_discovery::DiscoveryError::start_failed("the runtime has stopped"));
    auto scanner = lan_discovery::start(alive->executor(), std::move(rdp_switch));
    if (!scanner) return std::unexpected(scanner.error());
    return std::unique_ptr<bonjour_discovery::DiscoverySource>(std::move(*scanner));
  };
  return sources;
}

}  // namespace velmarquin::app

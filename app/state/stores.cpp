#include "state/stores.hpp"

#include <fmt/format.h>

#include "connection_store/recent.hpp"
#include "connection_store/settings.hpp"
#include "logging/log.hpp"

namespace velmarquin::stores {

std::expected<std::shared_ptr<Stores>, std::string> open(const std::filesystem::path& data_folder,
                                                         const CredentialFactory& make_credentials) {
  auto bookmarks = connection_store::BookmarkStore::open(data_folder);
  if (!bookmarks) return std::unexpected(fmt::format("the bookmark store could not be opened: {}", bookmarks.error()));
  auto settings = connection_store::settings_path(data_folder);
  auto recent = connection_store::recent_path(data_folder);

  // Read for their problems only; the host list reads both again once it loads.
  std::vector<std::string> problems = connection_store::load_settings(settings).problems;
  if (auto read = connection_store::load_recent(recent); read.problem)
    problems.push_back(fmt::format("recent.json could not be read: {}", *read.problem));
  for (const auto& problem : problems) ::logging::warn("velmarquin::stores", fmt::format("startup problem: {}", problem));

  auto stores = std::shared_ptr<Stores>(
      new Stores{std::move(*bookmarks), std::move(settings), std::move(recent), make_credentials(), {}, {}, {}});
  stores->startup_problems = std::move(problems);
  return stores;
}

std::expected<bool, std::string> Stores::start_discovery(const std::atomic<bool>& enabled,
                                                         std::shared_ptr<std::atomic<bool>> rdp_port_switch,
                                                         std::shared_ptr<bonjour_discovery::DiscoveryListener> listener) {
  return set_discovery(discovery, enabled, std::move(rdp_port_switch), discovery_sources, std::move(listener));
}

void Stores::stop_discovery() { velmarquin::stores::stop_discovery(discovery); }

void Stores::wake_discovery() { velmarquin::stores::wake_discovery(discovery); }

}  // namespace velmarquin::stores

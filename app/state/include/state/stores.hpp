// The stores built at start-up and shared by the UI thread and the blocking tasks.
#pragma once

#include <expected>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "connection_store/bookmark_store.hpp"
#include "connection_store/credentials.hpp"
#include "connection_store/store_file.hpp"
#include "velmarquin/stores/discovery.hpp"

namespace velmarquin::stores {

struct Stores {
  connection_store::BookmarkStore bookmarks;
  connection_store::StoreFile settings;
  connection_store::StoreFile recent;
  std::unique_ptr<connection_store::credentials::CredentialStore> credentials;
  // The problems start-up found in "settings.json" and "recent.json", for the settings page.
  std::vector<std::string> startup_problems;
  DiscoveryServices discovery;
  // Filled at start-up once the runtime runs; empty, both report that they are not available.
  DiscoverySources discovery_sources;

  // Brings discovery in line with the switch, read once under the list's lock; true when it runs.
  std::expected<bool, std::string> start_discovery(const std::atomic<bool>& enabled,
                                                   std::shared_ptr<std::atomic<bool>> rdp_port_switch,
                                                   std::shared_ptr<bonjour_discovery::DiscoveryListener> listener);
  // Stops every running source and waits for its thread: at quit and before an update installs.
  void stop_discovery();
  // Makes the running sources read the port-check switch again.
  void wake_discovery();
};

using CredentialFactory = std::function<std::unique_ptr<connection_store::credentials::CredentialStore>()>;

// Opens the bookmark store on the data folder, reads "settings.json" and "recent.json" once for
// their problems (each logged as "startup problem: {}" at velmarquin::stores) and makes the
// credential store. The error is "the bookmark store could not be opened: {}".
std::expected<std::shared_ptr<Stores>, std::string> open(const std::filesystem::path& data_folder,
                                                         const CredentialFactory& make_credentials);

}  // namespace velmarquin::stores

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

namespace velmarquin::stores {

// A running discovery source; discovery start and stop fill and empty the list.
class DiscoveryRunner {
 public:
  virtual ~DiscoveryRunner() = default;
  virtual void stop() = 0;  // joins the source's thread
};

struct Stores {
  connection_store::BookmarkStore bookmarks;
  connection_store::StoreFile settings;
  connection_store::StoreFile recent;
  std::unique_ptr<connection_store::credentials::CredentialStore> credentials;
  std::mutex discovery_mutex;
  std::vector<std::unique_ptr<DiscoveryRunner>> discovery;  // under discovery_mutex
};

using CredentialFactory = std::function<std::unique_ptr<connection_store::credentials::CredentialStore>()>;

// Opens the bookmark store on the data folder, reads "settings.json" and "recent.json" once for
// their problems (each logged as "startup problem: {}" at velmarquin::stores) and makes the
// credential store. The error is "the bookmark store could not be opened: {}".
std::expected<std::shared_ptr<Stores>, std::string> open(const std::filesystem::path& data_folder,
                                                         const CredentialFactory& make_credentials);

}  // namespace velmarquin::stores

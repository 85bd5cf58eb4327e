// The application's discovery listener: it runs on the "discovery" threads, logs each change and
// hands a copy of the changes to the UI thread, touching no application state itself.
#pragma once

#include <functional>
#include <memory>
#include <vector>

#include "bonjour_discovery/source.hpp"

namespace velmarquin::app::sidebar {

// Queues work for the UI thread, to run there once and in posting order; false when there is no
// event loop to take it (the work is dropped).
using PostToUi = std::function<bool(std::move_only_function<void()>)>;
// Runs on the UI thread with the changes of one listener call: the nearby hosts are updated and
// the rows rebuilt there.
using HostListChange = std::function<void(std::vector<bonjour_discovery::DiscoveryChange>)>;

std::shared_ptr<bonjour_discovery::DiscoveryListener> apply_discovery_events(PostToUi post_to_ui,
                                                                             HostListChange post_host_list_change);

}  // namespace velmarquin::app::sidebar

// The two discovery back ends the switch starts: the DNS-SD browse on Avahi and the LAN scanner,
// whose port checks run on the application's runtime. Kept apart from start-up's Qt code.
#pragma once

#include <memory>

#include "velmarquin/stores/discovery.hpp"

namespace runtime {
class Runtime;
}

namespace velmarquin::app {

stores::DiscoverySources discovery_back_ends(std::weak_ptr<runtime::Runtime> runtime);

}  // namespace velmarquin::app

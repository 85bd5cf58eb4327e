// The handlers behind the AppBridge singleton: the host list, the host editor and the settings.
#pragma once

#include <memory>

namespace velmarquin::app {

class AppBridge;
struct HostsState;

// Each handler acts on the state while it lives.
void install_sidebar_handlers(const std::weak_ptr<HostsState>& owner, AppBridge& bridge);
// Starts the task that loads the saved hosts, the recent sessions and the settings; the
// automatic connection follows once they are in.
void start_loading_hosts(HostsState& state);

}  // namespace velmarquin::app

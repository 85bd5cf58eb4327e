// The UI-thread continuations of the store tasks that load the hosts and save or forget one:
// each applies its outcome to the host list or the editor and refreshes what the sidebar shows.
#pragma once

#include <string>

#include "store_tasks.hpp"

namespace velmarquin::app::sidebar {

void on_hosts_loaded(HostsState& state, HostsLoaded loaded);
void on_host_saved(HostsState& state, ProfileResult saved);
void on_host_forgotten(HostsState& state, ForgottenHost forgotten);
void on_forget_failed(HostsState& state, std::string error);
}  // namespace velmarquin::app::sidebar

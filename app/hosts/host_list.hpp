// The UI-thread continuations of the store tasks and of discovery: each applies its outcome to
// the host list, the settings or the editor, and refreshes what the sidebar shows. Also opening a
// host, which reads a saved host through a task first.
#pragma once

#include <cstdint>
#include <expected>
#include <memory>
#include <string>
#include <vector>

#include "bonjour_discovery/source.hpp"
#include "store_tasks.hpp"
#include "velmarquin/app/address.hpp"
#include "velmarquin/app/host_rows.hpp"

namespace velmarquin::app {

void post_host_list_update(HostsState& state, connection_store::ConnectionProfile profile);
void post_hosts_changed(HostsState& state, std::vector<connection_store::RecentSession> recent);
void post_settings_saved(HostsState& state, std::string error);
void post_host_list_change(HostsState& state, std::vector<bonjour_discovery::DiscoveryChange> changes);

// A connection to an address that is not a saved host; the sign-in data of the environment only
// with `environment_sign_in` (the automatic connection and its reconnects).
void connect_address(HostsState& state, std::expected<sidebar::HostAddress, sidebar::AddressError> address,
                     std::optional<std::string> name, bool reconnect, std::uint64_t tab_id, bool environment_sign_in);

// Connects as the automatic connection does: "rdp://" and the rest by RDP, anything else by VNC.
void connect_automatically_to(HostsState& state, std::string address);

// Connects to RFB_PHASE1_AUTOCONNECT when it is set.
void connect_from_environment(HostsState& state);

// The environment's sign-in data for connect_address: RFB_VNC_PASSWORD, then the Apple pair
// (both or neither), and RFB_HIGH_PERFORMANCE.
struct EnvironmentSignIn {
  std::optional<std::string> username;
  std::optional<secure::SecretString> password;
  bool high_performance = false;
};
std::expected<EnvironmentSignIn, std::string> read_environment_sign_in();

// Connects a saved host read by the open task, or logs "the saved host could not be opened: {}".
void open_saved_host(HostsState& state, OpenedHost host);

// A saved target, or an address that names a saved host of the same protocol, is read from its
// bookmark first; any other address connects as typed.
void open_address(HostsState& state, const sidebar::HostTarget& target, bool reconnect, std::uint64_t tab_id,
                  bool environment_sign_in);
// Shows the tab that already shows the target, or opens it as a new connection.
void show_or_open(HostsState& state, const sidebar::HostTarget& target);

namespace sidebar {

void on_hosts_loaded(HostsState& state, HostsLoaded loaded);
void on_host_saved(HostsState& state, ProfileResult saved);
void on_host_forgotten(HostsState& state, ForgottenHost forgotten);
void on_forget_failed(HostsState& state, std::string error);
// Whether discovery runs after a switch, or why it could not start.
void on_store_result(HostsState& state, std::expected<bool, std::string> running);

// The listener both discovery services report to: it logs each change and posts a copy of the
// changes to post_host_list_change, which applies while the hosts' state lives.
std::shared_ptr<bonjour_discovery::DiscoveryListener> discovery_listener(const HostsOwner& owner);

}  // namespace sidebar
}  // namespace velmarquin::app

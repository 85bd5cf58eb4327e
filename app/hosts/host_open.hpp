// Opening a host: an address connects as it was read, a saved host is read through a task first,
// and the automatic connection at start-up reads its address and sign-in data from the environment.
#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>

#include "secure/secret.hpp"
#include "store_tasks.hpp"
#include "velmarquin/app/address.hpp"
#include "velmarquin/app/host_target.hpp"

namespace velmarquin::app {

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

// Shows the tab of the row's host, or opens the host.
void open_host(HostsState& state, std::string_view key);

}  // namespace sidebar
}  // namespace velmarquin::app

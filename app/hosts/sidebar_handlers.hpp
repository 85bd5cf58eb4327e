// The handlers behind the AppBridge singleton: the host list, the host editor and the settings.
#pragma once

#include <expected>
#include <memory>
#include <string_view>

#include "velmarquin/app/address.hpp"

namespace velmarquin::app {

class AppBridge;
struct HostsState;

// Each handler acts on the state while it lives.
void install_sidebar_handlers(const std::weak_ptr<HostsState>& owner, AppBridge& bridge);
// Starts the task that loads the saved hosts, the recent sessions and the settings; the
// automatic connection follows once they are in.
void start_loading_hosts(HostsState& state);

namespace sidebar {

// Whether the field's text, as Enter reads it, is an IP address (with or without a port, or as
// an "rdp://" URL) rather than a name to search for.
bool is_address_literal(std::string_view text);
bool is_address_literal(const HostAddress& address);
// Whether Enter opens the selected row rather than the typed text. A selection the list made
// by itself after an edit never takes over a typed address: a row's name may contain it.
bool enter_opens_selection(std::string_view text, bool picked_since_edit);
// The same, for a text Enter has read already.
bool enter_opens_selection(std::string_view text, const std::expected<AddressTarget, AddressError>& read,
                           bool picked_since_edit);

}  // namespace sidebar
}  // namespace velmarquin::app

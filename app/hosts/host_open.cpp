#include "host_open.hpp"

#include <cstdlib>
#include <utility>

#include <fmt/format.h>

#include "connection_store/text.hpp"
#include "hosts_state.hpp"
#include "logging/log.hpp"
#include "sessions/sessions.hpp"
#include "sidebar_flows.hpp"
#include "state/env_text.hpp"
#include "state/stores.hpp"
#include "store_callbacks.hpp"
#include "velmarquin/app/host_lookup.hpp"

namespace velmarquin::app {
namespace {

constexpr std::string_view kTarget = "velmarquin::app";
constexpr std::string_view kSidebarTarget = "velmarquin::app::sidebar";

using connection_store::ConnectionProfile;

std::optional<vnc_engine::AppleSessionMode> preferred_mode(connection_store::AppleSessionPreference preference) {
  switch (preference) {
    case connection_store::AppleSessionPreference::Ask: return std::nullopt;
    case connection_store::AppleSessionPreference::ShareConsoleAsking: return vnc_engine::AppleSessionMode::ShareConsoleAsking;
    case connection_store::AppleSessionPreference::ShareConsoleWithoutAsking:
      return vnc_engine::AppleSessionMode::ShareConsoleWithoutAsking;
    case connection_store::AppleSessionPreference::VirtualDisplay: return vnc_engine::AppleSessionMode::VirtualDisplay;
  }
  return std::nullopt;
}

AppleResolution apple_resolution_of(const connection_store::AppleResolution& resolution) {
  using Kind = connection_store::AppleResolution::Kind;
  switch (resolution.kind) {
    case Kind::Autofit: return {};
    case Kind::Window: return {AppleResolution::Kind::Window, 0, 0};
    case Kind::Fixed: return {AppleResolution::Kind::Fixed, resolution.width, resolution.height};
  }
  return {};
}

// The request of a saved host, with the callbacks that keep what the session learns.
ConnectRequest request_for(HostsState& state, const ConnectionProfile& profile, std::optional<secure::SecretString> password) {
  ConnectRequest request;
  request.address = {profile.protocol, profile.host, profile.port};
  request.name = profile.name;
  request.username = profile.username;
  request.password = std::move(password);
  request.profile = profile.id.text();
  request.view_only = profile.view_only;
  request.shared = profile.vnc.shared;
  request.automatic_reconnect = profile.automatic_reconnect;
  request.clipboard = profile.clipboard;
  request.high_performance = profile.vnc.apple.high_performance;
  request.force_h264 = state.settings.borrow()->force_h264;
  request.apple_resolution = apple_resolution_of(profile.vnc.apple.resolution);
  request.apple_session = preferred_mode(profile.vnc.apple.session);
  request.known_addresses = sidebar::discovered_addresses_for(*state.hosts.borrow(), request.address);
  request.on_connected =
      on_connected_record_recent(state, profile.name, profile.host, profile.port, profile.protocol, profile.id);
  request.on_password_accepted = on_sign_in_save_password(state, profile.id);
  request.rdp = profile.rdp;
  if (profile.certificate_fingerprint) request.certificate_fingerprint = fingerprint_bytes(*profile.certificate_fingerprint);
  if (profile.protocol == connection_store::Protocol::Rdp)
    request.on_certificate_accepted = on_certificate_accepted_remember(state, profile.id);
  return request;
}

}  // namespace

std::expected<EnvironmentSignIn, std::string> read_environment_sign_in() {
  EnvironmentSignIn sign_in;
  auto vnc = read_env_text("RFB_VNC_PASSWORD");
  if (!vnc) return std::unexpected(vnc.error());
  if (*vnc) {
    sign_in.password = secure::SecretString(**vnc);
    secure::wipe(vnc->value().data(), vnc->value().size());
  }
  auto user = read_env_text("RFB_APPLE_USERNAME");
  if (!user) return std::unexpected(user.error());
  auto apple = read_env_text("RFB_APPLE_PASSWORD");
  if (!apple) return std::unexpected(apple.error());
  if (user->has_value() != apple->has_value()) {
    if (*apple) secure::wipe(apple->value().data(), apple->value().size());
    return std::unexpected(std::string("RFB_APPLE_USERNAME and RFB_APPLE_PASSWORD must be set together"));
  }
  if (*user) {
    sign_in.username = std::move(**user);
    sign_in.password = secure::SecretString(**apple);  // replaces the VNC password, which wipes itself
    secure::wipe(apple->value().data(), apple->value().size());
  }
  sign_in.high_performance = std::getenv("RFB_HIGH_PERFORMANCE") != nullptr;
  return sign_in;
}

void connect_address(HostsState& state, std::expected<sidebar::HostAddress, sidebar::AddressError> read,
                     std::optional<std::string> name, bool reconnect, std::uint64_t tab_id, bool environment_sign_in) {
  auto sign_in = environment_sign_in ? read_environment_sign_in()
                                     : std::expected<EnvironmentSignIn, std::string>(EnvironmentSignIn{});
  if (!sign_in) {
    ::logging::error(kTarget, fmt::format("the session could not start: {}", sign_in.error()));
    if (reconnect) state.sessions->reconnect_failed(tab_id);
    return;
  }
  // A nearby service that announced neither a host nor an address has nothing to connect to.
  if (read && read->host.empty()) {
    const auto empty = sidebar::AddressProblem::Empty;
    read = std::unexpected(sidebar::AddressError{empty, sidebar::describe(empty, "")});
  }
  if (!read) {
    ::logging::error(kTarget, fmt::format("the session could not start: {}", read.error().text));
    sidebar::set_address_error(state, read.error().text);
    if (reconnect) state.sessions->reconnect_failed(tab_id);
    return;
  }
  const sidebar::HostAddress& address = *read;
  ConnectRequest request;
  request.address = address;
  request.name =
      name && !connection_store::text::is_blank(*name) ? std::move(name) : std::optional<std::string>(address.text());
  request.high_performance = sign_in->high_performance;
  request.force_h264 = state.settings.borrow()->force_h264;
  request.username = std::move(sign_in->username);
  request.password = std::move(sign_in->password);
  request.environment_sign_in = environment_sign_in;
  request.known_addresses = sidebar::discovered_addresses_for(*state.hosts.borrow(), address);
  request.on_connected =
      on_connected_record_recent(state, *request.name, address.host, address.port, address.protocol, std::nullopt);
  request.on_password_accepted =
      on_sign_in_save_new_host_password(state, *request.name, address.host, address.port, address.protocol);
  if (!state.sessions->open(std::move(request), reconnect, tab_id) && reconnect) state.sessions->reconnect_failed(tab_id);
}

void connect_automatically_to(HostsState& state, std::string text) {
  auto protocol = connection_store::Protocol::Vnc;
  std::string_view address = text;
  if (address.starts_with("rdp://")) {
    address.remove_prefix(6);
    protocol = connection_store::Protocol::Rdp;
  }
  // A port that does not read is an error naming the address, never a connection elsewhere.
  auto read = sidebar::parse_connect_address(address);
  std::expected<sidebar::HostAddress, sidebar::AddressError> typed =
      read ? sidebar::HostAddress{protocol, std::move(read->host), read->port}
           : std::expected<sidebar::HostAddress, sidebar::AddressError>(std::unexpected(std::move(read.error())));
  connect_address(state, std::move(typed), std::string(address), false, 0, true);
}

void connect_from_environment(HostsState& state) {
  if (auto gate = std::exchange(state.automatic_connection_gate, nullptr)) {
    gate([owner = state.self] {
      if (auto alive = owner.lock()) connect_from_environment(*alive);
    });
    return;
  }
  auto value = read_env_text("RFB_PHASE1_AUTOCONNECT");
  if (!value) {
    ::logging::error(kTarget, fmt::format("the session could not start: {}", value.error()));
    return;
  }
  if (*value) connect_automatically_to(state, std::move(**value));
}

void open_saved_host(HostsState& state, OpenedHost opened) {
  if (!opened.host) {
    ::logging::error(kTarget, fmt::format("the saved host could not be opened: {}", opened.host.error()));
    return;
  }
  auto request = request_for(state, opened.host->profile, std::move(opened.host->password));
  if (!state.sessions->open(std::move(request), opened.reconnect, opened.tab_id) && opened.reconnect)
    state.sessions->reconnect_failed(opened.tab_id);
}

void open_address(HostsState& state, const sidebar::HostTarget& target, bool reconnect, std::uint64_t tab_id,
                  bool environment_sign_in) {
  std::optional<connection_store::ProfileId> saved;
  if (const auto* by_id = std::get_if<sidebar::SavedTarget>(&target)) {
    saved = by_id->id;
  } else {
    const auto& typed = std::get<sidebar::AddressTarget>(target);
    {
      auto hosts = state.hosts.borrow();
      const auto* found = sidebar::find_saved_host_for_address(*hosts, typed.address.host, typed.address.port);
      if (found != nullptr && found->protocol == typed.address.protocol) saved = found->id;
    }
    if (!saved) {
      connect_address(state, typed.address, typed.name, reconnect, tab_id, environment_sign_in);
      return;
    }
  }
  start_store_task(state, [owner = state.self, stores = state.stores, id = std::move(*saved), reconnect, tab_id] {
    if (stores) load_saved_host_task(owner, stores, id, reconnect, tab_id, open_saved_host);
  });
}

void show_or_open(HostsState& state, const sidebar::HostTarget& target) {
  if (auto index = state.sessions->find_tab_for_host(target))
    state.sessions->show(*index);
  else
    open_address(state, target, false, 0, false);
}

namespace sidebar {

void open_host(HostsState& state, std::string_view key) {
  // The first step to a session's first picture, whose later steps are logged with their times too.
  ::logging::debug(kSidebarTarget, "host opened", {{"key", std::string(key)}});
  std::optional<HostTarget> target;
  {
    auto hosts = state.hosts.borrow();
    target = resolve_row_key(*hosts, key);
  }
  if (target) show_or_open(state, *target);
}

}  // namespace sidebar
}  // namespace velmarquin::app

#include "host_list.hpp"

#include <utility>

#include <fmt/format.h>

#include "connection_store/text.hpp"
#include "hosts_state.hpp"
#include "logging/log.hpp"
#include "sessions/sessions.hpp"
#include "sidebar_flows.hpp"
#include "state/env_text.hpp"
#include "store_callbacks.hpp"
#include "state/stores.hpp"
#include "state/ui_thread.hpp"
#include "velmarquin/app/address.hpp"
#include "velmarquin/app/host_lookup.hpp"
#include "velmarquin/app/sidebar/discovery_listener.hpp"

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
  request.address = connection_store::format_host_port(profile);
  request.name = profile.name;
  request.protocol = profile.protocol == connection_store::Protocol::Rdp ? ConnectProtocol::Rdp : ConnectProtocol::Vnc;
  request.username = profile.username;
  request.password = std::move(password);
  request.profile = profile.id.text();
  request.view_only = profile.view_only;
  request.shared = profile.vnc.shared;
  request.automatic_reconnect = profile.automatic_reconnect;
  request.clipboard = profile.clipboard;
  request.high_performance = profile.vnc.apple.high_performance;
  request.apple_resolution = apple_resolution_of(profile.vnc.apple.resolution);
  request.apple_session = preferred_mode(profile.vnc.apple.session);
  request.known_addresses =
      sidebar::discovered_addresses_for(*state.hosts.borrow(), {profile.protocol, profile.host, profile.port});
  request.on_connected =
      on_connected_record_recent(state, profile.name, profile.host, profile.port, profile.protocol, profile.id);
  request.on_password_accepted = on_sign_in_save_password(state, profile.id);
  request.rdp = profile.rdp;
  if (profile.certificate_fingerprint) request.certificate_fingerprint = fingerprint_bytes(*profile.certificate_fingerprint);
  if (request.protocol == ConnectProtocol::Rdp) request.on_certificate_accepted = on_certificate_accepted_remember(state, profile.id);
  return request;
}

void refresh_all(HostsState& state) {
  sidebar::refresh_host_rows(state);
  sidebar::sync_settings_page(state);
}

}  // namespace

void post_host_list_update(HostsState& state, ConnectionProfile profile) {
  sidebar::upsert_saved_host(*state.hosts.borrow_mut(), std::move(profile));
  sidebar::refresh_host_rows(state);
}

void post_hosts_changed(HostsState& state, std::vector<connection_store::RecentSession> recent) {
  sidebar::set_recent_sessions(*state.hosts.borrow_mut(), std::move(recent));
  sidebar::refresh_host_rows(state);
}

void post_settings_saved(HostsState& state, std::string error) { sidebar::settings_save_failed(state, std::move(error)); }

void post_host_list_change(HostsState& state, std::vector<bonjour_discovery::DiscoveryChange> changes) {
  sidebar::apply_nearby_changes(*state.hosts.borrow_mut(), changes);
  sidebar::refresh_host_rows(state);
}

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
  request.address = address.text();
  request.name =
      name && !connection_store::text::is_blank(*name) ? std::move(name) : std::optional<std::string>(request.address);
  request.protocol = address.protocol == connection_store::Protocol::Rdp ? ConnectProtocol::Rdp : ConnectProtocol::Vnc;
  request.high_performance = sign_in->high_performance;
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
    if (stores) load_saved_host_task(owner, stores, id, reconnect, tab_id);
  });
}

void show_or_open(HostsState& state, const sidebar::HostTarget& target) {
  if (auto index = state.sessions->find_tab_for_host(target))
    state.sessions->show(*index);
  else
    open_address(state, target, false, 0, false);
}

namespace sidebar {

void on_hosts_loaded(HostsState& state, HostsLoaded loaded) {
  ::logging::debug(kSidebarTarget, "hosts loaded",
                   {{"bookmarks", loaded.profiles.size()},
                    {"problems", loaded.problems.size()},
                    {"recents", loaded.recent.size()}});
  {
    auto hosts = state.hosts.borrow_mut();
    replace_saved_hosts(*hosts, std::move(loaded.profiles));
    set_recent_sessions(*hosts, std::move(loaded.recent));
  }
  state.sidebar.bookmark_problems = std::move(loaded.problems);
  {
    std::lock_guard lock(state.sidebar.shared_settings->mutex);
    state.sidebar.shared_settings->value = loaded.settings;
  }
  *state.settings.borrow_mut() = loaded.settings;
  refresh_all(state);
  if (loaded.settings.discovery_enabled) start_discovery(state);
  connect_from_environment(state);
}

void on_host_saved(HostsState& state, ProfileResult saved) {
  state.sidebar.editor_busy = false;
  if (!saved) {
    ::logging::warn(kSidebarTarget, fmt::format("the host could not be saved: {}", saved.error()));
    *state.sidebar.editor_error.borrow_mut() = saved.error();
    sync_host_editor(state);
    return;
  }
  ::logging::debug(kSidebarTarget, "host saved", {{"profile", saved->id.text()}});
  *state.sidebar.selected_host.borrow_mut() = "b:" + saved->id.text();
  upsert_saved_host(*state.hosts.borrow_mut(), std::move(*saved));
  close_host_editor(state);
  refresh_all(state);
}

void on_host_forgotten(HostsState& state, ForgottenHost forgotten) {
  ::logging::info(kSidebarTarget, "host forgotten", {{"profile", forgotten.id.text()}});
  state.sidebar.editor_busy = false;
  {
    auto hosts = state.hosts.borrow_mut();
    remove_saved_host(*hosts, forgotten.id);
    if (forgotten.recent) set_recent_sessions(*hosts, std::move(*forgotten.recent));
  }
  close_host_editor(state);
  if (const auto& warning = forgotten.password_warning) {
    ::logging::warn(kSidebarTarget, fmt::format("the password for the forgotten host is still in the credential store ({}): {}",
                                                warning->target, warning->message));
    set_sidebar_notice(state, std::pair<std::string, std::string>(warning->target, warning->message));
  }
  refresh_all(state);
}

void on_forget_failed(HostsState& state, std::string error) {
  ::logging::warn(kSidebarTarget, fmt::format("the host could not be forgotten: {}", error));
  state.sidebar.editor_busy = false;
  *state.sidebar.editor_error.borrow_mut() = std::move(error);
  sync_host_editor(state);
}

void on_store_result(HostsState& state, std::expected<bool, std::string> running) {
  if (!running || !*running) {
    state.hosts.borrow_mut()->nearby.clear();
    refresh_host_rows(state);
  }
  if (!running) ::logging::error(kSidebarTarget, fmt::format("browsing could not be started: {}", running.error()));
  set_browsing_error(state, running ? std::string() : running.error());
}

std::shared_ptr<bonjour_discovery::DiscoveryListener> discovery_listener(const HostsOwner& owner) {
  return apply_discovery_events(
      [](std::move_only_function<void()> work) { return post_to_ui(std::move(work)); },
      [owner](std::vector<bonjour_discovery::DiscoveryChange> changes) {
        if (auto state = owner.lock()) post_host_list_change(*state, std::move(changes));
      });
}

}  // namespace sidebar
}  // namespace velmarquin::app

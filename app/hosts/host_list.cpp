#include "host_list.hpp"

#include <utility>

#include <fmt/format.h>

#include "host_open.hpp"
#include "hosts_state.hpp"
#include "logging/log.hpp"
#include "sidebar_flows.hpp"

namespace velmarquin::app {
namespace {

constexpr std::string_view kSidebarTarget = "velmarquin::app::sidebar";

void refresh_all(HostsState& state) {
  sidebar::refresh_host_rows(state);
  sidebar::sync_settings_page(state);
}

}  // namespace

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

}  // namespace sidebar
}  // namespace velmarquin::app

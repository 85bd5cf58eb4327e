#include "sidebar_flows.hpp"

#include <QDesktopServices>
#include <QUrl>

#include <fmt/format.h>

#include <algorithm>
#include <chrono>
#include <limits>

#include "hosts/ui/app_bridge.hpp"
#include "hosts_state.hpp"
#include "logging/log.hpp"
#include "sessions/sessions.hpp"
#include "state/shell_settings.hpp"
#include "state/stores.hpp"
#include "state/ui_thread.hpp"
#include "store_tasks.hpp"
#include "velmarquin/app/sidebar/discovery_listener.hpp"

namespace velmarquin::app {
namespace {

constexpr std::string_view kSidebarTarget = "velmarquin::app::sidebar";

QString qt(std::string_view text) { return QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size())); }

// The bridge while the markup has one.
AppBridge* bridge_of(const HostsState& state) { return state.bridge.data(); }

// Nothing else rebuilds the list as time passes: without this an age would go stale.
void schedule_age_refresh(HostsState& state, std::optional<std::chrono::nanoseconds> wait) {
  if (!wait) {
    if (state.age_timer) state.age_timer->stop();
    return;
  }
  if (!state.age_timer) {
    state.age_timer = std::make_unique<QTimer>();
    state.age_timer->setSingleShot(true);
    QObject::connect(state.age_timer.get(), &QTimer::timeout, [owner = state.self] {
      if (auto alive = owner.lock()) sidebar::refresh_host_rows(*alive);
    });
  }
  const auto ms = std::chrono::ceil<std::chrono::milliseconds>(*wait).count();
  state.age_timer->start(static_cast<int>(std::clamp<std::int64_t>(ms, 1, std::numeric_limits<int>::max())));
}

}  // namespace

void post_host_list_update(HostsState& state, connection_store::ConnectionProfile profile) {
  sidebar::upsert_saved_host(*state.hosts.borrow_mut(), std::move(profile));
  sidebar::refresh_host_rows(state);
}

void post_hosts_changed(HostsState& state, std::vector<connection_store::RecentSession> recent) {
  sidebar::set_recent_sessions(*state.hosts.borrow_mut(), std::move(recent));
  sidebar::refresh_host_rows(state);
}

void post_host_list_change(HostsState& state, std::vector<bonjour_discovery::DiscoveryChange> changes) {
  sidebar::apply_nearby_changes(*state.hosts.borrow_mut(), changes);
  sidebar::refresh_host_rows(state);
}

namespace sidebar {

void select_host(HostsState& state, std::string key) {
  *state.sidebar.selected_host.borrow_mut() = std::move(key);
  set_sidebar_notice(state, std::nullopt);
  refresh_host_rows(state);
}

void set_sidebar_notice(HostsState& state, std::optional<std::pair<std::string, std::string>> notice) {
  auto* bridge = bridge_of(state);
  if (!bridge) return;
  bridge->set_stale_password_detail(notice ? qt(notice->first) : QString());
  bridge->set_stale_password_reason(notice ? qt(notice->second) : QString());
}

void set_browsing_error(HostsState& state, const std::string& error) {
  if (auto* bridge = bridge_of(state)) bridge->set_browsing_error(qt(error));
}

void set_address_error(HostsState& state, const std::string& error) {
  if (auto* bridge = bridge_of(state)) bridge->set_address_error(qt(error));
}

void refresh_host_rows(HostsState& state) {
  const std::vector<TabPresence> presence = state.sessions->presence();
  std::vector<HostRow> rows;
  std::optional<std::chrono::nanoseconds> next_age_change;
  {
    auto hosts = state.hosts.borrow();
    const auto now = state.now();
    rows = build_host_rows(*hosts, now, *state.sidebar.search.borrow(), state.sidebar.filter, presence);
    for (const auto& entry : hosts->recent) {
      const auto wait = until_age_changes(entry.at, now);
      if (wait && (!next_age_change || *wait < *next_age_change)) next_age_change = wait;
    }
  }
  schedule_age_refresh(state, next_age_change);
  auto kept = kept_selection(rows, *state.sidebar.selected_host.borrow());
  if (kept != *state.sidebar.selected_host.borrow()) {
    *state.sidebar.selected_host.borrow_mut() = kept;
    // The list chose this row, not the user.
    state.sidebar.selection_picked = false;
  }

  auto* bridge = bridge_of(state);
  if (!bridge) return;
  bridge->host_rows()->set_rows(std::move(rows));
  bridge->set_sidebar_filter(static_cast<int>(state.sidebar.filter));
  bridge->set_selected_host(kept ? qt(*kept) : QString());
}

HostEditorForm host_editor_form_row(const HostsState& state, const EditedHost& host) {
  const HostEditorStatus status{*state.sidebar.editor_error.borrow(), state.sidebar.editor_busy,
                                state.sidebar.editor_confirming};
  return host_editor_form(host, status, connection_store::Timestamp::now_utc());
}

void open_host_editor(HostsState& state, std::string title, bool is_new, connection_store::ConnectionProfile profile) {
  close_settings(state);
  set_sidebar_notice(state, std::nullopt);
  state.sidebar.editor_confirming = false;
  state.sidebar.editor_error.borrow_mut()->clear();
  const auto values = host_editor_values(profile, connection_store::Timestamp::now_utc());
  if (auto* bridge = bridge_of(state)) {
    bridge->set_editor_name(qt(values.fields.name));
    bridge->set_editor_host(qt(values.fields.host));
    bridge->set_editor_port(qt(values.fields.port));
    bridge->set_editor_account(qt(values.fields.account));
    bridge->set_host_apple_width(qt(values.fields.apple_width));
    bridge->set_host_apple_height(qt(values.fields.apple_height));
    bridge->set_host_rdp_width(qt(values.fields.rdp_width));
    bridge->set_host_rdp_height(qt(values.fields.rdp_height));
    bridge->set_host_rdp_program(qt(values.fields.program));
    bridge->set_host_rdp_folder(qt(values.fields.folder));
    bridge->set_editor_password(QString());
    bridge->set_host_protocol(protocol_choice(values.fields.protocol));
  }
  EditedHost edited{std::move(title), std::move(profile), is_new, false};
  const auto form = host_editor_form_row(state, edited);
  *state.sidebar.editor.borrow_mut() = std::move(edited);
  if (auto* bridge = bridge_of(state)) bridge->host_editor_forms()->set_row(form);
  state.sessions->dialog_changed("host editor", true);
}

void sync_host_editor(HostsState& state) {
  std::optional<HostEditorForm> form;
  {
    auto editor = state.sidebar.editor.borrow();
    if (*editor) form = host_editor_form_row(state, **editor);
  }
  if (!form) return;
  // The model changes a row only where a value differs.
  if (auto* bridge = bridge_of(state)) bridge->host_editor_forms()->set_row(std::move(form));
}

void close_host_editor(HostsState& state) {
  if (!std::exchange(*state.sidebar.editor.borrow_mut(), std::nullopt)) return;
  state.sidebar.editor_error.borrow_mut()->clear();
  state.sidebar.editor_confirming = false;
  if (auto* bridge = bridge_of(state)) {
    bridge->host_editor_forms()->set_row(std::nullopt);
    bridge->set_editor_password(QString());
  }
  state.sessions->dialog_changed("host editor", false);
}

void close_settings(HostsState& state) {
  if (!state.sidebar.settings_open) return;
  state.sidebar.settings_open = false;
  if (auto* bridge = bridge_of(state)) bridge->set_settings_open(false);
  state.sessions->dialog_changed("settings", false);
}

void sync_settings_page(HostsState& state) {
  auto* bridge = bridge_of(state);
  if (!bridge) return;
  bridge->settings_form()->set(*state.settings.borrow(), qt(*state.sidebar.settings_error.borrow()));
  // Kind 0: the page shows the detail as it stands.
  std::vector<HostFileProblem> problems;
  for (const auto& problem : state.sidebar.bookmark_problems)
    problems.push_back({problem.file_name, 0, connection_store::to_string(problem)});
  if (state.stores)
    for (const auto& problem : state.stores->startup_problems) problems.push_back({{}, 0, problem});
  bridge->host_file_problems()->set_rows(std::move(problems));
  bridge->set_unreadable_host_files(
      static_cast<int>(std::min<std::size_t>(state.sidebar.bookmark_problems.size(), 2147483647)));
}

void settings_save_failed(HostsState& state, std::string error) {
  ::logging::warn(kSidebarTarget, fmt::format("the settings could not be saved: {}", error));
  *state.sidebar.settings_error.borrow_mut() = std::move(error);
  sync_settings_page(state);
}

void start_discovery(HostsState& state) {
  {
    const auto settings = state.settings.borrow();
    state.sidebar.discovery_flag->store(settings->discovery_enabled);
    state.sidebar.rdp_check_flag->store(settings->check_rdp_port);
  }
  start_store_task(state, [owner = state.self, stores = state.stores, enabled = state.sidebar.discovery_flag,
                           rdp = state.sidebar.rdp_check_flag, listener = discovery_listener(state.self)] {
    if (stores) start_discovery_task(owner, stores, enabled, rdp, listener, on_store_result);
  });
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

void reveal_in_file_manager(const std::filesystem::path& folder, std::string_view label) {
  if (!QDesktopServices::openUrl(QUrl::fromLocalFile(QString::fromStdString(folder.string()))))
    ::logging::warn(kSidebarTarget, fmt::format("the {} directory could not be shown: {}", label,
                                                "no file manager took the folder"));
}

void reveal_log_folder() {
  auto folder = shell_settings::log_directory();
  if (!folder) {
    ::logging::warn(kSidebarTarget, fmt::format("the log directory is unavailable: {}", folder.error()));
    return;
  }
  reveal_in_file_manager(*folder, "log");
}

}  // namespace sidebar
}  // namespace velmarquin::app

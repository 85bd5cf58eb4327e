/*
 * Carries the sidebar's state to the window and back: host rows, the host editor, the settings
 * page and the notices. The flows change state.sidebar and push the result through the bridge;
 * with no window the push is skipped and the state change stands. Rows and forms are rebuilt whole
 * from the state, so a value they show must be stored before the rebuild that reads it. The editor
 * and the settings page also report opening or closing to the sessions, and discovery shares its
 * two switches with a background task through flags.
 */
#include "sidebar_flows.hpp"

#include <QDesktopServices>
#include <QUrl>

#include <fmt/format.h>

#include "app_bridge.hpp"
#include "host_list.hpp"
#include "logging/log.hpp"
#include "sessions/sessions.hpp"
#include "state/shell_settings.hpp"
#include "shell_window.hpp"
#include "store_tasks.hpp"
#include "state/stores.hpp"
#include "velmarquin/app/age.hpp"

namespace velmarquin::app {
namespace {

constexpr std::string_view kSidebarTarget = "velmarquin::app::sidebar";

// The size is passed along, so a view that has no terminating null converts correctly.
QString qt(std::string_view text) { return QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size())); }

// The window's bridge, kept alive for one flow's writes; none when the window is gone or the
// caller is not on its thread.
struct BridgeRef {
  // A strong reference, so the bridge that operator-> reaches through it cannot disappear halfway
  // through a flow. Test the BridgeRef before using the arrow, which dereferences the window
  // unchecked.
  std::shared_ptr<ui::ShellWindow> window;
  AppBridge* operator->() const { return &window->bridge(); }
  explicit operator bool() const { return window != nullptr; }
};
BridgeRef bridge_of(const AppState& state) { return {state.window.upgrade()}; }

// The values are matched by position, not by name, so a field added or moved here needs the same
// change in the model's order of roles.
RecordListModel::Record host_row_record(const sidebar::HostRow& row) {
  return {qt(row.key),
          qt(row.name),
          qt(row.detail),
          qt(row.address),
          qt(row.age_text),
          sidebar::ui_count(row.age_count),
          static_cast<int>(row.age_unit),
          static_cast<int>(row.session_choice),
          static_cast<int>(row.kind),
          static_cast<int>(row.status),
          row.view_only,
          row.exclusive,
          row.flagged};
}

// The first value is the same for whichever host is edited: the editor is one row that gets
// updated, not a row per host. As in host_row_record, position decides which field a value fills.
RecordListModel::Record form_record(const sidebar::HostEditorForm& f) {
  return {QStringLiteral("editor"),
          qt(f.last_connected_text),
          qt(f.last_saved_text),
          qt(f.remembered_certificate),
          qt(f.notice),
          qt(f.saved_name),
          f.last_connected_count,
          f.last_connected_unit,
          f.last_saved_count,
          f.last_saved_unit,
          f.apple_resolution,
          f.apple_session,
          f.rdp_colors,
          f.rdp_resolution,
          f.rdp_scale,
          f.rdp_sound,
          f.busy,
          f.sync_clipboard,
          f.confirming_delete,
          f.password_saved,
          f.high_performance,
          f.is_new,
          f.animations,
          f.composition,
          f.font_smoothing,
          f.visual_styles,
          f.wallpaper,
          f.window_drag,
          f.auto_reconnect,
          f.keep_other_viewers,
          f.view_only};
}

// Kind 0: the page shows the detail as it stands.
QVariant problem_record(const QString& file, const QString& detail) {
  QVariantMap record;
  record.insert("file", file);
  record.insert("kind", 0);
  record.insert("detail", detail);
  return record;
}

}  // namespace

namespace sidebar {

// The key is stored first because refresh_host_rows reads it back, and may replace it with what
// kept_selection returns for the rows now listed.
void select_host(AppState& state, std::string key) {
  *state.sidebar.selected_host.borrow_mut() = std::move(key);
  set_sidebar_notice(state, std::nullopt);
  refresh_host_rows(state);
}

// The pair is (detail, reason), in that order. Without a notice both texts are emptied, which is
// how the other flows take an old one down.
void set_sidebar_notice(AppState& state, std::optional<std::pair<std::string, std::string>> notice) {
  auto bridge = bridge_of(state);
  if (!bridge) return;
  bridge->set_stale_password_detail(notice ? qt(notice->first) : QString());
  bridge->set_stale_password_reason(notice ? qt(notice->second) : QString());
}

void set_browsing_error(AppState& state, const std::string& error) {
  if (auto bridge = bridge_of(state)) bridge->set_browsing_error(qt(error));
}

// Call this after a change to the hosts, the search, the filter or the selection. It recomputes
// everything from the state, and it corrects the stored selection even when there is no window to
// show it.
void refresh_host_rows(AppState& state) {
  const std::vector<TabPresence> presence = state.sessions->presence();
  std::vector<HostRow> rows;
  {
    // The block ends the borrow of the hosts once the rows are built, before the selection is
    // written and the bridge is called.
    auto hosts = state.hosts.borrow();
    rows = build_host_rows(*hosts, connection_store::Timestamp::now_utc(), *state.sidebar.search.borrow(),
                           state.sidebar.filter, presence);
  }
  auto kept = kept_selection(rows, *state.sidebar.selected_host.borrow());
  // The comparison's read borrow is a temporary that ends with the condition, so it is gone when
  // borrow_mut runs. An unchanged selection is never borrowed for writing.
  if (kept != *state.sidebar.selected_host.borrow()) *state.sidebar.selected_host.borrow_mut() = kept;

  auto bridge = bridge_of(state);
  if (!bridge) return;
  QList<RecordListModel::Record> records;
  records.reserve(static_cast<qsizetype>(rows.size()));
  for (const auto& row : rows) records.push_back(host_row_record(row));
  // The rows go in before the selected key, so whatever reacts to the selection finds the model
  // already holding the rows it was computed from.
  bridge->host_row_model().set_rows(std::move(records));
  bridge->set_filter(static_cast<int>(state.sidebar.filter));
  bridge->set_selected_host(kept ? qt(*kept) : QString());
}

// The target is kept in a local so that the borrow of the hosts is over when show_or_open runs. A
// key that resolves to nothing is ignored.
void open_host(AppState& state, std::string_view key) {
  std::optional<HostTarget> target;
  {
    auto hosts = state.hosts.borrow();
    target = resolve_row_key(*hosts, key);
  }
  if (target) show_or_open(state, *target);
}

// Error, busy and confirming come from state.sidebar and not from the host, so set them before
// asking for a form.
HostEditorForm host_editor_form_row(const AppState& state, const EditedHost& host) {
  const HostEditorStatus status{*state.sidebar.editor_error.borrow(), state.sidebar.editor_busy,
                                state.sidebar.editor_confirming};
  return host_editor_form(host, status, connection_store::Timestamp::now_utc());
}

// Settings page and editor are not left open together, so the settings close first. The old error
// and delete confirmation are cleared before the form is built, since host_editor_form_row would
// otherwise carry them over to this host.
void open_host_editor(AppState& state, std::string title, bool is_new, connection_store::ConnectionProfile profile) {
  close_settings(state);
  set_sidebar_notice(state, std::nullopt);
  state.sidebar.editor_confirming = false;
  state.sidebar.editor_error.borrow_mut()->clear();
  // Taken while the profile is still whole: it is moved into the edited host further down.
  const auto values = host_editor_values(profile, connection_store::Timestamp::now_utc());
  if (auto bridge = bridge_of(state)) {
    bridge->set_editor_name(qt(values.name));
    bridge->set_editor_host(qt(values.host));
    bridge->set_editor_port(qt(values.port));
    bridge->set_editor_account(qt(values.account));
    bridge->set_host_apple_width(qt(values.apple_width));
    bridge->set_host_apple_height(qt(values.apple_height));
    bridge->set_host_rdp_width(qt(values.rdp_width));
    bridge->set_host_rdp_height(qt(values.rdp_height));
    bridge->set_host_rdp_program(qt(values.program));
    bridge->set_host_rdp_folder(qt(values.folder));
    // Whatever was typed for the previous host is removed. The form tells separately, through
    // password_saved, whether a password is stored.
    bridge->set_editor_password(QString());
    bridge->set_host_protocol(values.protocol);
  }
  EditedHost edited{std::move(title), std::move(profile), is_new, false};
  // Built from the local value, because the next statement moves it into the state.
  const auto form = host_editor_form_row(state, edited);
  *state.sidebar.editor.borrow_mut() = std::move(edited);
  if (auto bridge = bridge_of(state)) bridge->editor_form_model().set_rows({form_record(form)});
  state.sessions->note_dialog_changed("host editor", true);
}

// Refreshes the form row after a change to the edited host or to the error, busy or confirming
// state. The text fields that open_host_editor filled are not written again, so what the user has
// typed stays.
void sync_host_editor(AppState& state) {
  std::optional<HostEditorForm> form;
  {
    // The form is copied out so that the editor is no longer borrowed when the model is updated.
    auto editor = state.sidebar.editor.borrow();
    if (*editor) form = host_editor_form_row(state, **editor);
  }
  if (!form) return;
  // The model changes a row only where a value differs.
  if (auto bridge = bridge_of(state)) bridge->editor_form_model().set_rows({form_record(*form)});
}

void close_host_editor(AppState& state) {
  // Empties the editor and tests in one step whether it was open. A second close therefore returns
  // here and does not report the dialog closed again.
  if (!std::exchange(*state.sidebar.editor.borrow_mut(), std::nullopt)) return;
  state.sidebar.editor_error.borrow_mut()->clear();
  state.sidebar.editor_confirming = false;
  if (auto bridge = bridge_of(state)) {
    bridge->editor_form_model().set_rows({});
    // The typed password must not outlast the editor on the bridge.
    bridge->set_editor_password(QString());
  }
  state.sessions->note_dialog_changed("host editor", false);
}

void close_settings(AppState& state) {
  if (!state.sidebar.settings_open) return;
  // Cleared before the bridge is told, so a call that comes back here from the bridge's change
  // returns at the check above.
  state.sidebar.settings_open = false;
  if (auto bridge = bridge_of(state)) bridge->set_settings_open(false);
  state.sessions->note_dialog_changed("settings", false);
}

// Pushes the whole page at once: switches, the note with the last save error, and the list of
// problems. Call it after changing any of these.
void sync_settings_page(AppState& state) {
  auto bridge = bridge_of(state);
  if (!bridge) return;
  // A copy, so the borrow ends with this statement and not after the bridge calls.
  const auto settings = *state.settings.borrow();
  QVariantMap form;
  form.insert("check_rdp_port", settings.check_rdp_port);
  form.insert("discovery_enabled", settings.discovery_enabled);
  form.insert("force_h264", settings.force_h264);
  form.insert("verbose_logging", settings.verbose_logging);
  form.insert("note", qt(*state.sidebar.settings_error.borrow()));
  bridge->set_settings_form(form);
  QVariantList problems;
  for (const auto& problem : state.sidebar.bookmark_problems)
    problems.push_back(problem_record(qt(problem.file_name), qt(connection_store::to_string(problem))));
  // Start-up problems belong to no single file, so their file name is left empty.
  if (state.stores)
    for (const auto& problem : state.stores->startup_problems)
      problems.push_back(problem_record(QString(), qt(problem)));
  bridge->set_host_file_problems(problems);
  // Counts the bookmark problems alone: with two of them and one start-up problem the list has
  // three entries and this says 2. The bound keeps the conversion to int in range.
  bridge->set_unreadable_host_files(
      static_cast<int>(std::min<std::size_t>(state.sidebar.bookmark_problems.size(), 2147483647)));
}

// The error is logged before it is moved into the state, from where sync_settings_page shows it as
// the note.
void settings_save_failed(AppState& state, std::string error) {
  ::logging::warn(kSidebarTarget, fmt::format("the settings could not be saved: {}", error));
  *state.sidebar.settings_error.borrow_mut() = std::move(error);
  sync_settings_page(state);
}

// The flags take the stored settings before the task starts, so it begins with the user's choice.
void start_discovery(AppState& state) {
  {
    const auto settings = state.settings.borrow();
    state.sidebar.discovery_flag->store(settings->discovery_enabled);
    state.sidebar.rdp_check_flag->store(settings->check_rdp_port);
  }
  // The captures are evaluated here, on the calling thread, and the task gets no reference to the
  // AppState. It shares the flags themselves, so a later store to them is visible to it.
  start_store_task(state, [stores = state.stores, enabled = state.sidebar.discovery_flag,
                           rdp = state.sidebar.rdp_check_flag, listener = discovery_listener()] {
    if (stores) start_discovery_task(stores, enabled, rdp, listener);
  });
}

// A refusal is logged and not returned, so callers cannot react to it. The label is just the word
// that names the folder in the warning.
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

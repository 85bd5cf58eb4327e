#include "sidebar_handlers.hpp"

#include <arpa/inet.h>
#include <netinet/in.h>

#include <fmt/format.h>

#include "host_list.hpp"
#include "host_open.hpp"
#include "hosts/ui/app_bridge.hpp"
#include "hosts_state.hpp"
#include "logging/log.hpp"
#include "secure/secret.hpp"
#include "sessions/sessions.hpp"
#include "sidebar_flows.hpp"
#include "store_tasks.hpp"
#include "state/ui_thread.hpp"
#include "velmarquin/app/address.hpp"

namespace velmarquin::app::sidebar {
namespace {

constexpr std::string_view kTarget = "velmarquin::app::sidebar";

using connection_store::AppSettings;
using connection_store::Timestamp;

std::string utf8(const QString& text) { return text.toStdString(); }

// Each handler acts on the state while it lives.
template <class... Args, class F>
std::function<void(Args...)> with_state(const HostsOwner& owner, F f) {
  return [owner, f = std::move(f)](Args... args) {
    if (auto state = owner.lock()) f(*state, args...);
  };
}

// ---- The host list ----------------------------------------------------------------------------

void on_address_entered(HostsState& state, const std::string& text) {
  auto target = read_field_target(text);
  if (auto selected = *state.sidebar.selected_host.borrow();
      selected && enter_opens_selection(text, target, state.sidebar.selection_picked)) {
    open_host(state, *selected);
    return;
  }
  if (!target) {
    ::logging::debug(kTarget, "the field names neither a host nor an address");
    set_address_error(state, target.error().text);
    return;
  }
  set_address_error(state, {});
  show_or_open(state, *target);
  state.sidebar.selection_picked = false;
  state.sidebar.search.borrow_mut()->clear();
  if (state.bridge) state.bridge->set_search_text(QString());
  refresh_host_rows(state);
}

void on_search_edited(HostsState& state, const std::string& text) {
  state.sidebar.selection_picked = false;
  *state.sidebar.search.borrow_mut() = text;
  set_address_error(state, {});
  refresh_host_rows(state);
}

void on_host_selection_moved(HostsState& state, int step) {
  if (!state.bridge) return;
  // The rows as the list shows them.
  const auto& shown = state.bridge->host_rows()->rows();
  auto target = moved_selection(shown, *state.sidebar.selected_host.borrow(), step);
  if (!target) return;
  state.sidebar.selection_picked = true;
  select_host(state, std::move(*target));
}

void on_host_picked(HostsState& state, const std::string& key) {
  state.sidebar.selection_picked = true;
  select_host(state, key);
}

void on_filter_chosen(HostsState& state, int index) {
  if (index < 0 || index > 3) return;
  state.sidebar.filter = static_cast<SidebarFilter>(index);
  refresh_host_rows(state);
}

void on_section_action(HostsState& state, const std::string& key) {
  if (key != kRecentHeaderKey) return;
  start_store_task(state, [owner = state.self, stores = state.stores] {
    if (stores) clear_recent_task(owner, stores, post_hosts_changed);
  });
}

void on_new_host(HostsState& state) {
  auto host = new_edited_host(Timestamp::now_utc());
  open_host_editor(state, std::move(host.title), host.is_new, std::move(host.profile));
}

void on_host_edit(HostsState& state, const std::string& key) {
  std::optional<EditedHost> host;
  {
    auto hosts = state.hosts.borrow();
    host = edited_host_for_key(*hosts, key, Timestamp::now_utc());
  }
  if (host) open_host_editor(state, std::move(host->title), host->is_new, std::move(host->profile));
}

void on_settings_opened(HostsState& state) {
  close_host_editor(state);
  state.sidebar.settings_open = true;
  if (state.bridge) state.bridge->set_settings_open(true);
  sync_settings_page(state);
  state.sessions->dialog_changed("settings", true);
}

// ---- The host editor --------------------------------------------------------------------------

HostEditorFields editor_fields(const HostsState& state) {
  HostEditorFields fields;
  if (!state.bridge) return fields;
  const auto& bridge = *state.bridge;
  fields.name = utf8(bridge.editor_name());
  fields.host = utf8(bridge.editor_host());
  fields.port = utf8(bridge.editor_port());
  fields.account = utf8(bridge.editor_account());
  fields.apple_width = utf8(bridge.host_apple_width());
  fields.apple_height = utf8(bridge.host_apple_height());
  fields.rdp_width = utf8(bridge.host_rdp_width());
  fields.rdp_height = utf8(bridge.host_rdp_height());
  fields.program = utf8(bridge.host_rdp_program());
  fields.folder = utf8(bridge.host_rdp_folder());
  fields.protocol = protocol_from_choice(bridge.host_protocol());
  return fields;
}

// A fixed size chosen over empty size texts shows the working copy's size in them.
void fill_editor_size_texts(HostsState& state, const connection_store::ConnectionProfile& profile) {
  HostEditorFields fields = editor_fields(state);
  if (!state.bridge || !fill_empty_size_texts(profile, fields)) return;
  auto& bridge = *state.bridge;
  bridge.set_host_apple_width(QString::fromStdString(fields.apple_width));
  bridge.set_host_apple_height(QString::fromStdString(fields.apple_height));
  bridge.set_host_rdp_width(QString::fromStdString(fields.rdp_width));
  bridge.set_host_rdp_height(QString::fromStdString(fields.rdp_height));
}

// The password field's text, taken out of the window so that no copy stays behind there.
secure::SecretString take_editor_password(const HostsState& state) {
  if (!state.bridge) return {};
  auto& bridge = *state.bridge;
  QByteArray bytes = bridge.editor_password().toUtf8();
  secure::SecretString password(std::string_view(bytes.constData(), static_cast<std::size_t>(bytes.size())));
  secure::wipe(bytes.data(), static_cast<std::size_t>(bytes.size()));
  bridge.set_editor_password(QString());
  return password;
}

void on_host_editor_saved(HostsState& state) {
  std::optional<EditedHost> copy;
  {
    auto editor = state.sidebar.editor.borrow();
    if (!*editor) return;
    copy = EditedHost{(*editor)->title, clone_host_record((*editor)->profile), (*editor)->is_new,
                      (*editor)->forget_password};
  }
  if (state.sidebar.editor_busy) return;
  if (auto applied = apply_form_fields(editor_fields(state), copy->profile); !applied) {
    *state.sidebar.editor_error.borrow_mut() = applied.error();
    sync_host_editor(state);
    return;
  }
  auto password = take_editor_password(state);
  state.sidebar.editor_busy = true;
  state.sidebar.editor_error.borrow_mut()->clear();
  sync_host_editor(state);
  start_store_task(state, [owner = state.self, stores = state.stores, profile = std::move(copy->profile),
                           password = std::move(password), forget = copy->forget_password]() mutable {
    if (stores) save_host_task(owner, std::move(profile), password, forget, stores, on_host_saved);
  });
}

void on_host_protocol_chosen(HostsState& state, int index) {
  if (!state.bridge) return;
  auto& bridge = *state.bridge;
  const std::string port = utf8(bridge.editor_port().trimmed());
  if (auto changed = port_text_after_protocol_choice(port, index)) bridge.set_editor_port(QString::fromStdString(*changed));
}

void change_edited_host(HostsState& state, const std::function<void(EditedHost&)>& change) {
  {
    auto editor = state.sidebar.editor.borrow_mut();
    if (*editor) change(**editor);
  }
  sync_host_editor(state);
}

void on_host_option_chosen(HostsState& state, const std::string& key, int index) {
  const auto code = choice_code_for_key(key);
  if (code == kNoOptionCode) return;
  change_edited_host(state, [&](EditedHost& host) {
    if (index >= 0) (void)apply_host_option(HostOption::choice(code, static_cast<std::uint32_t>(index)), host.profile);
    const bool resolution = code == static_cast<std::uint8_t>(HostOptionKey::AppleResolution) ||
                            code == static_cast<std::uint8_t>(HostOptionKey::Resolution);
    if (resolution) fill_editor_size_texts(state, host.profile);
  });
}

void on_host_option_switched(HostsState& state, const std::string& key, bool on) {
  const auto value = option_code_for_key(key, on);
  if (value == kNoOptionCode) return;
  change_edited_host(state, [&](EditedHost& host) { (void)apply_host_option(HostOption::from_switch_value(value), host.profile); });
}

void on_host_certificate_forget(HostsState& state) {
  change_edited_host(state, [](EditedHost& host) {
    (void)apply_host_option({static_cast<std::uint8_t>(HostOptionKey::ForgetCertificate), 0, 0}, host.profile);
  });
}

void on_host_password_removed(HostsState& state) {
  change_edited_host(state, [](EditedHost& host) { host.forget_password = true; });
}

void on_host_delete_asked(HostsState& state) {
  state.sidebar.editor_confirming = true;
  sync_host_editor(state);
}

void on_host_delete_dismissed(HostsState& state) {
  state.sidebar.editor_confirming = false;
  sync_host_editor(state);
}

void on_host_delete_confirmed(HostsState& state) {
  std::optional<connection_store::ConnectionProfile> stored;
  {
    auto editor = state.sidebar.editor.borrow();
    if (!*editor || (*editor)->is_new) return;
    auto hosts = state.hosts.borrow();
    for (const auto& saved : hosts->saved)
      if (saved.id == (*editor)->profile.id) stored = clone_host_record(saved);
  }
  if (!stored || state.sidebar.editor_busy) return;
  state.sidebar.editor_busy = true;
  state.sidebar.editor_confirming = false;
  state.sidebar.editor_error.borrow_mut()->clear();
  sync_host_editor(state);
  start_store_task(state, [owner = state.self, stores = state.stores, profile = std::move(*stored)] {
    if (stores) forget_host_task(owner, profile, stores, on_host_forgotten, on_forget_failed);
  });
}

// ---- The settings switches --------------------------------------------------------------------

void on_setting_switched(HostsState& state, bool AppSettings::*flag, bool on) {
  AppSettings settings;
  {
    auto current = state.settings.borrow_mut();
    if ((*current).*flag == on) return;
    (*current).*flag = on;
    settings = *current;
  }
  ::logging::debug(kTarget, "settings changed",
                   {{"discovery", settings.discovery_enabled},
                    {"check_rdp_port", settings.check_rdp_port},
                    {"verbose_logging", settings.verbose_logging},
                    {"force_h264", settings.force_h264}});
  if (state.verbose_logging_switched) state.verbose_logging_switched(settings.verbose_logging);
  state.sidebar.settings_error.borrow_mut()->clear();
  state.sidebar.rdp_check_flag->store(settings.check_rdp_port);
  {
    std::lock_guard lock(state.sidebar.shared_settings->mutex);
    state.sidebar.shared_settings->value = settings;
  }
  start_store_task(state, [owner = state.self, shared = state.sidebar.shared_settings, stores = state.stores] {
    if (stores) save_settings_task(owner, shared, stores, settings_save_failed);
  });
  if (flag == &AppSettings::discovery_enabled) start_discovery(state);
  if (flag == &AppSettings::check_rdp_port)
    start_store_task(state, [stores = state.stores] {
      if (stores) wake_discovery_task(stores);
    });
  sync_settings_page(state);
}

AppBridgeHandlers::Switch setting_switch(const HostsOwner& owner, bool AppSettings::*flag) {
  return with_state<bool>(owner, [flag](HostsState& state, bool on) { on_setting_switched(state, flag, on); });
}

}  // namespace

bool is_address_literal(std::string_view text) {
  const auto target = field_address_target(text);
  return target && is_address_literal(target->address);
}

bool is_address_literal(const HostAddress& address) {
  std::string host = address.host;
  if (const auto scope = host.find('%'); scope != std::string::npos) host.resize(scope);
  in_addr v4{};
  in6_addr v6{};
  return inet_pton(AF_INET, host.c_str(), &v4) == 1 || inet_pton(AF_INET6, host.c_str(), &v6) == 1;
}

bool enter_opens_selection(std::string_view text, bool picked_since_edit) {
  return enter_opens_selection(text, read_field_target(text), picked_since_edit);
}

bool enter_opens_selection(std::string_view text, const std::expected<AddressTarget, AddressError>& read,
                           bool picked_since_edit) {
  if (picked_since_edit) return true;
  const bool blank = text.find_first_not_of(" \t\r\n\f\v") == std::string_view::npos;
  return !blank && !(read && is_address_literal(read->address));
}

}  // namespace velmarquin::app::sidebar

namespace velmarquin::app {

void install_sidebar_handlers(const HostsOwner& owner, AppBridge& window_bridge) {
  using namespace sidebar;
  AppBridgeHandlers bridge;
  bridge.host_selected = with_state<const std::string&>(owner, on_host_picked);
  bridge.host_open = with_state<const std::string&>(owner, [](HostsState& s, const std::string& key) { open_host(s, key); });
  bridge.address_entered = with_state<const std::string&>(owner, on_address_entered);
  bridge.search_edited = with_state<const std::string&>(owner, on_search_edited);
  bridge.host_row_clicked = with_state<int>(owner, on_host_selection_moved);
  bridge.filter_chosen = with_state<int>(owner, on_filter_chosen);
  bridge.section_action = with_state<const std::string&>(owner, on_section_action);
  bridge.new_host = with_state<>(owner, on_new_host);
  bridge.settings_opened = with_state<>(owner, on_settings_opened);
  bridge.settings_closed = with_state<>(owner, close_settings);
  bridge.host_edit = with_state<const std::string&>(owner, on_host_edit);
  bridge.host_editor_saved = with_state<>(owner, on_host_editor_saved);
  bridge.host_editor_closed = with_state<>(owner, close_host_editor);
  bridge.host_protocol_chosen = with_state<int>(owner, on_host_protocol_chosen);
  bridge.host_option_chosen = with_state<const std::string&, int>(owner, on_host_option_chosen);
  bridge.host_option_switched = with_state<const std::string&, bool>(owner, on_host_option_switched);
  bridge.host_certificate_forget = with_state<>(owner, on_host_certificate_forget);
  bridge.host_editor_edited = with_state<>(owner, on_host_password_removed);
  bridge.host_delete_asked = with_state<>(owner, on_host_delete_asked);
  bridge.host_delete_dismissed = with_state<>(owner, on_host_delete_dismissed);
  bridge.host_delete_confirmed = with_state<>(owner, on_host_delete_confirmed);
  bridge.discovery_switched = setting_switch(owner, &connection_store::AppSettings::discovery_enabled);
  bridge.rdp_port_check_switched = setting_switch(owner, &connection_store::AppSettings::check_rdp_port);
  bridge.verbose_logging_switched = setting_switch(owner, &connection_store::AppSettings::verbose_logging);
  bridge.force_h264_switched = setting_switch(owner, &connection_store::AppSettings::force_h264);
  bridge.show_log_folder = [owner] {
    if (owner.lock()) reveal_log_folder();
  };
  window_bridge.install(std::move(bridge));
}

void start_loading_hosts(HostsState& state) {
  if (!state.stores || !state.runtime) {
    // Nothing to load: the automatic connection still runs once the event loop does.
    post_to_ui([owner = state.self] {
      if (auto alive = owner.lock()) connect_from_environment(*alive);
    });
    return;
  }
  start_store_task(state, [owner = state.self, stores = state.stores] { sidebar::load_hosts_task(owner, stores, sidebar::on_hosts_loaded); });
}

}  // namespace velmarquin::app

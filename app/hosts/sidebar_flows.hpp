// The operations the sidebar, host editor and settings handlers and the store continuations share
// to keep the sidebar state and the window in step. UI thread only; every window write is skipped
// when the window is gone.
#pragma once

#include <expected>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "bonjour_discovery/source.hpp"
#include "connection_store/recent.hpp"
#include "velmarquin/app/host_editor.hpp"

namespace velmarquin::app {
struct HostsState;

// What a store task or discovery changed in the host lists; each refreshes the rows.
void post_host_list_update(HostsState& state, connection_store::ConnectionProfile profile);
void post_hosts_changed(HostsState& state, std::vector<connection_store::RecentSession> recent);
void post_host_list_change(HostsState& state, std::vector<bonjour_discovery::DiscoveryChange> changes);
}

namespace velmarquin::app::sidebar {

void select_host(HostsState& state, std::string key);
// Two texts shown together; none clears the notice.
void set_sidebar_notice(HostsState& state, std::optional<std::pair<std::string, std::string>> notice);
void set_browsing_error(HostsState& state, const std::string& error);
// Why an address could not be opened, shown under the field; empty clears it.
void set_address_error(HostsState& state, const std::string& error);
void refresh_host_rows(HostsState& state);

void open_host_editor(HostsState& state, std::string title, bool is_new, connection_store::ConnectionProfile profile);
HostEditorForm host_editor_form_row(const HostsState& state, const EditedHost& host);
void sync_host_editor(HostsState& state);
void close_host_editor(HostsState& state);

void close_settings(HostsState& state);
void sync_settings_page(HostsState& state);
void settings_save_failed(HostsState& state, std::string error);

// Hands the discovery switches to the discovery task, which starts or stops discovery.
void start_discovery(HostsState& state);
// Whether discovery runs after a switch, or why it could not start.
void on_store_result(HostsState& state, std::expected<bool, std::string> running);
// The listener both discovery services report to: it logs each change and posts a copy of the
// changes to post_host_list_change, which applies while the hosts' state lives.
std::shared_ptr<bonjour_discovery::DiscoveryListener> discovery_listener(const std::weak_ptr<HostsState>& owner);

// Opens a folder in the desktop's file manager; a failure is logged with the label.
void reveal_in_file_manager(const std::filesystem::path& folder, std::string_view label);
void reveal_log_folder();

}  // namespace velmarquin::app::sidebar

/*
 * Gives the bridge and the update dialog their callbacks. Each one is made by pending with the
 * callback's own name, collected in a local set and handed over in a single install call. Neither
 * function keeps the AppState it is given.
 */
#include "sidebar_handlers.hpp"

#include "pending_handler.hpp"
#include "startup.hpp"

namespace velmarquin::app {

void install_sidebar_handlers(AppState&, AppBridge& window_bridge) {
  // Assign every callback before the install at the end, which moves the set away; one assigned
  // later would not reach the window.
  AppBridgeHandlers bridge;
  bridge.host_selected = pending<const std::string&>("host_selected");
  bridge.host_open = pending<const std::string&>("host_open");
  bridge.address_entered = pending<const std::string&>("address_entered");
  bridge.search_edited = pending<const std::string&>("search_edited");
  // The template arguments are the callback's parameters and must agree with its declaration: here
  // a row index, where host_selected takes a key.
  bridge.host_row_clicked = pending<int>("host_row_clicked");
  bridge.filter_chosen = pending<int>("filter_chosen");
  bridge.section_action = pending<const std::string&>("section_action");
  bridge.new_host = pending<>("new_host");
  bridge.settings_opened = pending<>("settings_opened");
  bridge.settings_closed = pending<>("settings_closed");
  bridge.host_edit = pending<const std::string&>("host_edit");
  bridge.host_editor_saved = pending<>("host_editor_saved");
  bridge.host_editor_closed = pending<>("host_editor_closed");
  bridge.host_protocol_chosen = pending<int>("host_protocol_chosen");
  // One callback serves all the numeric options, told apart by the name in the first argument;
  // host_option_switched does the same for the on/off ones.
  bridge.host_option_chosen = pending<const std::string&, int>("host_option_chosen");
  bridge.host_option_switched = pending<const std::string&, bool>("host_option_switched");
  bridge.host_certificate_forget = pending<>("host_certificate_forget");
  bridge.host_editor_edited = pending<>("host_editor_edited");
  bridge.host_delete_asked = pending<>("host_delete_asked");
  bridge.host_delete_dismissed = pending<>("host_delete_dismissed");
  bridge.host_delete_confirmed = pending<>("host_delete_confirmed");
  bridge.discovery_switched = pending<bool>("discovery_switched");
  bridge.rdp_port_check_switched = pending<bool>("rdp_port_check_switched");
  bridge.verbose_logging_switched = pending<bool>("verbose_logging_switched");
  bridge.force_h264_switched = pending<bool>("force_h264_switched");
  bridge.show_log_folder = pending<>("show_log_folder");
  window_bridge.install(std::move(bridge));
}

void install_update_handlers(AppState&, UpdateTexts& updates) {
  updates.set_checks_enabled(true);
  updates.set_version(QString::fromUtf8(kVersion.data(), static_cast<int>(kVersion.size())));
  // The three handlers are matched by position: check, download, dismiss.
  updates.install({pending<>("check_for_updates"), pending<>("update_download"), pending<>("update_dialog_dismissed")});
}

}  // namespace velmarquin::app

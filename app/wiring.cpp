#include "wiring.hpp"

#include <QCoreApplication>
#include <QTimer>

#include <cstdlib>
#include <filesystem>
#include <fstream>

#include <fmt/format.h>

#include "logging/log.hpp"
#include "platform/title_bar.hpp"
#include "runtime_host.hpp"
#include "sessions.hpp"
#include "startup.hpp"
#include "ui_thread.hpp"

namespace velmarquin::app {
namespace {

constexpr std::string_view kTarget = "velmarquin::app";

// The handler of a callback whose work comes with a later part of the application: it takes the
// state like every handler and does nothing else yet.
template <class... Args>
std::function<void(Args...)> pending(std::string_view name) {
  return [name](Args...) {
    if (auto app = current_app(); !app) return;
    ::logging::debug(kTarget, "callback without a handler yet", {{"callback", name}});
  };
}

void on_close_requested() {
  if (auto app = current_app()) close_all_sessions(*app);
  QCoreApplication::quit();
}

void on_tab_selected(int index) {
  auto app = current_app();
  if (!app || index < 0) return;
  show_tab(*app, false, static_cast<std::size_t>(index));
}

void on_tab_close_requested(int index) {
  auto app = current_app();
  if (!app || index < 0) return;
  close_tab(*app, static_cast<std::size_t>(index));
}

std::function<void(int)> prompt_cancelled(std::string_view prompt) {
  return [prompt](int index) {
    if (auto app = current_app()) cancel_prompt(*app, index, prompt);
  };
}

// Tests drive the tabs through a folder: a file "commands" in it is taken, and each of its lines
// runs as one command.
void start_test_control(QObject* owner) {
  const char* folder = std::getenv("VELMARQUIN_TEST_CONTROL");
  if (folder == nullptr || *folder == '\0') return;
  auto* timer = new QTimer(owner);
  QObject::connect(timer, &QTimer::timeout, [dir = std::filesystem::path(folder)] {
    std::error_code error;
    const auto taken = dir / "commands.taken";
    std::filesystem::rename(dir / "commands", taken, error);
    if (error) return;
    std::vector<std::string> lines;
    {
      std::ifstream in(taken);
      for (std::string line; std::getline(in, line);)
        if (!line.empty()) lines.push_back(line);
    }
    std::filesystem::remove(taken, error);
    for (const auto& line : lines)
      if (auto app = current_app()) run_test_command(*app, line);
  });
  timer->start(100);
}

}  // namespace

void on_sidebar_changed(bool open, float width) {
  auto app = current_app();
  if (!app) return;
  ::logging::debug(kTarget, "sidebar", {{"open", open}, {"width", width}});
  shell_settings::ShellSettings record;
  {
    std::lock_guard lock(app->shell->mutex);
    app->shell->value.sidebar_open = open;
    app->shell->value.sidebar_width = width;
    record = app->shell->value;
  }
  if (!app->runtime) return;
  spawn_blocking(*app->runtime, [shell = app->shell, folder = app->data_dir] {
    // Saved under the record's lock, so that two saves of the file never overlap.
    std::lock_guard lock(shell->mutex);
    if (auto saved = shell_settings::save_shell_settings(shell->value, folder); !saved)
      ::logging::warn(kTarget, fmt::format("the sidebar state could not be saved: {}", saved.error().message));
  });
}

void wire_ui_callbacks(AppState&, ui::ShellWindow& window) {
  AppBridgeHandlers bridge;
  bridge.host_selected = pending<const std::string&>("host_selected");
  bridge.host_open = pending<const std::string&>("host_open");
  bridge.address_entered = pending<const std::string&>("address_entered");
  bridge.search_edited = pending<const std::string&>("search_edited");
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
  window.bridge().install(std::move(bridge));

  auto& shell = window.callbacks().handlers();
  shell.tab_selected = on_tab_selected;
  shell.tab_close_requested = on_tab_close_requested;
  shell.sidebar_changed = on_sidebar_changed;
  shell.session_view_resized = pending<>("session_view_resized");
  shell.sign_in_answered = pending<int, int, const std::string&, secure::SecretString, bool>("sign_in_answered");
  shell.sign_in_cancelled = prompt_cancelled("sign-in");
  shell.session_choice_answered = pending<int, const std::string&>("session_choice_answered");
  shell.session_choice_cancelled = prompt_cancelled("session choice");
  shell.certificate_answered = pending<int, bool>("certificate_answered");
  shell.certificate_cancelled = prompt_cancelled("certificate");
  shell.receive_files_answered = pending<int, bool>("receive_files_answered");
  shell.save_dragged_files_cancelled = pending<int>("save_dragged_files_cancelled");
  shell.reconnect_requested = pending<int>("reconnect_requested");
  shell.current_tab_close_requested = shell.tab_close_requested;
  shell.display_chosen = pending<int, int>("display_chosen");
  shell.quality_chosen = pending<int, int>("quality_chosen");
  shell.keyboard_chosen = pending<int, int>("keyboard_chosen");
  shell.transfer_cancel = pending<int, int>("transfer_cancel");
  shell.session_view_area_cleared = pending<>("session_view_area_cleared");
  shell.session_view_area_changed = pending<float, float, float, float>("session_view_area_changed");
  shell.curtain_switched = pending<int, bool>("curtain_switched");
  shell.view_only_switched = pending<int, bool>("view_only_switched");
  shell.reserved_combination = pending<int>("reserved_combination");
  shell.session_viewport_changed = pending<float, float, float, float>("session_viewport_changed");
  shell.tab_strip_changed = pending<>("tab_strip_changed");
  shell.layout_changed = pending<>("layout_changed");
  shell.caption_geometry = [](float menu_start, float menu_end, float controls_start, float buttons_start,
                              float caption_height) {
    platform::window::store_caption_geometry({menu_start, menu_end, controls_start, buttons_start, caption_height});
  };
  shell.caption_button = pending<int>("caption_button");
  shell.full_screen_requested = pending<>("full_screen_requested");
  window.report_title_bar_geometry();

  window.set_close_handler(on_close_requested);

  auto& updates = window.update_texts();
  updates.set_checks_enabled(true);
  updates.set_version(QString::fromUtf8(kVersion.data(), static_cast<int>(kVersion.size())));
  updates.install({pending<>("check_for_updates"), pending<>("update_download"), pending<>("update_dialog_dismissed")});

  shell.quit = on_close_requested;

  // The host list has no load of its own yet, so the automatic connection runs once the event
  // loop does.
  post_to_ui([] {
    if (auto app = current_app()) connect_from_environment(*app);
  });
  start_test_control(window.window());
}

}  // namespace velmarquin::app

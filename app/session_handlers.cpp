/*
 * Fills the shell's table of session callbacks. Selecting a tab, closing one and cancelling a
 * prompt lead to the tab functions in sessions; the other entries are made by pending from the
 * callback's name. The tab and prompt handlers look up the application when they are called and do
 * nothing without one, so they hold no reference to its state.
 */
#include "session_handlers.hpp"

#include "pending_handler.hpp"
#include "sessions.hpp"

namespace velmarquin::app {
namespace {

void on_tab_selected(int index) {
  auto app = current_app();
  // A negative index is refused before the cast, where -1 would become a huge number. An index
  // past the end is left to show_tab, which checks it; close_tab does the same for the handler
  // below.
  if (!app || index < 0) return;
  show_tab(*app, false, static_cast<std::size_t>(index));
}

void on_tab_close_requested(int index) {
  auto app = current_app();
  if (!app || index < 0) return;
  close_tab(*app, static_cast<std::size_t>(index));
}

// The lambda keeps the view and not a copy, so the text has to outlive the handler. The callers
// pass string literals, which last as long as the program.
std::function<void(int)> prompt_cancelled(std::string_view prompt) {
  return [prompt](int index) {
    if (auto app = current_app()) cancel_prompt(*app, index, prompt);
  };
}

}  // namespace

void install_session_handlers(AppState&, ShellHandlers& shell) {
  shell.tab_selected = on_tab_selected;
  shell.tab_close_requested = on_tab_close_requested;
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
  // Copies the handler set above, so it has to come after that assignment.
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
  shell.full_screen_requested = pending<>("full_screen_requested");
}

}  // namespace velmarquin::app

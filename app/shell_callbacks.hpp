// The main window's own callbacks ("Shell" in QML): sessions, tabs, caption, layout, quit.
#pragma once

#include <QByteArray>
#include <QObject>
#include <QString>

#include "secure/secret.hpp"
#include "ui_handlers.hpp"

namespace velmarquin::app {

struct ShellHandlers {
  std::function<void(int, int, const std::string&, secure::SecretString, bool)> sign_in_answered;
  IntHandler sign_in_cancelled;
  std::function<void(int, const std::string&)> session_choice_answered;
  IntHandler session_choice_cancelled;
  TabBoolHandler certificate_answered;
  IntHandler certificate_cancelled;
  TabBoolHandler receive_files_answered;
  IntHandler save_dragged_files_cancelled;
  TabIntHandler transfer_cancel;
  IntHandler tab_close_requested, current_tab_close_requested, reconnect_requested;
  TabIntHandler display_chosen, quality_chosen, keyboard_chosen;
  TabBoolHandler curtain_switched, view_only_switched;
  IntHandler reserved_combination;
  RectHandler session_view_area_changed;
  Handler session_view_area_cleared;
  RectHandler session_viewport_changed;
  Handler tab_strip_changed, layout_changed, full_screen_requested;
  IntHandler tab_selected;
  Handler session_view_resized;
  std::function<void(bool, float)> sidebar_changed;
  Handler window_shell_request;
  std::function<void(float, float, float, float, float)> caption_geometry;
  IntHandler caption_button;
  Handler quit;
};

// The main window's callbacks ("Shell" in QML).
class ShellCallbacks final : public QObject {
  Q_OBJECT
 public:
  using QObject::QObject;
  ShellHandlers& handlers() { return handlers_; }

  Q_INVOKABLE void sign_in_answered(int tab, int method, const QString& account, const QString& password, bool remember) {
    if (!handlers_.sign_in_answered) return;
    QByteArray utf8 = password.toUtf8();
    secure::SecretString secret(std::string_view(utf8.constData(), static_cast<std::size_t>(utf8.size())));
    utf8.fill('\0');
    handlers_.sign_in_answered(tab, method, account.toStdString(), std::move(secret), remember);
  }
  Q_INVOKABLE void sign_in_cancelled(int tab) { call(handlers_.sign_in_cancelled, tab); }
  Q_INVOKABLE void session_choice_answered(int tab, const QString& key) {
    call(handlers_.session_choice_answered, tab, key.toStdString());
  }
  Q_INVOKABLE void session_choice_cancelled(int tab) { call(handlers_.session_choice_cancelled, tab); }
  Q_INVOKABLE void certificate_answered(int tab, bool trusted) { call(handlers_.certificate_answered, tab, trusted); }
  Q_INVOKABLE void certificate_cancelled(int tab) { call(handlers_.certificate_cancelled, tab); }
  Q_INVOKABLE void receive_files_answered(int tab, bool choose) { call(handlers_.receive_files_answered, tab, choose); }
  Q_INVOKABLE void save_dragged_files_cancelled(int tab) { call(handlers_.save_dragged_files_cancelled, tab); }
  Q_INVOKABLE void transfer_cancel(int tab, int id) { call(handlers_.transfer_cancel, tab, id); }
  Q_INVOKABLE void tab_close_requested(int tab) { call(handlers_.tab_close_requested, tab); }
  Q_INVOKABLE void current_tab_close_requested(int tab) { call(handlers_.current_tab_close_requested, tab); }
  Q_INVOKABLE void reconnect_requested(int tab) { call(handlers_.reconnect_requested, tab); }
  Q_INVOKABLE void display_chosen(int tab, int index) { call(handlers_.display_chosen, tab, index); }
  Q_INVOKABLE void quality_chosen(int tab, int index) { call(handlers_.quality_chosen, tab, index); }
  Q_INVOKABLE void keyboard_chosen(int tab, int mode) { call(handlers_.keyboard_chosen, tab, mode); }
  Q_INVOKABLE void curtain_switched(int tab, bool on) { call(handlers_.curtain_switched, tab, on); }
  Q_INVOKABLE void view_only_switched(int tab, bool on) { call(handlers_.view_only_switched, tab, on); }
  Q_INVOKABLE void reserved_combination(int tab) { call(handlers_.reserved_combination, tab); }
  Q_INVOKABLE void session_view_area_changed(float x, float y, float w, float h) {
    call(handlers_.session_view_area_changed, x, y, w, h);
  }
  Q_INVOKABLE void session_view_area_cleared() { call(handlers_.session_view_area_cleared); }
  Q_INVOKABLE void session_viewport_changed(float x, float y, float w, float h) {
    call(handlers_.session_viewport_changed, x, y, w, h);
  }
  Q_INVOKABLE void tab_strip_changed() { call(handlers_.tab_strip_changed); }
  Q_INVOKABLE void layout_changed() { call(handlers_.layout_changed); }
  Q_INVOKABLE void full_screen_requested() { call(handlers_.full_screen_requested); }
  Q_INVOKABLE void tab_selected(int tab) { call(handlers_.tab_selected, tab); }
  Q_INVOKABLE void session_view_resized() { call(handlers_.session_view_resized); }
  Q_INVOKABLE void sidebar_changed(bool open, float width) { call(handlers_.sidebar_changed, open, width); }
  Q_INVOKABLE void window_shell_request() { call(handlers_.window_shell_request); }
  Q_INVOKABLE void caption_geometry(float menu_start, float menu_end, float controls_start, float buttons_start,
                                    float caption_height) {
    call(handlers_.caption_geometry, menu_start, menu_end, controls_start, buttons_start, caption_height);
  }
  Q_INVOKABLE void caption_button(int code) { call(handlers_.caption_button, code); }
  Q_INVOKABLE void quit() { call(handlers_.quit); }

 private:
  template <class F, class... A>
  static void call(const F& f, A&&... args) {
    if (f) f(std::forward<A>(args)...);
  }
  ShellHandlers handlers_;
};

}  // namespace velmarquin::app

// The receivers of the UI's callbacks: the AppBridge global (host list, host editor, settings),
// the main window's own callbacks (sessions, tabs, caption, layout, quit) and the UpdateTexts
// global. QML calls their invokable methods; each forwards to the handler the wiring installed,
// and does nothing while none is installed.
#pragma once

#include <QObject>
#include <QString>
#include <QVariant>

#include <functional>
#include <string>

#include "secure/secret.hpp"

namespace velmarquin::app {

using TextHandler = std::function<void(const std::string&)>;
using IntHandler = std::function<void(int)>;
using BoolHandler = std::function<void(bool)>;
using Handler = std::function<void()>;
using TabIntHandler = std::function<void(int, int)>;
using TabBoolHandler = std::function<void(int, bool)>;
using RectHandler = std::function<void(float, float, float, float)>;

struct AppBridgeHandlers {
  TextHandler host_selected, host_open, address_entered, search_edited;
  IntHandler host_row_clicked, filter_chosen;
  TextHandler section_action;
  Handler new_host, settings_opened, settings_closed;
  TextHandler host_edit;
  Handler host_editor_saved, host_editor_closed;
  IntHandler host_protocol_chosen;
  std::function<void(const std::string&, int)> host_option_chosen;
  std::function<void(const std::string&, bool)> host_option_switched;
  Handler host_certificate_forget, host_editor_edited, host_delete_asked, host_delete_dismissed, host_delete_confirmed;
  BoolHandler discovery_switched, rdp_port_check_switched, verbose_logging_switched, force_h264_switched;
  Handler show_log_folder;
};

class AppBridge final : public QObject {
  Q_OBJECT
  // What the window reads; the host list, editor and settings handlers fill these later.
  Q_PROPERTY(QVariant host_editor_forms READ host_editor_forms NOTIFY changed)
  Q_PROPERTY(bool settings_open READ settings_open NOTIFY changed)
  Q_PROPERTY(QString selected_host READ selected_host NOTIFY changed)
  Q_PROPERTY(QVariant settings_form READ settings_form NOTIFY changed)
  Q_PROPERTY(QVariant host_file_problems READ host_file_problems NOTIFY changed)
  Q_PROPERTY(QString editor_name READ editor_name NOTIFY changed)
  Q_PROPERTY(QString editor_host READ editor_host NOTIFY changed)
  Q_PROPERTY(QString editor_port READ editor_port NOTIFY changed)
 public:
  using QObject::QObject;
  void install(AppBridgeHandlers handlers) { handlers_ = std::move(handlers); }

  Q_INVOKABLE void host_selected(const QString& key) { call(handlers_.host_selected, key.toStdString()); }
  Q_INVOKABLE void host_open(const QString& key) { call(handlers_.host_open, key.toStdString()); }
  Q_INVOKABLE void address_entered(const QString& text) { call(handlers_.address_entered, text.toStdString()); }
  Q_INVOKABLE void search_edited(const QString& text) { call(handlers_.search_edited, text.toStdString()); }
  Q_INVOKABLE void host_row_clicked(int step) { call(handlers_.host_row_clicked, step); }
  Q_INVOKABLE void filter_chosen(int index) { call(handlers_.filter_chosen, index); }
  Q_INVOKABLE void section_action(const QString& key) { call(handlers_.section_action, key.toStdString()); }
  Q_INVOKABLE void new_host() { call(handlers_.new_host); }
  Q_INVOKABLE void settings_opened() { call(handlers_.settings_opened); }
  Q_INVOKABLE void settings_closed() { call(handlers_.settings_closed); }
  Q_INVOKABLE void host_edit(const QString& key) { call(handlers_.host_edit, key.toStdString()); }
  Q_INVOKABLE void host_editor_saved() { call(handlers_.host_editor_saved); }
  Q_INVOKABLE void host_editor_closed() { call(handlers_.host_editor_closed); }
  Q_INVOKABLE void host_protocol_chosen(int index) { call(handlers_.host_protocol_chosen, index); }
  Q_INVOKABLE void host_option_chosen(const QString& key, int index) {
    call(handlers_.host_option_chosen, key.toStdString(), index);
  }
  Q_INVOKABLE void host_option_switched(const QString& key, bool on) {
    call(handlers_.host_option_switched, key.toStdString(), on);
  }
  Q_INVOKABLE void host_certificate_forget() { call(handlers_.host_certificate_forget); }
  Q_INVOKABLE void host_editor_edited() { call(handlers_.host_editor_edited); }
  Q_INVOKABLE void host_delete_asked() { call(handlers_.host_delete_asked); }
  Q_INVOKABLE void host_delete_dismissed() { call(handlers_.host_delete_dismissed); }
  Q_INVOKABLE void host_delete_confirmed() { call(handlers_.host_delete_confirmed); }
  Q_INVOKABLE void discovery_switched(bool on) { call(handlers_.discovery_switched, on); }
  Q_INVOKABLE void rdp_port_check_switched(bool on) { call(handlers_.rdp_port_check_switched, on); }
  Q_INVOKABLE void verbose_logging_switched(bool on) { call(handlers_.verbose_logging_switched, on); }
  Q_INVOKABLE void force_h264_switched(bool on) { call(handlers_.force_h264_switched, on); }
  Q_INVOKABLE void show_log_folder() { call(handlers_.show_log_folder); }

  QVariant host_editor_forms() const { return QVariantList(); }
  bool settings_open() const { return false; }
  QString selected_host() const { return {}; }
  QVariant settings_form() const { return QVariantMap(); }
  QVariant host_file_problems() const { return QVariantList(); }
  QString editor_name() const { return {}; }
  QString editor_host() const { return {}; }
  QString editor_port() const { return {}; }

 signals:
  void changed();

 private:
  template <class F, class... A>
  static void call(const F& f, A&&... args) {
    if (f) f(std::forward<A>(args)...);
  }
  AppBridgeHandlers handlers_;
};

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

struct UpdateHandlers {
  Handler check_for_updates, update_download, update_dialog_dismissed;
};

// The UpdateTexts global: the running version and the update dialog's state.
class UpdateTexts final : public QObject {
  Q_OBJECT
  Q_PROPERTY(bool checks_enabled READ checks_enabled WRITE set_checks_enabled NOTIFY changed)
  Q_PROPERTY(QString version READ version WRITE set_version NOTIFY changed)
  Q_PROPERTY(int state READ state WRITE set_state NOTIFY changed)
  Q_PROPERTY(bool dialog_visible READ dialog_visible WRITE set_dialog_visible NOTIFY changed)
  Q_PROPERTY(int failure READ failure WRITE set_failure NOTIFY changed)
  Q_PROPERTY(QString status_text READ status_text WRITE set_status_text NOTIFY changed)
 public:
  using QObject::QObject;
  void install(UpdateHandlers handlers) { handlers_ = std::move(handlers); }

  bool checks_enabled() const { return checks_enabled_; }
  void set_checks_enabled(bool on) { set(checks_enabled_, on); }
  QString version() const { return version_; }
  void set_version(const QString& v) { set(version_, v); }
  int state() const { return state_; }
  void set_state(int s) { set(state_, s); }
  bool dialog_visible() const { return dialog_visible_; }
  void set_dialog_visible(bool v) { set(dialog_visible_, v); }
  int failure() const { return failure_; }
  void set_failure(int f) { set(failure_, f); }
  QString status_text() const { return status_text_; }
  void set_status_text(const QString& t) { set(status_text_, t); }

  Q_INVOKABLE void check_for_updates() {
    if (handlers_.check_for_updates) handlers_.check_for_updates();
  }
  Q_INVOKABLE void update_download() {
    if (handlers_.update_download) handlers_.update_download();
  }
  Q_INVOKABLE void update_dialog_dismissed() {
    if (handlers_.update_dialog_dismissed) handlers_.update_dialog_dismissed();
  }

 signals:
  void changed();

 private:
  template <class T>
  void set(T& field, const T& value) {
    if (field == value) return;
    field = value;
    emit changed();
  }
  UpdateHandlers handlers_;
  bool checks_enabled_ = false;
  QString version_;
  int state_ = 0;
  bool dialog_visible_ = false;
  int failure_ = 0;
  QString status_text_;
};

}  // namespace velmarquin::app

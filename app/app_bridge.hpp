// The AppBridge global: QML's view of the host list, the host editor and the settings, and its
// callbacks. Each invokable forwards to the handler the wiring installed, and does nothing while
// none is installed.
#pragma once

#include <QObject>
#include <QString>
#include <QVariant>

#include "ui_handlers.hpp"

namespace velmarquin::app {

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

}  // namespace velmarquin::app

// The UpdateTexts global: the running version and the update dialog's state.
#pragma once

#include <QObject>
#include <QString>

#include "ui_handlers.hpp"

namespace velmarquin::app {

struct UpdateHandlers {
  Handler check_for_updates, update_download, update_dialog_dismissed;
};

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

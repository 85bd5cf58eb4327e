// A stand-in for the application's AppBridge global that records every callback and answers it
// the way the application does (opening and closing the editor and the settings), so that the
// window can be shown and tested without the application.
#pragma once

#include <QObject>
#include <QString>
#include <QStringList>
#include <QVariant>

namespace velmarquin::shell {

class UpdateTexts;

class FakeAppBridge final : public QObject {
  Q_OBJECT
  Q_PROPERTY(QVariant host_editor_forms MEMBER host_editor_forms_ NOTIFY changed)
  Q_PROPERTY(bool settings_open MEMBER settings_open_ NOTIFY changed)
  Q_PROPERTY(QString selected_host MEMBER selected_host_ NOTIFY changed)
  Q_PROPERTY(bool is_macos MEMBER is_macos_ NOTIFY changed)
  Q_PROPERTY(QVariant settings_form MEMBER settings_form_ NOTIFY changed)
  Q_PROPERTY(QVariant host_file_problems MEMBER host_file_problems_ NOTIFY changed)
  Q_PROPERTY(QString editor_name MEMBER editor_name_ NOTIFY changed)
  Q_PROPERTY(QString editor_host MEMBER editor_host_ NOTIFY changed)
  Q_PROPERTY(QString editor_port MEMBER editor_port_ NOTIFY changed)
  Q_PROPERTY(QStringList calls MEMBER calls_ NOTIFY changed)
 public:
  using QObject::QObject;

  Q_INVOKABLE void new_host();
  Q_INVOKABLE void host_edit(const QString& host_id);
  Q_INVOKABLE void settings_opened();
  Q_INVOKABLE void settings_closed();
  Q_INVOKABLE void host_editor_closed();
  Q_INVOKABLE void host_editor_saved();
  Q_INVOKABLE void show_log_folder();
  // Resets the properties and forgets the recorded calls.
  Q_INVOKABLE void reset();

  // Records the update dialog's dismissal and closes it unless it is downloading or installing.
  void attach(UpdateTexts& update_texts);

 signals:
  void changed();

 private:
  void record(const QString& call);

  QVariant host_editor_forms_ = QVariantList{};
  bool settings_open_ = false;
  QString selected_host_;
  bool is_macos_ = false;
  QVariant settings_form_ = QVariantMap{};
  QVariant host_file_problems_ = QVariantList{};
  QString editor_name_, editor_host_, editor_port_;
  QStringList calls_;
};

}  // namespace velmarquin::shell

// The text singletons of the markup over the ui-texts library: StatusTexts (pure text functions in
// the UI language), UpdateTexts (the self-update state and its status line) and HostForm (the
// completeness test of the host editor's fields and the save check of its port).
#pragma once

#include <QObject>
#include <QString>
#include <QVariantMap>
#include <QtQml/qqmlregistration.h>

#include <functional>

#include "ui/status_texts.hpp"
#include "ui/update_texts.hpp"

namespace velmarquin::shell {

class StatusTexts final : public QObject {
  Q_OBJECT
  QML_ELEMENT
  QML_SINGLETON
  Q_PROPERTY(int language_index READ language_index CONSTANT)
 public:
  explicit StatusTexts(QObject* parent = nullptr);
  int language_index() const;

  // Records arrive as JavaScript objects: HostFileProblem {detail, file, kind},
  // RelativeTime {text, count, unit}.
  Q_INVOKABLE QString host_file_problem(const QVariantMap& problem) const;
  Q_INVOKABLE QString new_host_title() const;
  Q_INVOKABLE QString encryption_note(int code) const;
  Q_INVOKABLE QString browsing_failed(const QString& reason) const;
  Q_INVOKABLE QString session_error_detail(int detail, const QString& argument) const;
  Q_INVOKABLE QString session_error_title(int cause) const;
  Q_INVOKABLE QString clear_label(int section_kind) const;
  Q_INVOKABLE QString unreadable_host_files(int count) const;
  Q_INVOKABLE QString relative_time(const QVariantMap& time) const;
  Q_INVOKABLE QString session_mode_text(const QString& base, bool view_only, bool exclusive, int console_mode) const;
  Q_INVOKABLE QString last_connected_saved(const QVariantMap& last_connected, const QVariantMap& saved) const;
  Q_INVOKABLE QString section_title(int section_kind) const;
  Q_INVOKABLE QString stale_password_note(const QString& first, const QString& second) const;
  Q_INVOKABLE QString connection_progress(int code, const QString& host, int seconds, int attempt,
                                          int attempts_allowed) const;

 private:
  ui::StatusTexts texts_;
};

// The UpdateTexts singleton: the running version, the update dialog's state, the release on
// offer, the download's progress, the failure and its status line, and the update callbacks. The
// application writes it, each property only when it changes and each with its own change signal;
// the status line, in the UI's language, follows the state, the version and the failure.
class UpdateTexts : public QObject {
  Q_OBJECT
  QML_ELEMENT
  QML_SINGLETON
  Q_PROPERTY(bool checks_enabled READ checks_enabled WRITE set_checks_enabled NOTIFY checks_enabled_changed)
  Q_PROPERTY(QString running_version READ running_version WRITE set_running_version NOTIFY running_version_changed)
  Q_PROPERTY(int state READ state WRITE set_state NOTIFY state_changed)
  Q_PROPERTY(QString version READ version WRITE set_version NOTIFY version_changed)
  Q_PROPERTY(QString notes READ notes WRITE set_notes NOTIFY notes_changed)
  Q_PROPERTY(bool dialog_visible READ dialog_visible WRITE set_dialog_visible NOTIFY dialog_visible_changed)
  Q_PROPERTY(int progress READ progress WRITE set_progress NOTIFY progress_changed)
  Q_PROPERTY(int failure READ failure WRITE set_failure NOTIFY failure_changed)
  Q_PROPERTY(QString failure_detail READ failure_detail WRITE set_failure_detail NOTIFY failure_detail_changed)
  Q_PROPERTY(QString status_text READ status_text NOTIFY status_text_changed)
 public:
  explicit UpdateTexts(QObject* parent = nullptr);

  bool checks_enabled() const { return checks_enabled_; }
  void set_checks_enabled(bool on);
  QString running_version() const { return running_version_; }
  void set_running_version(const QString& version);
  int state() const { return state_.update_state; }
  void set_state(int s);
  QString version() const { return QString::fromStdString(state_.version); }
  void set_version(const QString& v);
  QString notes() const { return notes_; }
  void set_notes(const QString& notes);
  bool dialog_visible() const { return state_.dialog_visible; }
  void set_dialog_visible(bool v);
  int progress() const { return progress_; }
  void set_progress(int percent);
  int failure() const { return state_.failure; }
  void set_failure(int f);
  QString failure_detail() const { return failure_detail_; }
  void set_failure_detail(const QString& detail);
  QString status_text() const { return QString::fromStdString(state_.status_text()); }

  // Without a handler each callback does nothing.
  void set_dismissed_handler(std::function<void()> handler) { state_.update_dialog_dismissed = std::move(handler); }
  void set_check_handler(std::function<void()> handler) { check_for_updates_ = std::move(handler); }
  void set_download_handler(std::function<void()> handler) { update_download_ = std::move(handler); }
  Q_INVOKABLE void update_dialog_dismissed();
  Q_INVOKABLE void check_for_updates();
  Q_INVOKABLE void update_download();

 signals:
  void checks_enabled_changed();
  void running_version_changed();
  void state_changed();
  void version_changed();
  void notes_changed();
  void dialog_visible_changed();
  void progress_changed();
  void failure_changed();
  void failure_detail_changed();
  void status_text_changed();

 private:
  ui::UpdateTexts state_;
  bool checks_enabled_ = false;
  QString running_version_;
  QString notes_;
  int progress_ = -1;
  QString failure_detail_;
  std::function<void()> check_for_updates_;
  std::function<void()> update_download_;
};

class HostForm final : public QObject {
  Q_OBJECT
  QML_ELEMENT
  QML_SINGLETON
 public:
  using QObject::QObject;
  // Name and host non-empty, the port a number from 1 to 65535 in the user's notation.
  Q_INVOKABLE bool fields_complete(const QString& name, const QString& host, const QString& port) const;
  // Empty when the port can be saved; otherwise the sentence the editor shows.
  Q_INVOKABLE QString save_problem(const QString& port) const;
};

}  // namespace velmarquin::shell

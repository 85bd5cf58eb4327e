// The models and records the sidebar, the host editor and the settings page read, each role and
// property named after the field it shows. A new list is applied in place: rows are matched by
// their key, kept rows change with dataChanged, and rows are moved, inserted and removed, never
// reset, so that a view keeps its current item and its delegates across a refresh.
#pragma once

#include <QAbstractListModel>
#include <QObject>
#include <QString>
#include <QtQml/qqmlregistration.h>

#include <vector>

#include "connection_store/settings.hpp"
#include "velmarquin/app/host_editor.hpp"
#include "velmarquin/app/host_rows.hpp"

namespace velmarquin::app {

// The sidebar's rows: `key`, `name`, `detail`, `address`, `age_text`, `age_count`, `age_unit`,
// `session_choice`, `kind`, `status`, `view_only`, `exclusive`, `flagged`.
class HostRowModel : public QAbstractListModel {
  Q_OBJECT
  QML_ANONYMOUS
  Q_PROPERTY(int count READ count NOTIFY count_changed)
 public:
  using QAbstractListModel::QAbstractListModel;

  int rowCount(const QModelIndex& parent = QModelIndex()) const override;
  QVariant data(const QModelIndex& index, int role) const override;
  QHash<int, QByteArray> roleNames() const override;

  int count() const { return static_cast<int>(rows_.size()); }
  const std::vector<sidebar::HostRow>& rows() const { return rows_; }
  void set_rows(std::vector<sidebar::HostRow> rows);

 signals:
  void count_changed();

 private:
  std::vector<sidebar::HostRow> rows_;
};

// The host editor's forms: one row while the editor is open, none otherwise. Its roles are the
// form's fields by name, the saved name as `title`.
class HostEditorFormModel : public QAbstractListModel {
  Q_OBJECT
  QML_ANONYMOUS
  Q_PROPERTY(int count READ count NOTIFY count_changed)
 public:
  using QAbstractListModel::QAbstractListModel;

  int rowCount(const QModelIndex& parent = QModelIndex()) const override;
  QVariant data(const QModelIndex& index, int role) const override;
  QHash<int, QByteArray> roleNames() const override;

  int count() const { return row_ ? 1 : 0; }
  const std::optional<sidebar::HostEditorForm>& row() const { return row_; }
  // The row changes in place where a value differs; none empties the list.
  void set_row(std::optional<sidebar::HostEditorForm> row);

 signals:
  void count_changed();

 private:
  std::optional<sidebar::HostEditorForm> row_;
};

// One host file the last load could not read; kind 0 shows the detail as it stands.
struct HostFileProblem {
  std::string file;
  std::int32_t kind = 0;
  std::string detail;
  bool operator==(const HostFileProblem&) const = default;
};

// The settings page's problems: `file`, `kind`, `detail`. A new list changes the rows in place by
// position, inserting or removing only at the end.
class HostFileProblemModel : public QAbstractListModel {
  Q_OBJECT
  QML_ELEMENT
  QML_UNCREATABLE("the settings page lists AppBridge's problems")
  Q_PROPERTY(int count READ count NOTIFY count_changed)
 public:
  using QAbstractListModel::QAbstractListModel;

  int rowCount(const QModelIndex& parent = QModelIndex()) const override;
  QVariant data(const QModelIndex& index, int role) const override;
  QHash<int, QByteArray> roleNames() const override;

  int count() const { return static_cast<int>(rows_.size()); }
  const std::vector<HostFileProblem>& rows() const { return rows_; }
  void set_rows(std::vector<HostFileProblem> rows);

 signals:
  void count_changed();

 private:
  std::vector<HostFileProblem> rows_;
};

// The settings page's switches as the application reports them, and the note of a failed save.
class SettingsForm : public QObject {
  Q_OBJECT
  QML_ANONYMOUS
  Q_PROPERTY(bool check_rdp_port READ check_rdp_port NOTIFY check_rdp_port_changed)
  Q_PROPERTY(bool discovery_enabled READ discovery_enabled NOTIFY discovery_enabled_changed)
  Q_PROPERTY(bool force_h264 READ force_h264 NOTIFY force_h264_changed)
  Q_PROPERTY(bool verbose_logging READ verbose_logging NOTIFY verbose_logging_changed)
  Q_PROPERTY(QString note READ note NOTIFY note_changed)
 public:
  using QObject::QObject;

  bool check_rdp_port() const { return check_rdp_port_; }
  bool discovery_enabled() const { return discovery_enabled_; }
  bool force_h264() const { return force_h264_; }
  bool verbose_logging() const { return verbose_logging_; }
  QString note() const { return note_; }
  // Whether the page has been filled since the hosts loaded.
  bool filled() const { return filled_; }

  void set(const connection_store::AppSettings& settings, const QString& note);

 signals:
  void check_rdp_port_changed();
  void discovery_enabled_changed();
  void force_h264_changed();
  void verbose_logging_changed();
  void note_changed();

 private:
  bool check_rdp_port_ = false;
  bool discovery_enabled_ = false;
  bool force_h264_ = false;
  bool verbose_logging_ = false;
  QString note_;
  bool filled_ = false;
};

}  // namespace velmarquin::app

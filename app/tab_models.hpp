// The main window's tab model: one SessionViewRow per open tab, rows changed in place so that
// the tab strip and the session area rebind only what changed.
#pragma once

#include <QAbstractListModel>
#include <QVariantMap>

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "session_view_row.hpp"

namespace velmarquin::app {

class SessionTabModel final : public QAbstractListModel {
  Q_OBJECT
 public:
  using QAbstractListModel::QAbstractListModel;

  int rowCount(const QModelIndex& parent = QModelIndex()) const override;
  QVariant data(const QModelIndex& index, int role) const override;
  QHash<int, QByteArray> roleNames() const override;

  void sync_ids(const std::vector<std::uint64_t>& ids);
  // Emits dataChanged for the roles that differ; false when the row is unchanged or missing.
  bool set_row(std::size_t index, const SessionViewRow& row);
  const SessionViewRow* row(std::size_t index) const;

  // A record as the QML side reads it: role names to values.
  static QVariantMap to_map(const SessionViewRow& row);

  // What was last written to the window beside the rows. The window gives its `var` properties
  // back as script values, so they are compared here rather than read back.
  struct Written {
    std::optional<std::optional<SessionViewRow>> shown_view;
    std::optional<std::vector<std::string>> display_names;
    std::optional<SessionStatistics> statistics;
  };
  Written& written() { return written_; }

 private:
  Written written_;
  std::vector<std::uint64_t> ids_;
  std::vector<SessionViewRow> rows_;
};

}  // namespace velmarquin::app

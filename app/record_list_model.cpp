/*
 * Serves a list of records to Qt views and replaces it in place. Field i of a record is read
 * through role Qt::UserRole + i. set_rows walks the new list from the top, so that after step i
 * the rows 0 to i match it, and tells the views of each change as it makes it.
 */
#include "record_list_model.hpp"

namespace velmarquin::app {

RecordListModel::RecordListModel(QList<QByteArray> roles, QObject* parent)
    : QAbstractListModel(parent), roles_(std::move(roles)) {}

int RecordListModel::rowCount(const QModelIndex& parent) const {
  return parent.isValid() ? 0 : static_cast<int>(rows_.size());
}

QVariant RecordListModel::data(const QModelIndex& index, int role) const {
  const int field = role - Qt::UserRole;
  if (!index.isValid() || index.row() >= rows_.size() || field < 0 || field >= roles_.size()) return {};
  const Record& row = rows_[index.row()];
  // A record may be shorter than the role list; its missing fields read as invalid.
  return field < row.size() ? row[field] : QVariant();
}

QHash<int, QByteArray> RecordListModel::roleNames() const {
  QHash<int, QByteArray> names;
  for (int i = 0; i < roles_.size(); ++i) names.insert(Qt::UserRole + i, roles_[i]);
  return names;
}

QVariant RecordListModel::value(int row, const QString& role) const {
  const int field = static_cast<int>(roles_.indexOf(role.toUtf8()));
  if (row < 0 || row >= rows_.size() || field < 0) return {};
  return rows_[row].value(field);
}

void RecordListModel::set_rows(QList<Record> rows) {
  const int old_count = count();
  // An empty record has an invalid key, so two empty records count as the same row.
  auto key = [](const Record& r) { return r.isEmpty() ? QVariant() : r.front(); };
  for (int i = 0; i < rows.size(); ++i) {
    Record& wanted = rows[i];
    if (i < rows_.size() && key(rows_[i]) == key(wanted)) {
      // Same row: only its values may have changed.
    } else {
      int found = -1;
      // Rows before i are settled, so the search starts after it. From A B C to C A: C moves to
      // the front, giving C A B, A already matches, and B is cut off at the end.
      for (int j = i + 1; j < rows_.size(); ++j) {
        if (key(rows_[j]) == key(wanted)) {
          found = j;
          break;
        }
      }
      if (found >= 0) {
        beginMoveRows(QModelIndex(), found, found, QModelIndex(), i);
        rows_.move(found, i);
        endMoveRows();
      } else {
        beginInsertRows(QModelIndex(), i, i);
        rows_.insert(i, wanted);
        endInsertRows();
        // The inserted row already holds the wanted values and needs no dataChanged.
        continue;
      }
    }
    if (rows_[i] != wanted) {
      rows_[i] = std::move(wanted);
      emit dataChanged(index(i), index(i));
    }
  }
  if (rows_.size() > rows.size()) {
    beginRemoveRows(QModelIndex(), static_cast<int>(rows.size()), static_cast<int>(rows_.size()) - 1);
    rows_.resize(rows.size());
    endRemoveRows();
  }
  if (count() != old_count) emit count_changed();
}

}  // namespace velmarquin::app

// A list model of records with fixed roles, for the sidebar's host rows, the host editor's form and
// the like. A new list is applied in place: rows are matched by their first field (the key), kept
// rows change with dataChanged, and rows are moved, inserted and removed, never reset, so that a
// view keeps its current item and its delegates across a refresh.
#pragma once

#include <QAbstractListModel>
#include <QByteArray>
#include <QList>
#include <QVariant>

namespace velmarquin::app {

class RecordListModel final : public QAbstractListModel {
  Q_OBJECT
  Q_PROPERTY(int count READ count NOTIFY count_changed)
 public:
  using Record = QList<QVariant>;  // one value per role, in role order

  explicit RecordListModel(QList<QByteArray> roles, QObject* parent = nullptr);

  int rowCount(const QModelIndex& parent = QModelIndex()) const override;
  QVariant data(const QModelIndex& index, int role) const override;
  QHash<int, QByteArray> roleNames() const override;

  int count() const { return static_cast<int>(rows_.size()); }
  const QList<Record>& rows() const { return rows_; }
  void set_rows(QList<Record> rows);
  // A row's value of a role, by the role's name; invalid outside the list.
  Q_INVOKABLE QVariant value(int row, const QString& role) const;

 signals:
  void count_changed();

 private:
  QList<QByteArray> roles_;
  QList<Record> rows_;
};

}  // namespace velmarquin::app

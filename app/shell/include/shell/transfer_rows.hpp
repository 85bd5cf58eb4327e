// The rows of the transfers panel and the model the panel lists. The application hands it each
// new list; a list of the same transfers in the same order changes its rows in place, so that a
// progress step relayouts one row and nothing is re-created.
#pragma once

#include <QAbstractListModel>
#include <QVariantList>
#include <QtQml/qqmlregistration.h>

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "velmarquin/app/transfer_row.hpp"

namespace velmarquin::shell {

using TransferRow = app::TransferRow;

// Whether the first `count` rows of both sequences are equal; the caller compared the lengths.
// Progress compares as floats, so a row with a NaN progress always differs.
bool ui_rows_equal(const TransferRow* rows_a, const TransferRow* rows_b, std::size_t count);

// Whether `next` holds an id that `shown` does not: a transfer the user has not seen yet.
bool holds_new_id(const std::vector<TransferRow>& shown, const std::vector<TransferRow>& next);

class TransferRowModel : public QAbstractListModel {
  Q_OBJECT
  QML_ELEMENT
  Q_PROPERTY(int count READ count NOTIFY count_changed)

 public:
  enum Role { NameRole = Qt::UserRole + 1, StatusRole, IdRole, ProgressRole, ActiveRole };

  using QAbstractListModel::QAbstractListModel;

  int rowCount(const QModelIndex& parent = QModelIndex()) const override;
  QVariant data(const QModelIndex& index, int role) const override;
  QHash<int, QByteArray> roleNames() const override;

  int count() const { return static_cast<int>(rows_.size()); }
  const std::vector<TransferRow>& rows() const { return rows_; }

  // The same ids in the same order update the changed rows in place; any other list replaces the
  // rows. `transfer_added` follows when the list holds an id the previous one did not.
  void set_rows(std::vector<TransferRow> rows);
  // The same from records with the role names as keys, for the markup's own tests and the test
  // commands.
  Q_INVOKABLE void assign(const QVariantList& rows);

 signals:
  void count_changed();
  void transfer_added();

 private:
  std::vector<TransferRow> rows_;
};

}  // namespace velmarquin::shell

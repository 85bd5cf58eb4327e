// The tab model changes rows in place: the session view rebinds only what a refresh changed.
#include <gtest/gtest.h>

#include <QMetaProperty>

#include <limits>
#include <vector>

#include "sessions/session_tabs.hpp"

namespace {

using velmarquin::app::SessionTabModel;
using velmarquin::app::SessionViewRow;
using velmarquin::app::SessionViewState;

struct Changes {
  std::vector<std::pair<int, QList<int>>> changed;
  std::vector<std::pair<int, int>> inserted, removed;
  int resets = 0;
  explicit Changes(SessionTabModel& model) {
    QObject::connect(&model, &QAbstractItemModel::dataChanged,
                     [this](const QModelIndex& a, const QModelIndex&, const QList<int>& roles) {
                       changed.emplace_back(a.row(), roles);
                     });
    QObject::connect(&model, &QAbstractItemModel::rowsInserted,
                     [this](const QModelIndex&, int a, int b) { inserted.emplace_back(a, b); });
    QObject::connect(&model, &QAbstractItemModel::rowsRemoved,
                     [this](const QModelIndex&, int a, int b) { removed.emplace_back(a, b); });
    QObject::connect(&model, &QAbstractItemModel::modelReset, [this] { ++resets; });
  }
};

TEST(SessionTabModel, RowsFollowTheTabsAndChangeInPlace) {
  SessionTabModel model;
  Changes changes(model);
  const auto roles = model.roleNames();
  const int title = roles.key("title");
  const int status = roles.key("connection_status");
  EXPECT_EQ(title, Qt::UserRole) << "roles in the record's order";
  EXPECT_EQ(roles.value(Qt::UserRole + 2), "prompt");

  model.sync_ids({1, 2});
  EXPECT_EQ(changes.inserted, (std::vector<std::pair<int, int>>{{0, 0}, {1, 1}}));
  SessionViewRow first;
  first.title = "one";
  SessionViewRow second;
  second.title = "two";
  ASSERT_TRUE(model.set_row(0, first));
  ASSERT_TRUE(model.set_row(1, second));
  EXPECT_FALSE(model.set_row(1, second)) << "an unchanged row is not written";
  EXPECT_FALSE(model.set_row(2, second));
  second.connection_status = 1;
  ASSERT_TRUE(model.set_row(1, second));
  ASSERT_EQ(changes.changed.size(), 3u);
  EXPECT_EQ(changes.changed[2], (std::pair<int, QList<int>>{1, {status}})) << "only the changed role";
  EXPECT_EQ(model.data(model.index(1), title).toString(), "two");
  EXPECT_EQ(model.data(model.index(1), status).toInt(), 1);

  model.sync_ids({2});
  EXPECT_EQ(changes.removed, (std::vector<std::pair<int, int>>{{0, 0}}));
  EXPECT_EQ(model.data(model.index(0), title).toString(), "two") << "the kept row keeps its record";
  model.sync_ids({3, 2});
  EXPECT_EQ(changes.inserted.back(), (std::pair<int, int>{0, 0}));
  EXPECT_EQ(model.rowCount(), 2);
  EXPECT_EQ(model.row(1)->title, "two");
  EXPECT_EQ(changes.resets, 0);

  SessionViewRow nan;
  nan.picture_x = std::numeric_limits<float>::quiet_NaN();
  EXPECT_TRUE(model.set_row(0, nan));
  EXPECT_TRUE(model.set_row(0, nan)) << "a NaN length never equals itself";
  EXPECT_EQ(SessionTabModel::to_map(second).value("title").toString(), "two");
}

// The markup's typed record carries every field under its role name, with the row's value; a
// default one is all-empty.
TEST(SessionViewStateTest, HoldsEveryFieldOfTheRowByName) {
  SessionViewRow row;
  row.title = "studio";
  row.prompt = 4;
  row.live = true;
  row.picture_width = 640.5F;
  row.retry_limit = 7;
  row.ctrl_alt_del_available = true;
  row.security_note = 2;
  row.save_folder_name = "Downloads";
  const SessionViewState state(row);
  const SessionViewState blank;
  const QVariantMap expected = SessionTabModel::to_map(row);
  const QVariantMap empty = SessionTabModel::to_map(SessionViewRow{});
  const QMetaObject& meta = SessionViewState::staticMetaObject;
  QStringList names;
  for (int i = meta.propertyOffset(); i < meta.propertyCount(); ++i) {
    const QMetaProperty property = meta.property(i);
    names << QString::fromLatin1(property.name());
    EXPECT_EQ(property.readOnGadget(&state), expected.value(property.name())) << property.name();
    EXPECT_EQ(property.readOnGadget(&blank), empty.value(property.name())) << property.name();
  }
  names.sort();
  QStringList roles = expected.keys();
  roles.sort();
  EXPECT_EQ(names, roles);
}

}  // namespace


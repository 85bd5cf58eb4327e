// The sidebar's rows are matched by key: the list's own changes come as moves, inserts, removals
// and data changes, never as a reset, and each role reads its field by name.
#include <gtest/gtest.h>

#include <QAbstractItemModelTester>
#include <QCoreApplication>
#include <QSignalSpy>
#include <QStringList>

#include "hosts/ui/app_bridge.hpp"
#include "hosts/ui/host_models.hpp"

namespace {

using velmarquin::app::AppBridge;
using velmarquin::app::HostFileProblem;
using velmarquin::app::HostFileProblemModel;
using velmarquin::app::HostRowModel;
using velmarquin::app::sidebar::HostRow;

void ensure_application() {
  if (QCoreApplication::instance() != nullptr) return;
  static int argc = 1;
  static char name[] = "hosts_tests";
  static char* argv[] = {name, nullptr};
  new QCoreApplication(argc, argv);
}

TEST(HostRowModel, AppliesANewListInPlace) {
  ensure_application();
  HostRowModel model;
  QAbstractItemModelTester tester(&model, QAbstractItemModelTester::FailureReportingMode::Fatal);
  QSignalSpy resets(&model, &QAbstractItemModel::modelReset);
  QSignalSpy inserted(&model, &QAbstractItemModel::rowsInserted);
  QSignalSpy removed(&model, &QAbstractItemModel::rowsRemoved);
  QSignalSpy moved(&model, &QAbstractItemModel::rowsMoved);
  QSignalSpy changed(&model, &QAbstractItemModel::dataChanged);
  auto rows = [](std::initializer_list<std::pair<const char*, const char*>> list) {
    std::vector<HostRow> out;
    for (auto [k, n] : list) {
      HostRow row;
      row.key = k;
      row.name = n;
      out.push_back(std::move(row));
    }
    return out;
  };
  const auto roles = model.roleNames();
  auto value = [&](int row, const char* role) { return model.data(model.index(row), roles.key(role)).toString(); };
  auto keys = [&] {
    QStringList out;
    for (int i = 0; i < model.count(); ++i) out << value(i, "key");
    return out.join(",");
  };

  model.set_rows(rows({{"a", "A"}, {"b", "B"}, {"c", "C"}}));
  EXPECT_EQ(keys(), "a,b,c");
  EXPECT_EQ(inserted.count(), 1) << "neighbouring new rows arrive together";
  model.set_rows(rows({{"a", "A"}, {"b", "B"}, {"c", "C"}}));
  EXPECT_EQ(changed.count(), 0) << "an equal list changes nothing";
  model.set_rows(rows({{"a", "A"}, {"c", "C2"}}));
  EXPECT_EQ(keys(), "a,c");
  EXPECT_EQ(value(1, "name"), "C2");
  EXPECT_EQ(changed.count(), 1);
  model.set_rows(rows({{"d", "D"}, {"c", "C2"}, {"a", "A"}}));
  EXPECT_EQ(keys(), "d,c,a");
  model.set_rows(rows({{"x", "X"}, {"d", "D"}, {"x", "X2"}}));
  EXPECT_EQ(keys(), "x,d,x") << "a repeated key is a row of its own";
  model.set_rows({});
  EXPECT_EQ(model.count(), 0);
  EXPECT_GE(removed.count(), 2);
  EXPECT_GE(moved.count(), 1);
  EXPECT_EQ(resets.count(), 0);
  EXPECT_EQ(roles.value(Qt::UserRole), "key") << "roles in the row's order";
}

TEST(HostFileProblemModel, ChangesRowsInPlaceByPosition) {
  ensure_application();
  HostFileProblemModel model;
  QAbstractItemModelTester tester(&model, QAbstractItemModelTester::FailureReportingMode::Fatal);
  QSignalSpy resets(&model, &QAbstractItemModel::modelReset);
  QSignalSpy inserted(&model, &QAbstractItemModel::rowsInserted);
  QSignalSpy removed(&model, &QAbstractItemModel::rowsRemoved);
  QSignalSpy changed(&model, &QAbstractItemModel::dataChanged);
  const auto file_role = model.roleNames().key("file");
  auto files = [&] {
    QStringList out;
    for (int i = 0; i < model.count(); ++i) out << model.data(model.index(i), file_role).toString();
    return out.join(",");
  };

  model.set_rows({{"a.json", 0, "x"}, {"b.json", 1, ""}});
  EXPECT_EQ(files(), "a.json,b.json");
  model.set_rows({{"a.json", 0, "x"}, {"c.json", 1, ""}, {"d.json", 2, ""}});
  EXPECT_EQ(files(), "a.json,c.json,d.json");
  EXPECT_EQ(changed.count(), 1) << "only the row that differs";
  model.set_rows({{"a.json", 0, "y"}});
  EXPECT_EQ(files(), "a.json");
  EXPECT_EQ(inserted.count(), 2);
  EXPECT_EQ(removed.count(), 1);
  EXPECT_EQ(changed.count(), 2);
  EXPECT_EQ(resets.count(), 0);
}

TEST(AppBridge, ItsListModelsExistEmptyBeforeAnythingFillsThem) {
  ensure_application();
  AppBridge bridge;
  ASSERT_NE(bridge.host_rows(), nullptr);
  ASSERT_NE(bridge.host_editor_forms(), nullptr);
  ASSERT_NE(bridge.host_file_problems(), nullptr);
  EXPECT_EQ(bridge.host_rows()->count(), 0);
  EXPECT_EQ(bridge.host_editor_forms()->count(), 0);
  EXPECT_EQ(bridge.host_file_problems()->count(), 0);
  EXPECT_FALSE(bridge.mac_shortcuts());
}

}  // namespace

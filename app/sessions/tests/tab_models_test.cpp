// The tab model changes rows in place: the session view rebinds only what a refresh changed.
#include <gtest/gtest.h>

#include <QMetaMethod>
#include <QMetaProperty>
#include <QSignalSpy>

#include <algorithm>
#include <limits>
#include <memory>
#include <vector>

#include "sessions/session_tabs.hpp"

namespace {

using velmarquin::app::SessionTabModel;
using velmarquin::app::SessionTabs;
using velmarquin::app::SessionViewFields;
using velmarquin::app::SessionViewState;

// Keeps the model's signals as plain values in arrival order, so a test can compare whole
// sequences. The connections capture `this` without a context object, so a recorder must stay at
// its address for as long as the model can still signal.
struct Changes {
  std::vector<std::pair<int, QList<int>>> changed;
  std::vector<std::pair<int, int>> inserted, removed;
  int resets = 0;
  explicit Changes(SessionTabModel& model) {
    QObject::connect(&model, &QAbstractItemModel::dataChanged,
                     [this](const QModelIndex& a, const QModelIndex&, const QList<int>& roles) {
                       // Only the first row of the range is kept; a signal spanning several rows
                       // would show up here as its top row.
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
  // The reverse lookup gives 0 for a name that is no role, which the check against Qt::UserRole
  // below would catch.
  const int title = roles.key("title");
  const int status = roles.key("connection_status");
  EXPECT_EQ(title, Qt::UserRole) << "roles in the record's order";
  EXPECT_EQ(roles.value(Qt::UserRole + 2), "prompt");

  // Two new ids are expected as two one-row insertions, {0, 0} then {1, 1}, not as one range {0,
  // 1}.
  model.sync_ids({1, 2});
  EXPECT_EQ(changes.inserted, (std::vector<std::pair<int, int>>{{0, 0}, {1, 1}}));
  SessionViewFields first;
  first.title = "one";
  SessionViewFields second;
  second.title = "two";
  ASSERT_TRUE(model.set_row(0, first));
  ASSERT_TRUE(model.set_row(1, second));
  EXPECT_FALSE(model.set_row(1, second)) << "an unchanged row is not written";
  // Rows 0 and 1 exist, so row 2 is past the end and the write is refused.
  EXPECT_FALSE(model.set_row(2, second));
  second.connection_status = 1;
  ASSERT_TRUE(model.set_row(1, second));
  // Three writes took effect: the two titles and the status. The two refused ones must leave no
  // signal, which makes the status change entry 2.
  ASSERT_EQ(changes.changed.size(), 3u);
  EXPECT_EQ(changes.changed[2], (std::pair<int, QList<int>>{1, {status}})) << "only the changed role";
  EXPECT_EQ(model.data(model.index(1), title).toString(), "two");
  EXPECT_EQ(model.data(model.index(1), status).toInt(), 1);

  // Dropping id 1 removes row 0 and moves id 2 from row 1 to row 0 with its record.
  model.sync_ids({2});
  EXPECT_EQ(changes.removed, (std::vector<std::pair<int, int>>{{0, 0}}));
  EXPECT_EQ(model.data(model.index(0), title).toString(), "two") << "the kept row keeps its record";
  // Id 3 goes in ahead of id 2 as a single insertion at row 0, so id 2 is at row 1 again, still
  // titled "two".
  model.sync_ids({3, 2});
  EXPECT_EQ(changes.inserted.back(), (std::pair<int, int>{0, 0}));
  EXPECT_EQ(model.rowCount(), 2);
  EXPECT_EQ(model.row(1)->title, "two");
  // A reset would make an attached view rebuild all its rows, so none may occur through all these
  // id changes.
  EXPECT_EQ(changes.resets, 0);

  SessionViewFields nan;
  // NaN compares unequal even to itself, so a field-by-field comparison reports a change on both
  // writes below, although the record is the same.
  nan.picture_x = std::numeric_limits<float>::quiet_NaN();
  EXPECT_TRUE(model.set_row(0, nan));
  EXPECT_TRUE(model.set_row(0, nan)) << "a NaN length never equals itself";
}

// Every property with a change signal of the record and of its child objects, by name.
std::vector<std::pair<QByteArray, QObject*>> notified_properties(SessionViewState& tab) {
  std::vector<std::pair<QByteArray, QObject*>> found;
  QObject* objects[] = {&tab, tab.prompt_state(), tab.toolbar(), tab.statistics()};
  for (QObject* object : objects) {
    const QMetaObject& meta = *object->metaObject();
    // Starting at propertyOffset() leaves out inherited properties such as objectName, which are
    // no fields of the record.
    for (int i = meta.propertyOffset(); i < meta.propertyCount(); ++i)
      if (meta.property(i).hasNotifySignal()) found.emplace_back(meta.property(i).name(), object);
  }
  return found;
}

// Every field is a property with its own change signal, named as the model's role, on the record
// or on the child object of its group; writing a record that differs in one field signals that
// field alone, once, and the row's one role.
TEST(SessionViewStateTest, OneChangedFieldSignalsOnlyItself) {
  SessionTabModel model;
  model.sync_ids({7});
  SessionViewState& tab = *model.state(0);
  const auto roles = model.roleNames();
  const auto properties = notified_properties(tab);
  for (const QByteArray& role : roles) {
    // A count of 0 means a role without a notifying property; 2 means two of the objects declare
    // the same name.
    const auto found = std::count_if(properties.begin(), properties.end(), [&](const auto& p) { return p.first == role; });
    EXPECT_EQ(found, 1) << "the field " << role.constData() << " is one property";
  }

  // One field's trial: `carrier` is the object expected to hold the property, `change` edits just
  // that field, and `shown` is the value both the property and the model role must then return.
  struct Case {
    const char* field;
    QObject* carrier;
    void (*change)(SessionViewFields&);
    QVariant shown;
  };
  // 640.5 is exactly representable as a float, so comparing it with the double literal loses
  // nothing to rounding.
  const Case cases[] = {
      {"title", &tab, [](SessionViewFields& f) { f.title = "studio"; }, QString("studio")},
      {"prompt", &tab, [](SessionViewFields& f) { f.prompt = 4; }, 4},
      {"live", &tab, [](SessionViewFields& f) { f.live = true; }, true},
      {"picture_width", &tab, [](SessionViewFields& f) { f.picture_width = 640.5F; }, 640.5},
      {"ctrl_alt_del_available", tab.toolbar(), [](SessionViewFields& f) { f.ctrl_alt_del_available = true; }, true},
      {"save_folder_name", tab.prompt_state(), [](SessionViewFields& f) { f.save_folder_name = "Downloads"; },
       QString("Downloads")},
      {"presented_fingerprint", tab.prompt_state(), [](SessionViewFields& f) { f.presented_fingerprint = "ab:cd"; },
       QString("ab:cd")},
  };
  // Shared by all cases on purpose: edits accumulate, so each write differs from the stored row in
  // one field. In the "prompt" case the row already holds "studio"; a fresh record would clear
  // that title and signal a second field.
  SessionViewFields record;
  for (const Case& c : cases) {
    // New spies for each case start every count at 0. They are held by pointer because a
    // QSignalSpy, being a QObject, can't be moved into the vector.
    std::vector<std::pair<QByteArray, std::unique_ptr<QSignalSpy>>> spies;
    for (const auto& [name, object] : properties) {
      const QMetaObject& meta = *object->metaObject();
      spies.emplace_back(name, std::make_unique<QSignalSpy>(object, meta.property(meta.indexOfProperty(name)).notifySignal()));
    }
    QSignalSpy rows(&model, &QAbstractItemModel::dataChanged);
    c.change(record);
    ASSERT_TRUE(model.set_row(0, record)) << c.field;
    for (const auto& [name, spy] : spies) EXPECT_EQ(spy->count(), name == c.field ? 1 : 0) << c.field << " " << name.constData();
    ASSERT_EQ(rows.count(), 1);
    // Argument 2 of dataChanged is the role list, after the two corner indexes.
    EXPECT_EQ(rows[0][2].value<QList<int>>(), QList<int>{roles.key(c.field)}) << c.field;
    EXPECT_EQ(c.carrier->property(c.field), c.shown);
    EXPECT_EQ(model.data(model.index(0), roles.key(c.field)), c.shown);
    EXPECT_FALSE(model.set_row(0, record)) << "the same record again signals nothing";
  }
  const SessionViewState blank;
  EXPECT_EQ(blank.fields(), SessionViewFields()) << "a new object is the all-empty record";
}

// The shown tab's figures: one changed figure signals itself and the panel's `figures` once, no
// other figure; the same figures again signal nothing. They go with the shown record: a tab no
// longer shown holds none, the tab shown next takes the last written.
TEST(SessionViewStateTest, TheShownTabCarriesTheFiguresAndTransfers) {
  SessionTabs tabs;
  tabs.model().sync_ids({1, 2});
  velmarquin::app::SessionStatistics figures;
  figures.kind = velmarquin::app::SessionStatistics::Kind::Vnc;
  figures.received_kbps = 999;
  // Written while no tab is shown, so the figures have to be held until one is; showing row 0
  // below delivers them along with the transfer row.
  tabs.write_statistics(figures);
  tabs.write_transfer_rows({{"a.txt", "Done", 3, 1.0F, false}});
  EXPECT_EQ(tabs.session_view()->statistics()->kind(), 0) << "no tab shown: the all-empty record";
  tabs.write_shown_view(0);
  SessionViewState& first = *tabs.model().state(0);
  EXPECT_EQ(first.statistics()->received_kbps(), 999);
  EXPECT_EQ(first.transfers()->count(), 1);

  auto* statistics = first.statistics();
  const QMetaObject& meta = *statistics->metaObject();
  std::vector<std::pair<QByteArray, std::unique_ptr<QSignalSpy>>> spies;
  for (int i = meta.propertyOffset(); i < meta.propertyCount(); ++i)
    spies.emplace_back(meta.property(i).name(), std::make_unique<QSignalSpy>(statistics, meta.property(i).notifySignal()));
  // The step from 999 to 1000 is the one real change. The second, equal write must add nothing, so
  // the expected counts stay at 1.
  figures.received_kbps = 1000;
  tabs.write_statistics(figures);
  tabs.write_statistics(figures);
  for (const auto& [name, spy] : spies)
    EXPECT_EQ(spy->count(), name == "received_kbps" || name == "figures" ? 1 : 0) << name.constData();
  EXPECT_EQ(statistics->property("received_kbps").toInt(), 1000);

  // Moving from row 0 to row 1 empties the first tab's figures and transfers, and hands the second
  // the latest value, 1000, with no new write.
  tabs.write_shown_view(1);
  EXPECT_EQ(first.statistics()->kind(), 0) << "the tab no longer shown";
  EXPECT_EQ(first.transfers()->count(), 0);
  EXPECT_EQ(tabs.model().state(1)->statistics()->received_kbps(), 1000);
  EXPECT_EQ(tabs.model().state(1)->transfers()->count(), 1);
  EXPECT_EQ(tabs.empty_view()->statistics()->kind(), 0) << "the empty record stays empty";
}

// The shown record is the shown tab's own object: showing it again signals nothing, and when its
// row goes the area reads the all-empty record.
TEST(SessionTabsTest, TheShownRecordIsTheShownTabsObject) {
  SessionTabs tabs;
  // Kept so that later checks can tell by address that the view fell back to this same object.
  SessionViewState* empty = tabs.session_view();
  ASSERT_NE(empty, nullptr);
  tabs.model().sync_ids({1, 2});
  QSignalSpy shown(&tabs, &SessionTabs::session_view_changed);
  tabs.write_shown_view(1);
  EXPECT_EQ(tabs.session_view(), tabs.model().state(1));
  // Repeating the row already shown must leave the signal count at 1.
  tabs.write_shown_view(1);
  EXPECT_EQ(shown.count(), 1);
  // Removing id 2 takes away the shown row 1. The switch to the empty record must follow from the
  // model change alone, with its own signal, as no write_shown_view() call is made.
  tabs.model().sync_ids({1});
  EXPECT_EQ(tabs.session_view(), empty) << "the shown tab closed";
  EXPECT_EQ(shown.count(), 2);
  // The empty record is already in place, so asking for no tab signals nothing more.
  tabs.write_shown_view(std::nullopt);
  EXPECT_EQ(shown.count(), 2);
  tabs.write_shown_view(5);
  EXPECT_EQ(tabs.session_view(), empty) << "a row past the last shows the empty record";
}

}  // namespace


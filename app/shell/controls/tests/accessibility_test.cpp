// What assistive technology sees of each control, and what its actions do.
#include "gallery_fixture.hpp"

namespace velmarquin::controls {
namespace accessibility_test {

using shell::testing::AccessibleState;
using shell::testing::ExpectedNode;
using ControlsAccessibility = ControlsGallery;

// doAction and actionNames identify an action by these strings, so the tables and the calls below
// use the same three.
const QString press = QAccessibleActionInterface::pressAction();
const QString toggle = QAccessibleActionInterface::toggleAction();
const QString set_focus = QAccessibleActionInterface::setFocusAction();

// The whole table goes through in one call, so a failure reports the mismatches together and
// prints the accessible tree after them.
TEST_F(ControlsAccessibility, EachControlHasItsRoleNameStatesAndActions) {
  expect_table({
      {.role = QAccessible::Button, .name = "Save", .states = {{AccessibleState::focusable, true}},
       .actions = QStringList{press, set_focus}},
      {.role = QAccessible::EditableText, .name = "Name", .states = {{AccessibleState::editable, true},
       {AccessibleState::password, false}}, .value = "alpha", .description = "Host name"},
      // Qt gives a password edit no name.
      {.role = QAccessible::EditableText, .name = "", .states = {{AccessibleState::password, true}},
       .description = "Password"},
      {.role = QAccessible::CheckBox, .name = "Verbose logging",
       .states = {{AccessibleState::checkable, true}, {AccessibleState::checked, false}},
       .actions = QStringList{toggle, press, set_focus}},
      {.role = QAccessible::ComboBox, .name = "Always", .actions = QStringList{set_focus, press}},
      {.role = QAccessible::StaticText, .name = "Quality"},
      {.role = QAccessible::StaticText, .name = "Gray"},
      {.role = QAccessible::StaticText, .name = "Pin", .states = {{AccessibleState::invisible, false}}},
      // Hidden behind its icon, the label still names the button.
      {.role = QAccessible::StaticText, .name = "Fit", .states = {{AccessibleState::invisible, true}}},
      {.role = QAccessible::StaticText, .name = QStringLiteral("\u00D7")},
      {.role = QAccessible::StaticText, .name = "Saved"},
      {.role = QAccessible::StaticText, .name = "Connection"},
      // The menu's triangle, the toolbar button's icon and the icon button's image.
      {.role = QAccessible::Graphic, .name = "", .actions = QStringList{}, .count = 3},
  });
}

// The press goes through the accessible action and no mouse event is sent. The fixture loads a new
// window for each test, so the expected click count takes in nothing from other tests.
TEST_F(ControlsAccessibility, PressingTheButtonClicksIt) {
  auto* save = node(QAccessible::Button, QStringLiteral("Save"));
  ASSERT_NE(save, nullptr);
  save->actionInterface()->doAction(press);
  EXPECT_EQ(window_->property("clicks").toInt(), 1);
}

// Writes the value the way a screen reader would. TextFieldCore carries out a replacement as a
// removal and an insertion, and the expected count of one edit holds it to reporting the pair
// once.
TEST_F(ControlsAccessibility, SettingAFieldsValueSetsItsTextAndEditsItOnce) {
  auto* field = node(QAccessible::EditableText, QStringLiteral("Name"));
  ASSERT_NE(field, nullptr);
  field->setText(QAccessible::Value, QStringLiteral("beta"));
  EXPECT_EQ(object("name_field")->property("text").toString(), QStringLiteral("beta"));
  EXPECT_EQ(window_->property("edits").toInt(), 1);
  EXPECT_EQ(window_->property("last_edit").toString(), QStringLiteral("beta"));
  // The accessible value is read back separately from the field's own text, because the two take
  // different paths: one is what the input displays, the other what it holds.
  EXPECT_EQ(field->text(QAccessible::Value), QStringLiteral("beta"));
}

TEST_F(ControlsAccessibility, AMaskedPasswordIsNeverItsValue) {
  // The password edit has no name, so it is found by its role and an empty one. A second nameless
  // edit in the gallery would make this lookup return null.
  auto* field = node(QAccessible::EditableText, QString());
  ASSERT_NE(field, nullptr);
  EXPECT_FALSE(field->text(QAccessible::Value).contains(QStringLiteral("hunter2")));
  // The mask keeps one character for each one typed: "hunter2" has seven, so the value is seven
  // long without containing them.
  EXPECT_EQ(field->text(QAccessible::Value).size(), 7);
  // Nothing else in the window reads the password either.
  for (auto* other : shell::testing::accessible_nodes(window_)) {
    EXPECT_FALSE(other->text(QAccessible::Value).contains(QStringLiteral("hunter2")));
  }
  // Writing still works on a masked field: the new password reaches the field's text, while the
  // accessible value goes on hiding it.
  field->setText(QAccessible::Value, QStringLiteral("swordfish"));
  EXPECT_EQ(object("password_field")->property("text").toString(), QStringLiteral("swordfish"));
  EXPECT_FALSE(field->text(QAccessible::Value).contains(QStringLiteral("swordfish")));
}

// Covers both outcomes of a toggle: one switch keeps its new state, the other's owner turns it
// down and the state must return to unchecked.
TEST_F(ControlsAccessibility, TheSwitchTogglesAndAToggleItsOwnerRefusesSnapsBack) {
  auto* logging = node(QAccessible::CheckBox, QStringLiteral("Verbose logging"));
  ASSERT_NE(logging, nullptr);
  ASSERT_TRUE(logging->actionInterface()->actionNames().contains(toggle));
  logging->actionInterface()->doAction(toggle);
  EXPECT_TRUE(window_->property("logging").toBool());
  // The window's property and the accessible state are checked apart, since a switch could change
  // its owner's value and still announce the old one.
  EXPECT_TRUE(logging->state().checked);

  auto* refused = node(QAccessible::CheckBox, QStringLiteral("Refused"));
  ASSERT_NE(refused, nullptr);
  refused->actionInterface()->doAction(toggle);
  // The count takes in the accepted toggle above and this one, so the refused switch has to report
  // its toggle before it goes back.
  EXPECT_EQ(window_->property("toggles").toInt(), 2);
  EXPECT_FALSE(refused->state().checked);
}

TEST_F(ControlsAccessibility, PressingTheChoiceOpensItsListOfRows) {
  auto* choice = node(QAccessible::ComboBox, QStringLiteral("Always"));
  ASSERT_NE(choice, nullptr);
  choice->actionInterface()->doAction(press);
  // The rows are not there right after the press, so the test runs the event loop until the last
  // of them appears; checking the table at once could fail on a list still being built.
  ASSERT_TRUE(settle_until([&] { return node(QAccessible::ListItem, QStringLiteral("Never")) != nullptr; }));
  expect_table({
      {.role = QAccessible::ListItem, .name = "Automatic", .states = {{AccessibleState::selectable, true}}},
      {.role = QAccessible::ListItem, .name = "Always"},
      {.role = QAccessible::ListItem, .name = "Never"},
  });
}

// Checks two menus in turn, the quality menu and then the text field's own, and expects the rows
// of both to be exposed as static texts.
TEST_F(ControlsAccessibility, MenuRowsAreTexts) {
  ASSERT_TRUE(QMetaObject::invokeMethod(object("quality_menu"), "open_menu"));
  QCoreApplication::processEvents();
  // "Gray" is expected twice because the gallery shows a text of that name even with the menu
  // closed, and the open menu adds a row to it. For the same reason node() could not be used to
  // find it here.
  expect_table({
      {.role = QAccessible::StaticText, .name = "B&W"},
      {.role = QAccessible::StaticText, .name = "Gray", .count = 2},
      {.role = QAccessible::StaticText, .name = "Adaptive"},
  });
  // The field's menu is opened on the object behind its `base` property. invokeMethod finds
  // open_menu by name and argument types, so both coordinates are passed as qreal.
  auto* base = object("name_field")->property("base").value<QObject*>();
  ASSERT_NE(base, nullptr);
  ASSERT_TRUE(QMetaObject::invokeMethod(base, "open_menu", Q_ARG(qreal, 0), Q_ARG(qreal, 0)));
  ASSERT_TRUE(settle_until([&] { return node(QAccessible::StaticText, QStringLiteral("Select All")) != nullptr; }));
  expect_table({
      {.role = QAccessible::StaticText, .name = "Undo"},
      {.role = QAccessible::StaticText, .name = "Copy"},
      {.role = QAccessible::StaticText, .name = "Select All"},
  });
}

}  // namespace accessibility_test
}  // namespace velmarquin::controls


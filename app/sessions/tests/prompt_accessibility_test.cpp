// What assistive technology sees of the session prompts' cards, through Qt's accessibility
// interface, over fake records.
#include <QAccessible>
#include <QGuiApplication>
#include <QQmlComponent>
#include <QQmlContext>
#include <QQmlEngine>
#include <QQuickStyle>
#include <QQuickWindow>
#include <QtQml/QQmlExtensionPlugin>

#include <gtest/gtest.h>

#include <memory>

#include "accessibility_checker.hpp"
#include "session_records.hpp"

Q_IMPORT_QML_PLUGIN(Velmarquin_ThemePlugin)
Q_IMPORT_QML_PLUGIN(Velmarquin_ControlsPlugin)
Q_IMPORT_QML_PLUGIN(Velmarquin_ShellPlugin)
Q_IMPORT_QML_PLUGIN(Velmarquin_SessionsPlugin)
Q_IMPORT_QML_PLUGIN(Velmarquin_HostsPlugin)

class KeyListener : public QObject {
  Q_OBJECT
 public slots:
  void take(const QString& key) { keys << key; }

 public:
  QStringList keys;
};

namespace velmarquin::shell {
namespace prompt_accessibility_test {

using testing::AccessibleState;
using testing::ExpectedNode;

const QString press = QAccessibleActionInterface::pressAction();
const QString toggle = QAccessibleActionInterface::toggleAction();
const QString set_focus = QAccessibleActionInterface::setFocusAction();

class PromptAccessibility : public ::testing::Test {
 protected:
  // The modules are static plugins: their qmldir files are found under qrc:/.
  void SetUp() override {
    engine_.addImportPath(QStringLiteral("qrc:/"));
    records_.attach(engine_);
    engine_.rootContext()->setContextProperty(QStringLiteral("Records"), &records_);
  }
  // A window holding one card of `type` over `record`, with further property lines `extra`.
  void show(const char* type, const char* record, const char* extra = "") {
    show_item(QByteArray(type) + " { objectName: \"card\"; anchors.fill: parent; session: Records.make(" + record + ")\n" + extra + " }");
  }
  // A window holding one item written out in full.
  void show_item(const QByteArray& item) {
    const QByteArray source =
        QByteArray("import QtQuick\nimport Velmarquin.Shell\nimport Velmarquin.Sessions\nWindow { width: 800; height: 600; visible: true\n") + item + " }";
    QQmlComponent component(&engine_);
    component.setData(source, QUrl::fromLocalFile(QStringLiteral("prompt.qml")));
    while (component.isLoading()) QCoreApplication::processEvents();
    window_.reset(qobject_cast<QQuickWindow*>(component.create()));
    ASSERT_NE(window_, nullptr) << component.errorString().toStdString();
    QCoreApplication::processEvents();
  }
  void expect_table(const std::vector<ExpectedNode>& table) {
    const auto mismatches = testing::accessibility_mismatches(window_.get(), table);
    std::string text;
    for (const auto& line : mismatches) text += line + "\n";
    EXPECT_TRUE(mismatches.empty()) << text << testing::describe_accessible_tree(window_.get());
  }
  QAccessibleInterface* node(QAccessible::Role role, const QString& name) {
    const auto nodes = testing::find_nodes(window_.get(), role, name);
    return nodes.size() == 1 ? nodes.front() : nullptr;
  }

  velmarquin::app::testing::SessionRecords records_;
  QQmlEngine engine_;
  std::unique_ptr<QQuickWindow> window_;
};

TEST_F(PromptAccessibility, TheSignInCardsTextsFieldsBoxAndButtons) {
  ASSERT_NO_FATAL_FAILURE(show("SignInDialog",
       "({ sign_in_host: 'studio', sign_in_detail: 'studio.test', sign_in_method: 0, sign_in_account: 'ann', "
       "offers_account: true, offers_vnc_password: true, keychain_allowed: true, vnc_session: true })"));
  expect_table({
      {.role = QAccessible::StaticText, .name = "Sign in to studio"},
      {.role = QAccessible::StaticText, .name = "studio.test, macOS account"},
      {.role = QAccessible::StaticText, .name = QString::fromUtf8("macOS account — name and password")},
      {.role = QAccessible::StaticText, .name = "VNC password"},
      {.role = QAccessible::EditableText, .name = "Account name", .states = {{AccessibleState::password, false}},
       .value = "ann", .description = "Account name"},
      {.role = QAccessible::EditableText, .name = "", .states = {{AccessibleState::password, true}},
       .description = "Password"},
      {.role = QAccessible::CheckBox, .name = "Save in keyring",
       .states = {{AccessibleState::checkable, true}, {AccessibleState::checked, false}},
       .actions = QStringList{toggle, press, set_focus}},
      {.role = QAccessible::Button, .name = "Cancel", .actions = QStringList{press, set_focus}},
      {.role = QAccessible::Button, .name = "Sign In", .actions = QStringList{press, set_focus}},
  });
}

TEST_F(PromptAccessibility, ATypedPasswordIsNeverTheFieldsValue) {
  ASSERT_NO_FATAL_FAILURE(show("SignInDialog", "({ sign_in_host: 'studio', sign_in_method: 1, offers_vnc_password: true })"));
  auto* field = window_->findChild<QObject*>(QStringLiteral("password_field"));
  ASSERT_NE(field, nullptr);
  field->setProperty("text", QStringLiteral("hunter22"));
  QCoreApplication::processEvents();
  for (auto* node : testing::accessible_nodes(window_.get())) {
    if (node->role() != QAccessible::EditableText) continue;
    EXPECT_FALSE(node->text(QAccessible::Value).contains(QStringLiteral("hunter22")));
    EXPECT_FALSE(node->text(QAccessible::Name).contains(QStringLiteral("hunter22")));
  }
}

TEST_F(PromptAccessibility, TheSaveBoxTogglesAndJoinPressesLikeAClick) {
  ASSERT_NO_FATAL_FAILURE(
      show("SignInDialog", "({ sign_in_host: 'studio', sign_in_method: 1, offers_vnc_password: true, keychain_allowed: true })"));
  auto* box = node(QAccessible::CheckBox, QStringLiteral("Save in keyring"));
  ASSERT_NE(box, nullptr);
  box->actionInterface()->doAction(toggle);
  EXPECT_TRUE(box->state().checked);

  ASSERT_NO_FATAL_FAILURE(show("JoinSessionDialog", "({ join_host: 'mini', offers_share_asking: true })"));
  expect_table({
      {.role = QAccessible::StaticText, .name = "Join mini"},
      {.role = QAccessible::StaticText, .name = "The server did not report a console user."},
      {.role = QAccessible::StaticText, .name = "Share the console, asking first"},
      {.role = QAccessible::Button, .name = "Cancel", .actions = QStringList{press, set_focus}},
      {.role = QAccessible::Button, .name = "Join", .actions = QStringList{press, set_focus}},
  });
  KeyListener listener;
  QObject* card = window_->findChild<QObject*>(QStringLiteral("card"));
  ASSERT_NE(card, nullptr);
  ASSERT_TRUE(QObject::connect(card, SIGNAL(answered(QString)), &listener, SLOT(take(QString))));
  auto* join = node(QAccessible::Button, QStringLiteral("Join"));
  ASSERT_NE(join, nullptr);
  join->actionInterface()->doAction(press);
  EXPECT_EQ(listener.keys, QStringList{QStringLiteral("share_console_asking")});
}

TEST_F(PromptAccessibility, TheTransfersCardsCaptionAndRows) {
  const QByteArray source = QByteArray(
      "import QtQuick\nimport Velmarquin.Shell\nimport Velmarquin.Sessions\nWindow { width: 800; height: 600; visible: true\n"
      "TransfersPanel { area_width: 800; area_height: 600; transfers: TransferRowModel {\n"
      "Component.onCompleted: assign([{ name: 'report.pdf', status: 'Receiving 1.0 KB of 2.0 KB', id: 1, progress: 0.5, active: true },\n"
      "{ name: 'notes.txt', status: 'Done', id: 2, progress: 1, active: false }]) } } }");
  QQmlComponent component(&engine_);
  component.setData(source, QUrl::fromLocalFile(QStringLiteral("transfers.qml")));
  window_.reset(qobject_cast<QQuickWindow*>(component.create()));
  ASSERT_NE(window_, nullptr) << component.errorString().toStdString();
  QCoreApplication::processEvents();
  expect_table({
      {.role = QAccessible::StaticText, .name = "Transfers"},
      {.role = QAccessible::StaticText, .name = QString::fromUtf8("×")},
      {.role = QAccessible::StaticText, .name = "report.pdf"},
      {.role = QAccessible::StaticText, .name = "Receiving 1.0 KB of 2.0 KB"},
      {.role = QAccessible::Graphic, .name = ""},
      {.role = QAccessible::StaticText, .name = "notes.txt"},
      {.role = QAccessible::StaticText, .name = "Done"},
  });
}

// The area's notices are plain texts named by what they say.
TEST_F(PromptAccessibility, TheAreasNoticesReadTheirTexts) {
  ASSERT_NO_FATAL_FAILURE(show_item("SessionArea { anchors.fill: parent }"));
  expect_table({{.role = QAccessible::StaticText, .name = "No open sessions. Double-click a host or type an address."}});
  ASSERT_NO_FATAL_FAILURE(show_item(
      "SessionArea { anchors.fill: parent; has_active_tab: true; session_view: Records.make({ progress_stage: 3, progress_host: 'studio' }) }"));
  expect_table({{.role = QAccessible::StaticText, .name = QString::fromUtf8("Connecting to studio…")},
                {.role = QAccessible::StaticText, .name = "No open sessions. Double-click a host or type an address.",
                 .count = 0}});
}

TEST_F(PromptAccessibility, TheToolbarsTitleMenusSwitchButtonAndNote) {
  ASSERT_NO_FATAL_FAILURE(show("SessionToolbar",
       "({ title: 'studio', connected: true, vnc_session: true, has_displays: true, display_index: 0, "
       "quality_offered: true, quality_index: 3, is_rdp: true, keyboard_index: 1, curtain_offered: true, "
       "ctrl_alt_del_available: true, security_note: 1 })",
       "pinned: true; displays: ['1 (main)', '2']"));
  expect_table({
      {.role = QAccessible::StaticText, .name = "studio"},
      {.role = QAccessible::StaticText, .name = "Pin"},
      {.role = QAccessible::StaticText, .name = "Display"},
      {.role = QAccessible::StaticText, .name = "All"},
      {.role = QAccessible::StaticText, .name = "Quality"},
      {.role = QAccessible::StaticText, .name = "Highest"},
      {.role = QAccessible::StaticText, .name = "Keyboard"},
      {.role = QAccessible::StaticText, .name = "Remote"},
      {.role = QAccessible::StaticText, .name = "Curtain"},
      {.role = QAccessible::StaticText, .name = "Control"},
      {.role = QAccessible::StaticText, .name = "View"},
      {.role = QAccessible::Button, .name = "Ctrl+Alt+Del", .actions = QStringList{press, set_focus}},
      {.role = QAccessible::StaticText, .name = "Not encrypted"},
  });
}

}  // namespace prompt_accessibility_test
}  // namespace velmarquin::shell

int main(int argc, char** argv) {
  qputenv("QT_ACCESSIBILITY", "1");
  QQuickStyle::setStyle(QStringLiteral("Basic"));
  QGuiApplication app(argc, argv);
  ::testing::InitGoogleTest(&argc, argv);
  return RUN_ALL_TESTS();
}

#include "prompt_accessibility_test.moc"

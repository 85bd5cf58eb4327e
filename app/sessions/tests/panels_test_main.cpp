// The session panels' QML tests: the panels alone over fake records, offscreen, with a switch
// of the colour scheme the tests reach as the Scheme singleton.
#include <QCoreApplication>
#include <QQmlEngine>
#include <QQuickStyle>
#include <QtQml/QQmlExtensionPlugin>
#include <QtQuickTest/quicktest.h>

#include "session_records.hpp"
#include "shell/languages.hpp"
#include "theme/color_scheme.hpp"

Q_IMPORT_QML_PLUGIN(Velmarquin_ThemePlugin)
Q_IMPORT_QML_PLUGIN(Velmarquin_ControlsPlugin)
Q_IMPORT_QML_PLUGIN(Velmarquin_ShellPlugin)
Q_IMPORT_QML_PLUGIN(Velmarquin_SessionsPlugin)
Q_IMPORT_QML_PLUGIN(Velmarquin_HostsPlugin)

class SchemeSwitch : public QObject {
  Q_OBJECT
 public:
  void attach(QQmlEngine& engine) { engine_ = &engine; }
  // Looked up on use: the theme's types exist once a test imported the module.
  Q_INVOKABLE void set_dark(bool dark) {
    const int type = qmlTypeId("Velmarquin.Theme", 1, 0, "DesktopScheme");
    auto* scheme = engine_ ? engine_->singletonInstance<velmarquin::shell::DesktopScheme*>(type) : nullptr;
    if (scheme) scheme->set_scheme(dark ? velmarquin::shell::ColorScheme::dark : velmarquin::shell::ColorScheme::light);
  }

 private:
  QQmlEngine* engine_ = nullptr;
};

class Setup : public QObject {
  Q_OBJECT
 public slots:
  void applicationAvailable() {
    QQuickStyle::setStyle(QStringLiteral("Basic"));
    velmarquin::shell::install_translations(*QCoreApplication::instance());
    qmlRegisterSingletonInstance("Velmarquin.PanelsTest", 1, 0, "Scheme", &scheme_);
    qmlRegisterSingletonInstance("Velmarquin.PanelsTest", 1, 0, "Records", &records_);
  }
  void qmlEngineAvailable(QQmlEngine* engine) {
    // The modules are static plugins: their qmldir files are found under qrc:/.
    engine->addImportPath(QStringLiteral("qrc:/"));
    scheme_.attach(*engine);
    records_.attach(*engine);
  }

 private:
  SchemeSwitch scheme_;
  velmarquin::app::testing::SessionRecords records_;
};

QUICK_TEST_MAIN_WITH_SETUP(shell_panels_qml, Setup)

#include "panels_test_main.moc"

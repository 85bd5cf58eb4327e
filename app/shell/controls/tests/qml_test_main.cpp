// The controls' QML tests. The tests read `language_index` (0 English, 1 Russian) and the theme's
// scheme to know which texts and colours to expect.
#include <QCoreApplication>
#include <QQmlContext>
#include <QQmlEngine>
#include <QQuickStyle>
#include <QtQml/QQmlExtensionPlugin>
#include <QtQuickTest/quicktest.h>

#include "controls/control_translations.hpp"
#include "ui/translation.hpp"

Q_IMPORT_QML_PLUGIN(Velmarquin_ThemePlugin)
Q_IMPORT_QML_PLUGIN(Velmarquin_ControlsPlugin)

class Setup : public QObject {
  Q_OBJECT
 public slots:
  void applicationAvailable() {
    QQuickStyle::setStyle(QStringLiteral("Basic"));
    velmarquin::controls::install_control_translations(*QCoreApplication::instance(), language_);
  }
  void qmlEngineAvailable(QQmlEngine* engine) {
    engine->addImportPath(QStringLiteral("qrc:/"));
    engine->rootContext()->setContextProperty(QStringLiteral("language_index"), static_cast<int>(language_));
  }

 private:
  std::size_t language_ = ui::choose_language(ui::preferred_languages_from_environment());
};

QUICK_TEST_MAIN_WITH_SETUP(controls_qml, Setup)

#include "qml_test_main.moc"

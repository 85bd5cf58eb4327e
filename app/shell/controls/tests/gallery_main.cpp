// Runs the gallery tests on a GUI application in Qt's Basic style.
#include <QGuiApplication>
#include <QQuickStyle>
#include <QtQml/QQmlExtensionPlugin>

#include <gtest/gtest.h>

Q_IMPORT_QML_PLUGIN(Velmarquin_ThemePlugin)
Q_IMPORT_QML_PLUGIN(Velmarquin_ControlsPlugin)

int main(int argc, char** argv) {
  QGuiApplication app(argc, argv);
  QQuickStyle::setStyle(QStringLiteral("Basic"));
  ::testing::InitGoogleTest(&argc, argv);
  return RUN_ALL_TESTS();
}

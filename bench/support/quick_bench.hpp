// What the Qt Quick benchmarks share: a component compiled from inline QML (a broken one ends the
// run), and the wait for a window's next frame.
#pragma once

#include <QEventLoop>
#include <QObject>
#include <QQmlComponent>
#include <QQmlEngine>
#include <QQuickWindow>
#include <QTimer>
#include <QUrl>

#include <cstdio>
#include <cstdlib>
#include <memory>

namespace bench_support {

inline std::unique_ptr<QQmlComponent> compile(QQmlEngine& engine, const char* source, const char* name) {
  auto component = std::make_unique<QQmlComponent>(&engine);
  component->setData(source, QUrl::fromLocalFile(QString::fromUtf8(name)));
  if (!component->isReady()) {
    std::fprintf(stderr, "%s\n", qPrintable(component->errorString()));
    std::exit(1);
  }
  return component;
}

// Waits for the window's next frame; false after a second without one.
inline bool next_frame(QQuickWindow& window) {
  QEventLoop loop;
  bool swapped = false;
  auto connection = QObject::connect(&window, &QQuickWindow::frameSwapped, &loop, [&] {
    swapped = true;
    loop.quit();
  });
  QTimer::singleShot(1000, &loop, &QEventLoop::quit);
  window.update();
  loop.exec();
  QObject::disconnect(connection);
  return swapped;
}

}  // namespace bench_support

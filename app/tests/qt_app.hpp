// One Qt application for a whole test binary, on the offscreen platform (no display needed).
#pragma once

#include <QCoreApplication>
#include <QGuiApplication>

#include <cstdlib>

inline void ensure_qt_application() {
  if (QCoreApplication::instance() != nullptr) return;
  ::setenv("QT_QPA_PLATFORM", "offscreen", 1);
  static int argc = 1;
  static char name[] = "app_core_tests";
  static char* argv[] = {name, nullptr};
  new QGuiApplication(argc, argv);  // lives until the process ends
}

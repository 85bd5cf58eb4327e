// The control gallery loaded into a window, for tests of what the controls do there.
#pragma once

#include <QAccessible>
#include <QElapsedTimer>
#include <QQmlApplicationEngine>
#include <QQuickWindow>

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "accessibility_checker.hpp"

namespace velmarquin::controls {

inline std::string joined(const std::vector<std::string>& lines) {
  std::string text;
  for (const auto& line : lines) text += line + "\n";
  return text;
}

// GoogleTest builds a new fixture for each test, so each has its own engine and window and no
// counter carries over. The engine owns the root objects; window_ is a plain pointer that is valid
// as long as engine_ lives.
class ControlsGallery : public ::testing::Test {
 protected:
  void SetUp() override {
    // The import path has to be set before the load, which resolves the gallery's imports.
    engine_.addImportPath(QStringLiteral("qrc:/"));
    engine_.load(QUrl::fromLocalFile(QStringLiteral(CONTROLS_GALLERY)));
    ASSERT_FALSE(engine_.rootObjects().isEmpty());
    window_ = qobject_cast<QQuickWindow*>(engine_.rootObjects().first());
    ASSERT_NE(window_, nullptr);
    QCoreApplication::processEvents();
  }

  // Gives null both when nothing matches and when several nodes do, so a non-null result is
  // unambiguous. Callers assert on it before use.
  QAccessibleInterface* node(QAccessible::Role role, const QString& name) {
    const auto nodes = shell::testing::find_nodes(window_, role, name);
    return nodes.size() == 1 ? nodes.front() : nullptr;
  }
  // Lets the window lay out and create what it shows, up to two seconds, until `done` holds.
  template <typename Done>
  bool settle_until(Done done) {
    // The condition is tested before the first round of events, so one that already holds returns
    // at once. Running out of time returns false and does not fail the test, which is why callers
    // wrap this in ASSERT_TRUE.
    QElapsedTimer timer;
    timer.start();
    while (!done()) {
      if (timer.elapsed() > 2000) return false;
      QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
    }
    return true;
  }
  QObject* object(const char* name) { return window_->findChild<QObject*>(QString::fromUtf8(name)); }
  void expect_table(const std::vector<shell::testing::ExpectedNode>& table) {
    const auto mismatches = shell::testing::accessibility_mismatches(window_, table);
    // The streamed text is built just when the expectation fails, so a passing table does not pay
    // for describing the tree.
    EXPECT_TRUE(mismatches.empty()) << joined(mismatches) << shell::testing::describe_accessible_tree(window_);
  }

  QQmlApplicationEngine engine_;
  QQuickWindow* window_ = nullptr;
};

}  // namespace velmarquin::controls

/*
 * Sends synthetic mouse events to an 800 by 600 window and checks which points the installed title
 * bar keeps and which reach the window. The fixture installs the title bar before the window is
 * shown, lets events run, and then stores the caption geometry that the tests' points are chosen
 * from. Results are read from the press counters and the window state right after each event.
 */
#include <gtest/gtest.h>

#include <QGuiApplication>
#include <QMouseEvent>
#include <QWindow>

#include <chrono>
#include <thread>

#include "platform/title_bar_window.hpp"

namespace {

using namespace velmarquin::platform::window;

// A window that counts the presses the title bar lets through.
class CountingWindow final : public QWindow {
 public:
  int presses = 0;

 protected:
  void mousePressEvent(QMouseEvent* event) override {
    ++presses;
    event->accept();
  }
};

// Runs for the whole of ms with no early exit. processEvents returns once nothing is pending, so
// the short sleep keeps the loop from spinning.
void pump(int ms) {
  const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
  while (std::chrono::steady_clock::now() < end) {
    QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
}

// sendEvent delivers before it returns, so a test can check the outcome on its next line without
// pumping. A release carries no held buttons, as Qt expects.
void send_mouse(QWindow& window, QEvent::Type type, QPointF at) {
  QMouseEvent event(type, at, window.mapToGlobal(at), Qt::LeftButton,
                    type == QEvent::MouseButtonRelease ? Qt::NoButton : Qt::LeftButton, Qt::NoModifier);
  QCoreApplication::sendEvent(&window, &event);
}

class TitleBar : public testing::Test {
 protected:
  void SetUp() override {
    window_.resize(800, 600);
    install_title_bar(window_);
    window_.show();
    pump(200);
    // Sidebar to 200, spacer from 250 to 600, buttons from 662.
    store_caption_geometry({200, 250, 600, 662, 34});
  }
  CountingWindow window_;
};

TEST_F(TitleBar, TheWindowHasNoSystemFrameAndIsRegisteredOnceItHasItsNativeWindow) {
  EXPECT_TRUE(window_.flags() & Qt::FramelessWindowHint);
  send_mouse(window_, QEvent::MouseMove, {400, 300});
  ASSERT_TRUE(title_bar_window());
  EXPECT_EQ(*title_bar_window(), static_cast<std::uintptr_t>(window_.winId()));
}

TEST_F(TitleBar, PressesOnTheCaptionAndTheBandsStayWithTheWindowSystem) {
  // The last two points lie 2 pixels from the left edge and from the bottom right corner, far
  // below the caption, so they test the bands alone.
  const QPointF caption[] = {{100, 20}, {400, 20}, {400, 3}, {2, 300}, {798, 598}};
  for (const auto& at : caption) send_mouse(window_, QEvent::MouseButtonPress, at);
  EXPECT_EQ(window_.presses, 0);
  // In order: between sidebar and spacer, between spacer and buttons, two on the buttons, and one
  // in the middle of the window. The point at x = 790 is 10 pixels from the right edge and must
  // still count as a button, which limits how wide the band may be.
  const QPointF client[] = {{220, 20}, {620, 20}, {700, 20}, {790, 20}, {400, 300}};
  for (const auto& at : client) send_mouse(window_, QEvent::MouseButtonPress, at);
  EXPECT_EQ(window_.presses, 5);
}

// What the session picture's input does: a filter of the window that takes every press.
class TakingFilter final : public QObject {
 public:
  int taken = 0;

 protected:
  bool eventFilter(QObject*, QEvent* event) override {
    if (event->type() != QEvent::MouseButtonPress) return false;
    ++taken;
    return true;
  }
};

TEST_F(TitleBar, TheBandsComeBeforeTheWindowsOwnFilters) {
  TakingFilter picture_input;
  // Qt asks the filter installed last first, so this one would normally run ahead of anything
  // install_title_bar added earlier. The bands must win even so.
  window_.installEventFilter(&picture_input);
  send_mouse(window_, QEvent::MouseButtonPress, {798, 300});
  send_mouse(window_, QEvent::MouseButtonPress, {400, 598});
  EXPECT_EQ(picture_input.taken, 0);
  send_mouse(window_, QEvent::MouseButtonPress, {400, 300});
  EXPECT_EQ(picture_input.taken, 1);
  window_.removeEventFilter(&picture_input);
}

TEST_F(TitleBar, ADoubleClickOnTheCaptionMaximizesAndRestores) {
  send_mouse(window_, QEvent::MouseButtonDblClick, {400, 20});
  EXPECT_TRUE(window_.windowStates() & Qt::WindowMaximized);
  send_mouse(window_, QEvent::MouseButtonDblClick, {400, 20});
  EXPECT_FALSE(window_.windowStates() & Qt::WindowMaximized);
  // On a button it is no caption gesture.
  send_mouse(window_, QEvent::MouseButtonDblClick, {700, 20});
  EXPECT_FALSE(window_.windowStates() & Qt::WindowMaximized);
}

}  // namespace

int main(int argc, char** argv) {
  QGuiApplication app(argc, argv);
  testing::InitGoogleTest(&argc, argv);
  return RUN_ALL_TESTS();
}

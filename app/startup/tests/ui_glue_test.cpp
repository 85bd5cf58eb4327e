#include <gtest/gtest.h>

#include <QGuiApplication>
#include <QQuickWindow>
#include <QKeyEvent>
#include <QWindow>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <thread>

#include "temp_folder.hpp"
#include "hosts/ui/app_bridge.hpp"
#include "native_window_hook.hpp"
#include "platform/title_bar.hpp"
#include "qt_app.hpp"
#include "shell/texts.hpp"
#include "state/runtime_host.hpp"
#include "state/ui_thread.hpp"
#include "window/shell_window.hpp"
#include "wiring.hpp"

namespace {

namespace fs = std::filesystem;

class QtApp : public testing::Test {
 protected:
  static void SetUpTestSuite() { ensure_qt_application(); }
  void TearDown() override { velmarquin::app::remove_ui_proxy(); }
};

TEST_F(QtApp, WindowHookSubclassesOnceAndReportsFullScreenOnResize) {
  int first = 0;
  std::vector<bool> states;
  int taken = 0;
  velmarquin::app::NativeWindowHook hook({[&](QWindow&) { ++first; }, [&](bool full) { states.push_back(full); },
                                          [&](QWindow&, QEvent& e) {
                                            if (e.type() != QEvent::KeyPress) return true;
                                            ++taken;
                                            return false;
                                          }});
  QWindow window;
  window.installEventFilter(&hook);
  window.resize(300, 200);
  window.show();
  window.resize(320, 200);
  QCoreApplication::processEvents();
  window.setWindowStates(Qt::WindowFullScreen);
  QCoreApplication::processEvents();
  EXPECT_EQ(first, 1);
  EXPECT_TRUE(hook.subclassed());
  ASSERT_FALSE(states.empty());
  EXPECT_FALSE(states.front());
  EXPECT_TRUE(states.back());
  QKeyEvent key(QEvent::KeyPress, Qt::Key_A, Qt::NoModifier, "a");
  QCoreApplication::sendEvent(&window, &key);
  EXPECT_EQ(taken, 1);
}

TEST_F(QtApp, WiringFillsTheWindowAndSavesTheSidebar) {
  TempFolder dir;
  auto runtime = velmarquin::app::start_runtime();
  ASSERT_TRUE(runtime) << runtime.error();
  auto window = ui::ShellWindow::create();
  ASSERT_TRUE(window) << window.error();
  auto& shell = **window;

  // A callback raised before the wiring reaches no handler.
  QMetaObject::invokeMethod(shell.window(), "sidebar_changed", Q_ARG(bool, false), Q_ARG(double, 400.0));
  QMetaObject::invokeMethod(shell.bridge(), "host_open", Q_ARG(QString, "b:1"));

  auto app = velmarquin::app::wire_app(*window, nullptr, *runtime, dir.path, {1, false, 410.0f});
  EXPECT_EQ(shell.property("sidebar_open").toBool(), false);
  EXPECT_DOUBLE_EQ(shell.property("sidebar_width").toDouble(), 410.0);
  EXPECT_DOUBLE_EQ(shell.property("sidebar_min_width").toDouble(), 230.0);
  EXPECT_DOUBLE_EQ(shell.property("sidebar_max_width").toDouble(), 560.0);
  EXPECT_EQ(shell.window()->title(), "Velmarquin");
  EXPECT_EQ(shell.update_texts()->running_version(), "1.0.107");
  EXPECT_TRUE(shell.update_texts()->checks_enabled());
  EXPECT_FLOAT_EQ(velmarquin::platform::window::title_bar_state().caption_height, 34.0f)
      << "the caption layout is known before the event loop runs";
  EXPECT_FALSE(fs::exists(dir.path / "shell.json")) << "the sidebar report before the wiring was dropped";

  QMetaObject::invokeMethod(shell.window(), "sidebar_changed", Q_ARG(bool, true), Q_ARG(double, 412.5));
  std::string text;
  for (int i = 0; i < 100 && text.empty(); ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    std::ifstream in(dir.path / "shell.json");
    std::stringstream ss;
    ss << in.rdbuf();
    text = ss.str();
  }
  EXPECT_EQ(text, "{\n  \"schema_version\": 1,\n  \"sidebar_open\": true,\n  \"sidebar_width\": 412.5\n}");

  // The close request closes the sessions and hides the window.
  shell.window()->show();
  shell.window()->close();
  QCoreApplication::processEvents();
  EXPECT_FALSE(shell.window()->isVisible());

  app.reset();
  velmarquin::app::shutdown_runtime(**runtime, std::chrono::seconds(2));
}

}  // namespace

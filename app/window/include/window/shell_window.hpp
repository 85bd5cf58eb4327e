// The main window: the QML window "Velmarquin" and the features' faces in it.
#pragma once

#include <QPointer>
#include <QQuickWindow>
#include <QVariant>

#include <expected>
#include <functional>
#include <memory>
#include <string>


class QQmlApplicationEngine;

namespace velmarquin::view {
class SessionPicture;
}
namespace velmarquin::app {
class AppBridge;
class SessionTabs;
class ShellState;
}
namespace velmarquin::shell {
class UpdateTexts;
}

namespace ui {

class ShellWindow {
 public:
  // Loads the window on the running Qt application; the error is the toolkit's reason.
  static std::expected<std::shared_ptr<ShellWindow>, std::string> create();
  ~ShellWindow();
  ShellWindow(const ShellWindow&) = delete;
  ShellWindow& operator=(const ShellWindow&) = delete;

  // Shows the window, runs the event loop until the program quits, hides the window.
  std::expected<void, std::string> run();

  QQuickWindow* window() const { return window_; }
  // The hosts' face in the markup.
  velmarquin::app::AppBridge* bridge() const;
  // The update dialog's texts.
  velmarquin::shell::UpdateTexts* update_texts() const;
  // The shown tab's picture inside the session area; null if the markup has none.
  velmarquin::view::SessionPicture* picture() const;
  // The sessions' face in the markup, which the window's inputs are bound to.
  velmarquin::app::SessionTabs* session_tabs() const;

  // The window's state as the program reads and writes it, and its requests.
  velmarquin::app::ShellState* shell_state() const;
  // A property of the main window component, as the tests read it.
  QVariant property(const char* name) const;

  // Has the window report its caption layout through caption_geometry.
  void report_title_bar_geometry();

  // The close request: the handler runs, then the window hides.
  void set_close_handler(std::function<void()> handler);
  void handle_close_request();

 private:
  ShellWindow();
  std::unique_ptr<QQmlApplicationEngine> engine_;
  QPointer<QQuickWindow> window_;
  QPointer<velmarquin::view::SessionPicture> picture_;
  std::function<void()> close_handler_;
  std::unique_ptr<QObject> close_filter_;
};

}  // namespace ui

// The receiver of the main window's own signals: caption, layout, quit. The window binds each of
// its signals to the slot of the same name; every slot does nothing while its handler is empty.
#pragma once

#include <QObject>

#include <functional>

namespace velmarquin::app {

struct WindowHandlers {
  std::function<void()> tab_strip_changed, layout_changed, full_screen_requested;
  std::function<void(bool, float)> sidebar_changed;
  std::function<void()> window_shell_request;
  std::function<void(float, float, float, float, float)> caption_geometry;
  std::function<void(int)> caption_button;
  std::function<void()> quit;
};

class WindowCallbacks : public QObject {
  Q_OBJECT
 public:
  explicit WindowCallbacks(WindowHandlers handlers) : handlers_(std::move(handlers)) {}

 public slots:
  void tab_strip_changed() { call(handlers_.tab_strip_changed); }
  void layout_changed() { call(handlers_.layout_changed); }
  void full_screen_requested() { call(handlers_.full_screen_requested); }
  void sidebar_changed(bool open, double width) { call(handlers_.sidebar_changed, open, static_cast<float>(width)); }
  void window_shell_request() { call(handlers_.window_shell_request); }
  void caption_geometry(double menu_start, double menu_end, double controls_start, double buttons_start,
                        double caption_height) {
    call(handlers_.caption_geometry, static_cast<float>(menu_start), static_cast<float>(menu_end),
         static_cast<float>(controls_start), static_cast<float>(buttons_start), static_cast<float>(caption_height));
  }
  void caption_button(int code) { call(handlers_.caption_button, code); }
  void quit() { call(handlers_.quit); }

 private:
  template <class F, class... A>
  static void call(const F& f, A&&... args) {
    if (f) f(std::forward<A>(args)...);
  }
  WindowHandlers handlers_;
};

}  // namespace velmarquin::app

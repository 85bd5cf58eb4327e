// The application hook on the main window's events: the first event that comes with a native
// window installs what needs that window (key handling, the custom title bar); every resize
// reports whether the window is full screen; every event may be taken before Qt handles it.
#pragma once

#include <QObject>

#include <functional>

class QWindow;

namespace velmarquin::app {

class NativeWindowHook final : public QObject {
 public:
  struct Handlers {
    std::function<void(QWindow&)> first_native_window;  // keyboard subclass, then title bar
    std::function<void(bool)> window_state;              // on every resize: full screen or not
    std::function<bool(QWindow&, QEvent&)> window_event;  // false: Qt does not see the event
  };

  explicit NativeWindowHook(Handlers handlers) : handlers_(std::move(handlers)) {}
  bool subclassed() const { return subclassed_; }

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  Handlers handlers_;
  bool subclassed_ = false;  // set once, never reset
};

}  // namespace velmarquin::app

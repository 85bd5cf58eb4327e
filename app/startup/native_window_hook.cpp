/*
 * Filters window events in a fixed order: first native window, resize report, then the handler
 * that may withhold the event from Qt.
 */
#include "native_window_hook.hpp"

#include <QEvent>
#include <QWindow>

namespace velmarquin::app {

bool NativeWindowHook::eventFilter(QObject* watched, QEvent* event) {
  auto* window = qobject_cast<QWindow*>(watched);
  if (window == nullptr) return QObject::eventFilter(watched, event);
  bool native = window->handle() != nullptr;
  if (native && !subclassed_) {
    // Set before the handler runs, so events it causes cannot call it again.
    subclassed_ = true;
    if (handlers_.first_native_window) handlers_.first_native_window(*window);
  }
  if (native && event->type() == QEvent::Resize && handlers_.window_state)
    handlers_.window_state((window->windowStates() & Qt::WindowFullScreen) != 0);
  if (handlers_.window_event && !handlers_.window_event(*window, *event)) return true;
  return QObject::eventFilter(watched, event);
}

}  // namespace velmarquin::app

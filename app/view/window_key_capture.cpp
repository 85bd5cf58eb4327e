#include "view/window_key_capture.hpp"

#include <QGuiApplication>
#include <QKeyEvent>

#include "platform/shortcuts_inhibitor.hpp"
#include "view/qt_input.hpp"

namespace velmarquin::view {

WindowKeyCapture::WindowKeyCapture(QWindow* window) : window_(window) {
  if (auto* app = QCoreApplication::instance()) app->installEventFilter(this);
}

WindowKeyCapture::~WindowKeyCapture() {
  if (auto* app = QCoreApplication::instance()) app->removeEventFilter(this);
  inhibitor_.reset();
  if (target_ && window_ && !platform::on_wayland()) window_->setKeyboardGrabEnabled(false);
}

std::expected<void, std::string> WindowKeyCapture::begin(std::shared_ptr<session_core::input::InputRoute> target) {
  target_ = std::move(target);
  key_state_.reset();
  if (!window_) return std::unexpected(std::string("the main window is gone"));
  // Wayland has no grab for a client: the compositor is asked to keep its shortcuts back instead.
  if (platform::on_wayland()) {
    inhibitor_.reset();
    auto inhibitor = platform::ShortcutsInhibitor::inhibit(*window_);
    if (!inhibitor) return std::unexpected(inhibitor.error());
    inhibitor_ = std::move(*inhibitor);
    return {};
  }
  // Keys reach a window that holds no focus where no window manager gives it one (the focus
  // follows the pointer). The grab would then read to Qt as the window taking the focus, and its
  // release as losing it, which drops the focused item while the keys still come. Taking the
  // focus first leaves the grab nothing to change.
  if (!window_->isActive()) window_->requestActivate();
  if (!window_->setKeyboardGrabEnabled(true)) {
    return std::unexpected(std::string("the window system refused the keyboard grab"));
  }
  return {};
}

void WindowKeyCapture::end(const input::KeyboardGrab& grab) {
  target_.reset();
  key_state_.reset();
  inhibitor_.reset();
  if (grab.hook_installed && window_ && !platform::on_wayland()) window_->setKeyboardGrabEnabled(false);
}

bool WindowKeyCapture::deliver(const QKeyEvent& event) {
  if (!target_) return false;
  if (auto translated = keyboard::evdev::key_event(key_state_, view::key_message(event))) (void)target_->send(*translated);
  return true;
}

bool WindowKeyCapture::eventFilter(QObject* watched, QEvent* event) {
  if (!target_) return false;
  switch (event->type()) {
    case QEvent::ShortcutOverride:
      // Accepting the override keeps every shortcut of the program from firing.
      event->accept();
      return true;
    case QEvent::KeyPress:
    case QEvent::KeyRelease: {
      // Qt delivers a key to the window first and then to its focus item; take it once, at the window.
      if (watched == window_.data()) deliver(*static_cast<QKeyEvent*>(event));
      return true;
    }
    default:
      return false;
  }
}

}  // namespace velmarquin::view

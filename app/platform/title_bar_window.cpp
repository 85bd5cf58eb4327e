/*
 * Turns mouse events on a frameless window into moves, resizes, maximizing and resize cursors.
 * install_title_bar takes the frame off and creates a filter on the application object. For its
 * own window's mouse events the filter hit-tests the position against the stored caption geometry
 * and acts on the zone it gets. The native handle is registered at installation if it exists by
 * then, otherwise at a later event.
 */
#include "platform/title_bar_window.hpp"

#include <QCursor>
#include <QGuiApplication>
#include <QMouseEvent>

#include <optional>

namespace velmarquin::platform::window {
namespace {

// Zones that are no border give nothing, which the press handler takes as leave to pass the event
// on.
std::optional<Qt::Edges> edges_of(HitZone zone) {
  switch (zone) {
    case HitZone::Top: return Qt::TopEdge;
    case HitZone::Left: return Qt::LeftEdge;
    case HitZone::Right: return Qt::RightEdge;
    case HitZone::Bottom: return Qt::BottomEdge;
    case HitZone::TopLeft: return Qt::TopEdge | Qt::LeftEdge;
    case HitZone::TopRight: return Qt::TopEdge | Qt::RightEdge;
    case HitZone::BottomLeft: return Qt::BottomEdge | Qt::LeftEdge;
    case HitZone::BottomRight: return Qt::BottomEdge | Qt::RightEdge;
    default: return std::nullopt;
  }
}

std::optional<Qt::CursorShape> cursor_of(HitZone zone) {
  switch (zone) {
    case HitZone::Top:
    case HitZone::Bottom: return Qt::SizeVerCursor;
    case HitZone::Left:
    case HitZone::Right: return Qt::SizeHorCursor;
    case HitZone::TopLeft:
    case HitZone::BottomRight: return Qt::SizeFDiagCursor;
    case HitZone::TopRight:
    case HitZone::BottomLeft: return Qt::SizeBDiagCursor;
    default: return std::nullopt;
  }
}

bool maximized(const QWindow& window) { return (window.windowStates() & Qt::WindowMaximized) != 0; }

void toggle_maximized(QWindow& window) {
  if (maximized(window))
    window.showNormal();
  else
    window.showMaximized();
}

}  // namespace

void install_title_bar(QWindow& window) {
  window.setFlags(window.flags() | Qt::FramelessWindowHint);
  // The window is the filter's QObject parent and deletes it, so the pointer is not kept.
  new TitleBarFilter(window);
  // winId() creates the native window when there is none, so the handle is tested first.
  if (window.handle() != nullptr) register_title_bar(static_cast<std::uintptr_t>(window.winId()));
}

// On the application, so that the caption and the bands see the window's mouse before any filter
// of the window itself (the session picture's input takes what it is given).
TitleBarFilter::TitleBarFilter(QWindow& window) : QObject(&window), window_(&window) {
  if (auto* app = QCoreApplication::instance()) app->installEventFilter(this);
}

TitleBarFilter::~TitleBarFilter() {
  if (auto* app = QCoreApplication::instance()) app->removeEventFilter(this);
  // An override cursor belongs to the whole application and would outlast the filter.
  if (cursor_overridden_) QGuiApplication::restoreOverrideCursor();
}

HitZone TitleBarFilter::zone_at(QPointF position) const {
  return hit_test(position.x(), position.y(), window_->width(), window_->height(), title_bar_state(),
                  maximized(*window_) || (window_->windowStates() & Qt::WindowFullScreen) != 0);
}

void TitleBarFilter::show_cursor_for(HitZone zone) {
  const auto shape = cursor_of(zone);
  if (shape) {
    // Override cursors form a stack. Changing the top entry while ours is on it keeps this filter
    // at one entry, so a single restore is enough.
    if (cursor_overridden_)
      QGuiApplication::changeOverrideCursor(QCursor(*shape));
    else
      QGuiApplication::setOverrideCursor(QCursor(*shape));
    cursor_overridden_ = true;
  } else if (cursor_overridden_) {
    QGuiApplication::restoreOverrideCursor();
    cursor_overridden_ = false;
  }
}

bool TitleBarFilter::eventFilter(QObject* watched, QEvent* event) {
  // Installed on the application, the filter is handed other objects' events too.
  if (watched != window_.data()) return QObject::eventFilter(watched, event);
  if (!title_bar_window() && window_->handle() != nullptr)
    register_title_bar(static_cast<std::uintptr_t>(window_->winId()));
  switch (event->type()) {
    case QEvent::MouseMove: {
      const auto& mouse = *static_cast<QMouseEvent*>(event);
      // While a button is held a drag may be under way, so the cursor stays as it is.
      if (mouse.buttons() == Qt::NoButton) show_cursor_for(zone_at(mouse.position()));
      return false;
    }
    case QEvent::Leave:
      // Client has no cursor shape, so this takes a resize cursor off when the pointer leaves.
      show_cursor_for(HitZone::Client);
      return false;
    case QEvent::MouseButtonPress: {
      const auto& mouse = *static_cast<QMouseEvent*>(event);
      if (mouse.button() != Qt::LeftButton) return false;
      const HitZone zone = zone_at(mouse.position());
      if (zone == HitZone::Caption) {
        // A window system that cannot move the window leaves it where it is.
        (void)window_->startSystemMove();
        // True keeps the press from reaching the window.
        return true;
      }
      if (auto edges = edges_of(zone)) {
        (void)window_->startSystemResize(*edges);
        return true;
      }
      return false;
    }
    case QEvent::MouseButtonDblClick: {
      const auto& mouse = *static_cast<QMouseEvent*>(event);
      if (mouse.button() != Qt::LeftButton || zone_at(mouse.position()) != HitZone::Caption) return false;
      toggle_maximized(*window_);
      return true;
    }
    default:
      return false;
  }
}

}  // namespace velmarquin::platform::window

// The main window's own title bar on the window system: the system frame is removed, and the
// caption the window draws moves, resizes and maximizes the window as a system caption would.
// The three window buttons are drawn and clicked in the window itself. UI thread only.
#pragma once

#include <QObject>
#include <QPointer>
#include <QWindow>

#include "platform/caption_hit_test.hpp"

namespace velmarquin::platform::window {

// Called once, before the window is shown; the window is registered once it has its native
// window.
void install_title_bar(QWindow& window);

// The caption's handling of the pointer: press to move or resize, double click to maximize or
// restore, resize cursors over the bands.
class TitleBarFilter final : public QObject {
 public:
  explicit TitleBarFilter(QWindow& window);
  ~TitleBarFilter() override;

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  HitZone zone_at(QPointF position) const;
  void show_cursor_for(HitZone zone);

  QPointer<QWindow> window_;
  bool cursor_overridden_ = false;
};

}  // namespace velmarquin::platform::window

// The window's icon, drawn: a white outline of a monitor on a stand with a four-pointed sparkle
// inside, on a rounded square with an indigo-to-violet gradient.
#pragma once

#include <QImage>
#include <QObject>
#include <QPointer>
#include <QWindow>
#include <QtQml/qqmlregistration.h>

namespace velmarquin::shell {

// 128 by 128, premultiplied ARGB.
QImage window_icon_image();

// Gives its window the icon; the window element has no icon property of its own.
class WindowIcon : public QObject {
  Q_OBJECT
  QML_ELEMENT
  Q_PROPERTY(QWindow* window READ window WRITE set_window NOTIFY window_changed)
 public:
  using QObject::QObject;
  QWindow* window() const { return window_; }
  void set_window(QWindow* window);

 signals:
  void window_changed();

 private:
  QPointer<QWindow> window_;
};

}  // namespace velmarquin::shell

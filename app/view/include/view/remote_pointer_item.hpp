// The host's pointer drawn over a session picture, where the session says its pointer is, while
// the local pointer is elsewhere; over the picture the window's own pointer takes the host's
// shape instead.
#pragma once

#include <QPointer>
#include <QQuickPaintedItem>

#include <optional>

#include "view/remote_pointer.hpp"

namespace velmarquin::view {

class SessionPicture;

class RemotePointerItem final : public QQuickPaintedItem {
 public:
  // A child of `picture`, following its picture and its announced pointer position.
  explicit RemotePointerItem(SessionPicture& picture);

  // None: the host shows its default pointer (the local pointer shows as it is). A pointer
  // without an image is hidden: its cursor is blank and nothing is drawn.
  void set_pointer(std::optional<cursor::RemotePointer> pointer);
  // Whether the local pointer is away from the session, so that the host's one is drawn.
  void set_drawn(bool drawn);

  void paint(QPainter* painter) override;

 private:
  void place();

  QPointer<SessionPicture> picture_;
  std::optional<cursor::RemotePointer> pointer_;
  bool drawn_ = true;
};

}  // namespace velmarquin::view

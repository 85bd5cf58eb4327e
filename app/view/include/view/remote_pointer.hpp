// The host's pointer as a native pointer of the window and as an image the view draws.
#pragma once

#include <QCursor>
#include <QImage>

#include <memory>
#include <optional>

#include "view/pointer_image.hpp"

namespace velmarquin::cursor {

struct RemotePointer {
  QImage image;  // RGBA, unscaled
  std::shared_ptr<const RemotePointerImage> source;
  QCursor cursor;
  double scale = 1.0;
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  std::uint32_t hot_x = 0;
  std::uint32_t hot_y = 0;
  bool screen_sized = false;
};

// UI thread, with the Qt application running. None for a malformed image (silently) or when
// Qt refuses the pointer (logged).
std::optional<RemotePointer> build_remote_pointer(std::shared_ptr<const RemotePointerImage> image,
                                                  double window_scale);

}  // namespace velmarquin::cursor

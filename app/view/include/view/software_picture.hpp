// The session picture where Qt Quick draws on the CPU: image nodes that paint in bands from the
// framebuffer's own pixels (or from pixels of the picture's own, for decoded media), and the
// changed rectangles marked so that only they are painted and flushed.
#pragma once

#include <QImage>
#include <QRectF>

#include <cstdint>
#include <functional>
#include <memory>
#include <span>
#include <vector>

#include "framebuffer/framebuffer.hpp"

#include <QSGTexture>

class QQuickWindow;
class QSGClipNode;
class QSGImageNode;
class QSGNode;
class QSGRectangleNode;

namespace velmarquin::view {

// Makes the texture that shows a picture's pixels, or null when it cannot be had.
using PictureTextures = std::function<QSGTexture*(QQuickWindow& window, const QImage& pixels)>;
PictureTextures window_picture_textures();

class SoftwarePicture {
 public:
  explicit SoftwarePicture(QSGNode* root) : root_(root) {}
  ~SoftwarePicture();
  SoftwarePicture(const SoftwarePicture&) = delete;
  SoftwarePicture& operator=(const SoftwarePicture&) = delete;

  std::uint32_t width() const { return width_; }
  std::uint32_t height() const { return height_; }
  // Pixels of its own of width x height, opaque black, for drawing that is not a framebuffer's;
  // false when they or their texture cannot be had.
  bool recreate(QQuickWindow* window, std::uint32_t width, std::uint32_t height, const PictureTextures& textures);
  // Those pixels, `width()` a row.
  std::uint32_t* pixels() { return pixels_.get(); }
  // Shows the framebuffer's own pixels from now on: they are read whenever the window is drawn,
  // so the framebuffer must stay read-locked from each frame's sync until the frame is drawn.
  // False when the texture cannot be had.
  bool show_framebuffer(QQuickWindow* window, const framebuffer::Framebuffer& fb, const PictureTextures& textures);
  // Whether the texture shows these pixels (the framebuffer's storage keeps its address until it
  // is replaced).
  bool shows(const framebuffer::Framebuffer& fb) const;
  // Places the picture in `target` (item coordinates) and has the rectangles painted again, or
  // all of it when `all` is set.
  void show(QQuickWindow* window, const QRectF& target, bool smooth, std::span<const framebuffer::Rect> rects, bool all);

 private:
  QRectF map(const framebuffer::Rect& rect) const;
  void mark(QQuickWindow* window, const QRectF& area);
  void clear();
  bool make_texture(QQuickWindow* window, const QImage& pixels, const PictureTextures& textures);
  void make_bands(QQuickWindow* window);
  void clear_bands();

  QSGNode* root_;
  // Shares the pixels shown; the bands' image nodes show it.
  std::unique_ptr<QSGTexture> texture_;
  // The picture in horizontal bands, top to bottom, and the image node of each.
  std::vector<QSGClipNode*> bands_;
  std::vector<QSGImageNode*> band_images_;
  // Transparent rectangles over the picture: one that changes makes the renderer paint the image
  // below it in its area and nothing else. They stay where they were between frames, since
  // moving one has its old area painted too.
  std::vector<QSGRectangleNode*> markers_;
  std::size_t next_reused_ = 0;
  std::unique_ptr<std::uint32_t[]> pixels_;
  // The framebuffer's pixels shown: their first byte and row length.
  const std::uint8_t* shown_ = nullptr;
  std::size_t shown_stride_ = 0;
  std::uint32_t width_ = 0;
  std::uint32_t height_ = 0;
  QRectF target_;
  bool smooth_ = false;
};

}  // namespace velmarquin::view

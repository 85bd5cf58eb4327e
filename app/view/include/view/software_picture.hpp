// The session picture where Qt Quick draws on the CPU: a copy of the framebuffer that image nodes
// paint from in bands, and the changed rectangles marked so that only they are painted and flushed.
#pragma once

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

// Gives the pixels of a picture's copy, or null when they cannot be had.
using PictureAllocator = std::function<std::unique_ptr<std::uint32_t[]>(std::size_t pixels)>;
PictureAllocator heap_picture_allocator();

class SoftwarePicture {
 public:
  explicit SoftwarePicture(QSGNode* root) : root_(root) {}
  ~SoftwarePicture();
  SoftwarePicture(const SoftwarePicture&) = delete;
  SoftwarePicture& operator=(const SoftwarePicture&) = delete;

  std::uint32_t width() const { return width_; }
  std::uint32_t height() const { return height_; }
  // A copy of width x height and the image node over it; false when the pixels are refused.
  bool recreate(QQuickWindow* window, std::uint32_t width, std::uint32_t height, const PictureAllocator& allocate);
  // The copy's pixels, `width()` a row, for drawing that is not a framebuffer's.
  std::uint32_t* pixels() { return pixels_.get(); }
  // Copies the rectangles (inside the picture) from the framebuffer, opaque.
  void copy(const framebuffer::Framebuffer& fb, std::span<const framebuffer::Rect> rects);
  // Places the picture in `target` (item coordinates) and has the rectangles painted again, or
  // all of it when `all` is set.
  void show(QQuickWindow* window, const QRectF& target, bool smooth, std::span<const framebuffer::Rect> rects, bool all);

 private:
  QRectF map(const framebuffer::Rect& rect) const;
  void mark(QQuickWindow* window, const QRectF& area);
  void clear();
  void make_bands(QQuickWindow* window);
  void clear_bands();

  QSGNode* root_;
  // Shares the copy's pixels; the bands' image nodes show it.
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
  std::uint32_t width_ = 0;
  std::uint32_t height_ = 0;
  QRectF target_;
  bool smooth_ = false;
};

}  // namespace velmarquin::view

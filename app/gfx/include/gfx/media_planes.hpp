// A High Performance session's decoded pictures drawn into an RGBA canvas on the render
// thread: per-tile plane textures uploaded only where the surface changed, then each tile's
// strip converted from Y'CbCr by one of eight shader variants.
#pragma once

#include <array>
#include <cstdint>
#include <expected>
#include <memory>
#include <string>

#include "media_native/surface_store.hpp"

class QOpenGLExtraFunctions;

namespace velmarquin::gfx {

class MediaPlanes {
 public:
  // On the thread whose GL context is current; it stays the one that draws and frees.
  static std::expected<std::unique_ptr<MediaPlanes>, std::string> create(QOpenGLExtraFunctions* f);
  ~MediaPlanes();
  MediaPlanes(const MediaPlanes&) = delete;
  MediaPlanes& operator=(const MediaPlanes&) = delete;

  // Draws the snapshot into the canvas, made again when the picture size changes; gives the
  // canvas texture. Row 0 of the canvas is the picture's top row.
  std::expected<unsigned, std::string> draw(const media_native::surface_store::DecodedFrameSnapshot& frame);
  std::uint32_t width() const { return canvas_width_; }
  std::uint32_t height() const { return canvas_height_; }
  std::uint64_t drawn_generation() const { return drawn_generation_; }

 private:
  struct Tile {
    std::shared_ptr<const media_native::surface_store::DecodedSurface> uploaded;
    std::array<unsigned, 3> textures{};
    std::array<int, 3> widths{};
    std::array<int, 3> heights{};
    media_native::surface_store::PlaneLayout layout{};
  };

  explicit MediaPlanes(QOpenGLExtraFunctions* f) : f_(f) {}
  void upload(Tile& tile, const media_native::surface_store::DecodedSurface& surface);

  QOpenGLExtraFunctions* f_;
  std::array<unsigned, 8> programs_{};
  unsigned vao_ = 0;
  unsigned fbo_ = 0;
  unsigned canvas_ = 0;
  std::uint32_t canvas_width_ = 0;
  std::uint32_t canvas_height_ = 0;
  std::uint64_t drawn_generation_ = 0;
  std::array<Tile, 8> tiles_{};
};

}  // namespace velmarquin::gfx

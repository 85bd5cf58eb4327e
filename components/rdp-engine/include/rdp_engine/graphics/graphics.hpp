// Drawing without the Graphics Pipeline: the host's bitmap rectangles into the session's
// framebuffer, its 256-colour palette, and its pointer shapes with their cache. The protocol
// library parses the updates; what it hands over is checked here before anything is decoded.
#pragma once

#include "framebuffer/shared_framebuffer.hpp"
#include "rdp_engine/graphics/pointer_image.hpp"
#include "rdp_engine/planar/planar.hpp"
#include "rdp_engine/session/pending_output.hpp"

#include <array>
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

namespace rdp_engine::graphics {

inline constexpr std::string_view kLogTarget = "rdp_engine::graphics";
inline constexpr std::size_t pointer_cache_capacity = 128;
// The largest pointer the host may send (MS-RDPBCGR large pointers).
inline constexpr std::uint16_t max_pointer_side = 384;

struct PaletteEntry {
  std::uint8_t red = 0;
  std::uint8_t green = 0;
  std::uint8_t blue = 0;
  friend bool operator==(const PaletteEntry&, const PaletteEntry&) = default;
};
using Palette = std::array<PaletteEntry, 256>;

// The system palette's twenty static colours at both ends, black between.
Palette default_palette();

// One bitmap rectangle as the host sent it: inclusive destination edges, the bitmap's size and
// depth, and its bytes (compressed ones without their header).
struct BitmapRect {
  std::uint16_t left = 0;
  std::uint16_t top = 0;
  std::uint16_t right = 0;
  std::uint16_t bottom = 0;
  std::uint16_t width = 0;
  std::uint16_t height = 0;
  std::uint16_t bits_per_pixel = 0;
  bool compressed = false;
  std::span<const std::uint8_t> data;
};

// A pointer shape as the host sent it, before decoding.
struct PointerShape {
  std::uint16_t width = 0;
  std::uint16_t height = 0;
  std::uint16_t hotspot_x = 0;
  std::uint16_t hotspot_y = 0;
  std::uint16_t xor_bpp = 24;
  std::span<const std::uint8_t> xor_mask;
  std::span<const std::uint8_t> and_mask;
  // Colour pointers carry no palette indices.
  bool uses_palette = true;
};

class GraphicsState {
 public:
  GraphicsState();

  // Draws each rectangle in turn; one that fails is logged and costs only itself.
  void apply_bitmap_update(std::span<const BitmapRect> rects, framebuffer::SharedFramebuffer& target,
                           session::PendingOutput& out);
  // Only a whole palette of 256 colours replaces the current one.
  void apply_palette(std::span<const PaletteEntry> entries);
  const Palette& palette() const { return palette_; }

  static void hide_pointer(session::PendingOutput& out) { out.pointer_hidden = session::PendingOutput::Hidden; }
  static void show_default_pointer(session::PendingOutput& out) { out.show_default_pointer(); }
  static void move_pointer(std::uint16_t x, std::uint16_t y, session::PendingOutput& out) {
    out.pointer_position = std::pair{x, y};
  }
  // Decodes, caches under index and shows the shape; one that does not decode changes nothing.
  void store_pointer_image(std::uint16_t index, const PointerShape& shape, session::PendingOutput& out);
  void show_cached_pointer(std::uint16_t index, session::PendingOutput& out);
  std::size_t cached_pointers() const { return pointer_cache_.size(); }

 private:
  // An error text, or nothing when the rectangle was drawn or dropped without a word.
  std::optional<std::string> apply_rect(const BitmapRect& rect, framebuffer::SharedFramebuffer& target,
                                        session::PendingOutput& out);

  std::vector<std::uint8_t> decoded_;
  std::vector<std::uint8_t> scratch_;
  planar::PlanarScratch planar_scratch_;
  std::map<std::uint16_t, std::shared_ptr<const PointerImage>> pointer_cache_;
  Palette palette_;
};

}  // namespace rdp_engine::graphics

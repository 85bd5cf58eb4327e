// The walk over a payload's tiles: the header parse, then one tile operation at a time, with
// the tile records kept up to date.
#pragma once

#include <optional>
#include <variant>

#include "coding.hpp"
#include "framebuffer/framebuffer.hpp"

namespace rfb_protocol::mvs {

struct TileOperation {
  struct Copy {
    framebuffer::Rect destination;
    std::uint32_t source_x = 0;
    std::uint32_t source_y = 0;
  };
  struct Fill {
    framebuffer::Rect rect;
    std::uint32_t pixel = 0;
  };
  // The 8x8 scratch tile, of which `rect` shows the top left part.
  struct WriteScratch {
    framebuffer::Rect rect;
  };
  struct WriteReconstructed {
    framebuffer::Rect rect;
    Samples samples;
  };
  struct Nothing {};
  struct Done {};
  std::variant<Copy, Fill, WriteScratch, WriteReconstructed, Nothing, Done> value;
};

class TileDecoder {
 public:
  enum class Kind { Intra, Inter };
  Kind kind = Kind::Intra;
  framebuffer::Rect rect;
  std::uint32_t framebuffer_width = 0;
  std::uint32_t framebuffer_height = 0;
  std::array<std::uint8_t, 2> selectors{};
  BitReader ops;   // intra op runs, or the inter stream
  BitReader data;  // intra tile data
  std::uint32_t run_left = 0;
  std::uint8_t op = 0;
  std::uint32_t tile_x = 0;  // relative to the rectangle
  std::uint32_t tile_y = 0;
  bool finished = false;
  std::optional<std::pair<std::uint32_t, std::uint32_t>> previous_tile;
  IntraContext intra;
  ColourMemory colours;
};

struct QuantizationDone {};
using ParsedPayload = std::variant<TileDecoder, QuantizationDone>;

// Parses the header of the payload held in `state` for rectangle `rect` of a framebuffer of
// `width` x `height`; rebuilds the records after a resize.
Result<ParsedPayload> parse_payload(MultiVariantState& state, const framebuffer::Rect& rect, std::uint32_t width,
                                    std::uint32_t height);
// The next tile's operation; a scratch tile is drawn into `scratch`.
Result<TileOperation> next_tile(TileDecoder& decoder, MultiVariantState& state, Tile& scratch);

}  // namespace rfb_protocol::mvs

// Inflating one rectangle's piece of a continuing deflate stream apart from the stream, on any
// thread, before the pieces ahead of it are inflated: what the piece copies from the stream's
// earlier output (its window) is recorded instead of copied, and filled in once that window is
// known. Only a piece that starts and ends on a block boundary on a whole byte, as a server's
// sync flush leaves it, and decodes cleanly is usable; anything else is inflated in order by zlib
// instead, which then also reports any error.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>
#include <vector>

namespace rfb_protocol::decoder::detail {

// What a deflate stream's copies may reach back: 32 KiB.
inline constexpr std::uint32_t kDeflateWindow = 32768;

struct DetachedPiece {
  // A copy that reaches before the piece, or from bytes such a copy made.
  struct Reach {
    std::uint32_t at = 0;
    std::uint32_t distance = 0;
    std::uint32_t length = 0;
  };
  // `size` bytes, not cleared before inflating fills them.
  std::unique_ptr<std::uint8_t[]> output;
  std::size_t size = 0;
  std::vector<Reach> reaches;
  bool usable = false;
  // The inflater's note of which output bytes came from the window.
  std::vector<std::uint64_t> holes;
};

// Inflates `input`, raw deflate blocks without a final one, into exactly `expected` bytes.
void inflate_detached(std::span<const std::uint8_t> input, std::size_t expected, DetachedPiece& piece);

// Writes the piece's output into `out` with its reaches filled in from `window`, the stream's
// output before the piece (its last 32 KiB or less). False when a reach goes past the window.
bool resolve_detached(const DetachedPiece& piece, std::span<const std::uint8_t> window, std::uint8_t* out);

}  // namespace rfb_protocol::decoder::detail

// ClearCodec bitmaps on arbitrary bytes. The decoder and its caches live across inputs, as they
// live across rectangles; the first two bytes are the rectangle's width and height less one.
#include "rdp_engine/clearcodec/clearcodec.hpp"

#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 2) {
    return 0;
  }
  static rdp_engine::clearcodec::ClearCodecDecoder decoder;
  static std::vector<std::uint8_t> out;
  const std::uint16_t width = static_cast<std::uint16_t>(data[0] + 1);
  const std::uint16_t height = static_cast<std::uint16_t>(data[1] + 1);
  if (rdp_engine::clearcodec::decode_clearcodec(decoder, std::span(data + 2, size - 2), width, height, out)) {
    if (out.size() != std::size_t{width} * height * 4) __builtin_trap();
  }
  return 0;
}

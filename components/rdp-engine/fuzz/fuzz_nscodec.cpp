// NSCodec streams on arbitrary bytes; the first two bytes are the region's width and height less
// one, and the region sits inside a wider picture so that writes past a row show.
#include "rdp_engine/nscodec/nscodec.hpp"

#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 2) {
    return 0;
  }
  static rdp_engine::nscodec::NscPlanes planes;
  const std::size_t width = std::size_t{data[0]} + 1;
  const std::size_t height = std::size_t{data[1]} + 1;
  const std::size_t stride = (width + 3) * 4;
  std::vector<std::uint8_t> picture((height - 1) * stride + width * 4);
  (void)rdp_engine::nscodec::decode_nscodec(std::span(data + 2, size - 2), static_cast<std::uint16_t>(width),
                                            static_cast<std::uint16_t>(height), planes, picture, stride);
  return 0;
}

// H.264 decoded on the caller's thread, one access unit at a time, through the same gate and
// libavcodec context as a High Performance tile: the AVC surfaces of RDP's Graphics Pipeline,
// whose drawing must follow each unit before the next command.
#pragma once

#include <cstdint>
#include <expected>
#include <memory>
#include <span>
#include <string>
#include <vector>

#include "media_native/surface_store.hpp"

namespace media_native::h264_pictures {

// The NAL units of an Annex B byte stream, without their start codes.
std::vector<std::span<const std::uint8_t>> split_annex_b(std::span<const std::uint8_t> bytes);

class PictureDecoder {
 public:
  static std::unique_ptr<PictureDecoder> create();
  virtual ~PictureDecoder() = default;
  // The unit's picture; none while the stream waits for its first IDR or I picture, or when
  // the unit brought none.
  virtual std::expected<std::shared_ptr<const surface_store::DecodedSurface>, std::string> decode(
      std::span<const std::uint8_t> annex_b) = 0;
};

}  // namespace media_native::h264_pictures

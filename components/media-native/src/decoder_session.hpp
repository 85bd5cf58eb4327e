// What the decode thread drives: one codec's tiles, each gated by our parsers and decoded by its
// own libavcodec context, publishing into the store.
#pragma once

#include <cstdint>
#include <expected>
#include <memory>
#include <span>
#include <string>
#include <vector>

#include "media_native/surface_store.hpp"

namespace media_native::detail {

class DecoderSession {
 public:
  virtual ~DecoderSession() = default;
  // True when the unit brought a picture; false when it brought none (no feedback then): its
  // tile still waits for a first IDR or IRAP picture, it held parameter sets alone, or
  // libavcodec gave no frame for it.
  virtual std::expected<bool, std::string> decode(std::span<const std::vector<std::uint8_t>> units, std::uint64_t tag) = 0;
  // HEVC parameter sets, Annex B; every tile context, present and later, gets them.
  virtual std::expected<void, std::string> configure(std::span<const std::uint8_t> annex_b) = 0;
};

}  // namespace media_native::detail

namespace media_native::h264_session {
std::unique_ptr<detail::DecoderSession> create(std::shared_ptr<surface_store::SurfaceStore> store, bool vaapi);
}

namespace media_native::hevc_session {
std::unique_ptr<detail::DecoderSession> create(std::shared_ptr<surface_store::SurfaceStore> store, bool vaapi);
}

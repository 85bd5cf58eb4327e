// The running video decoder of one High Performance session: a bounded queue in front of the
// decode threads ("h264-decode" or "hevc-decode", one per tile) that gate each tile's units with
// our parsers, decode them with libavcodec (one context per tile) and publish the pictures in
// the store.
#pragma once

#include <cstddef>
#include <memory>

#include "media_native/decoder.hpp"
#include "media_native/surface_store.hpp"

namespace media_native::video_decoder {

struct ProbeResult {
  bool hevc_444 = false;  // libavcodec has the HEVC decoder, whose software path covers 4:4:4
  bool h264 = false;
  bool vaapi = false;  // a VA-API device opens on a render node
};

// Asks libavcodec and the render node once; logs "video decode probe".
ProbeResult probe();

struct QueueLimits {
  std::size_t units = 32;
  std::size_t bytes = 32u << 20;  // NAL bytes held in the queue
};

// Never fails; a decode thread that cannot start shows in later calls.
std::unique_ptr<VideoDecoder> start(std::shared_ptr<surface_store::SurfaceStore> store, const TileLayout& layout,
                                    VideoCodec codec, const ProbeResult& probe, QueueLimits limits = {});

// The decode thread's tag of one unit: DON in bits 0-15, bit 16 when present, tile in bits 24-31.
constexpr std::uint64_t unit_tag(std::optional<std::uint16_t> donl, std::uint8_t tile) {
  return (donl ? (std::uint64_t{*donl} | (std::uint64_t{1} << 16)) : 0) | (std::uint64_t{tile} << 24);
}

}  // namespace media_native::video_decoder

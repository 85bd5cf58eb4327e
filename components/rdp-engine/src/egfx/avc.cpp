#include "rdp_engine/egfx/avc.hpp"
#include "rdp_engine/egfx/pipeline.hpp"

#include "../wire/little_endian.hpp"
#include "log.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <bit>

namespace rdp_engine::egfx {
namespace {

using velmarquin::gfx::AvcFrame;
using velmarquin::gfx::AvcLayer;
using velmarquin::gfx::Rect16;

using wire::u16;
using wire::u32;

// One AVC420 stream: its metablock's regions, cut to the surface into regions, and the
// bitstream after it.
std::expected<std::span<const std::uint8_t>, std::string> parse_avc420(std::span<const std::uint8_t> data,
                                                                       std::uint16_t width, std::uint16_t height,
                                                                       std::vector<Rect16>& regions) {
  if (data.size() < 4) {
    return std::unexpected(fmt::format("metablock of {} bytes", data.size()));
  }
  // Ten bytes a region: its rectangle and its quantisation and quality values.
  const std::uint64_t count = u32(data, 0);
  if (count * 10 > data.size() - 4) {
    return std::unexpected(fmt::format("{} regions need {} bytes, {} remain", count, count * 10, data.size() - 4));
  }
  for (std::size_t i = 0; i < count; ++i) {
    const std::size_t at = 4 + i * 8;
    const Rect16 rect{u16(data, at), u16(data, at + 2), u16(data, at + 4), u16(data, at + 6)};
    if (rect.left >= rect.right || rect.top >= rect.bottom) {
      return std::unexpected(fmt::format("region {} is empty", i));
    }
    const Rect16 cut{rect.left, rect.top, std::min(rect.right, width), std::min(rect.bottom, height)};
    if (cut.left < cut.right && cut.top < cut.bottom) {
      regions.push_back(cut);
    }
  }
  return data.subspan(4 + static_cast<std::size_t>(count) * 10);
}

}  // namespace

std::expected<AvcLayers, std::string> parse_avc_layers(std::uint16_t codec_id, std::span<const std::uint8_t> data,
                                                       std::uint16_t width, std::uint16_t height,
                                                       std::vector<Rect16>& luma_regions,
                                                       std::vector<Rect16>& chroma_regions) {
  luma_regions.clear();
  chroma_regions.clear();
  AvcLayers layers;
  if (codec_id == codec_avc420) {
    auto bitstream = parse_avc420(data, width, height, luma_regions);
    if (!bitstream) return std::unexpected(bitstream.error());
    layers.luma = *bitstream;
    return layers;
  }
  if (data.size() < 4) {
    return std::unexpected(fmt::format("stream info of {} bytes", data.size()));
  }
  const std::uint32_t info = u32(data, 0);
  const std::uint32_t first_size = info & 0x3FFF'FFFF;
  const unsigned lc = info >> 30;
  const auto rest = data.subspan(4);
  if (lc == 3) {
    return std::unexpected(std::string("LC 3 is reserved"));
  }
  if (lc == 2) {
    auto bitstream = parse_avc420(rest, width, height, chroma_regions);
    if (!bitstream) return std::unexpected(bitstream.error());
    layers.chroma = *bitstream;
    return layers;
  }
  if (lc == 1) {
    auto bitstream = parse_avc420(rest, width, height, luma_regions);
    if (!bitstream) return std::unexpected(bitstream.error());
    layers.luma = *bitstream;
    return layers;
  }
  if (first_size > rest.size()) {
    return std::unexpected(fmt::format("first stream of {} bytes where {} remain", first_size, rest.size()));
  }
  auto luma = parse_avc420(rest.first(first_size), width, height, luma_regions);
  if (!luma) return std::unexpected(luma.error());
  layers.luma = *luma;
  if (first_size < rest.size()) {
    auto chroma = parse_avc420(rest.subspan(first_size), width, height, chroma_regions);
    if (!chroma) return std::unexpected(chroma.error());
    layers.chroma = *chroma;
  }
  return layers;
}

std::expected<AvcFrame, std::string> parse_avc_frame(std::uint16_t codec_id, std::span<const std::uint8_t> data,
                                                     std::uint16_t width, std::uint16_t height) {
  std::vector<Rect16> luma_regions;
  std::vector<Rect16> chroma_regions;
  auto layers = parse_avc_layers(codec_id, data, width, height, luma_regions, chroma_regions);
  if (!layers) return std::unexpected(layers.error());
  AvcFrame frame;
  if (layers->luma) frame.luma = AvcLayer{std::move(luma_regions), *layers->luma};
  if (layers->chroma) frame.chroma = AvcLayer{std::move(chroma_regions), *layers->chroma};
  return frame;
}

void GraphicsPipeline::handle_avc_stream(const pdu::WireToSurface1& p, std::uint16_t width, std::uint16_t height,
                                         Compositor& compositor) {
  const auto codec = static_cast<std::uint16_t>(p.codec);
  auto layers = parse_avc_layers(codec, p.data, width, height, fill_rects_, chroma_regions_);
  if (!layers) {
    logging::warn(kTarget, codec == codec_avc420 ? "AVC420 stream not parsed" : "AVC444 stream not parsed",
                  {{"error", layers.error()}});
    return;
  }
  // The region lists are lent to the frame and taken back, so that they keep their room.
  AvcFrame frame;
  if (layers->luma) frame.luma = AvcLayer{std::move(fill_rects_), *layers->luma};
  if (layers->chroma) frame.chroma = AvcLayer{std::move(chroma_regions_), *layers->chroma};
  auto decoded = compositor.decode_avc(p.surface, frame);
  if (frame.luma) fill_rects_ = std::move(frame.luma->regions);
  if (frame.chroma) chroma_regions_ = std::move(frame.chroma->regions);
  if (!decoded) {
    logging::warn(kTarget, "AVC rectangle not decoded", {{"error", decoded.error()}, {"codec", codec}});
    return;
  }
  ++avc_decoded_;
  if (std::has_single_bit(avc_decoded_)) {
    logging::debug(kTarget, "AVC rectangle decoded",
                   {{"codec", codec},
                    {"luma", layers->luma ? layers->luma->size() : 0},
                    {"chroma", layers->chroma ? layers->chroma->size() : 0},
                    {"luma_regions", fill_rects_.size()},
                    {"chroma_regions", chroma_regions_.size()},
                    {"total", avc_decoded_}});
  }
  const auto index = codec == codec_avc420 ? CodecIndex::Avc420 : CodecIndex::Avc444;
  for (const auto* regions : {&fill_rects_, &chroma_regions_}) {
    for (const auto& r : *regions) counters_.count(index, 1, std::uint64_t{r.width()} * r.height());
  }
}

}  // namespace rdp_engine::egfx

// ClearCodec bitmaps (MS-RDPEGFX): a residual layer of colour runs, bands of vertical bars drawn
// from two caches, and subcodec regions (raw, RLEX, NSCodec), or a hit on the glyph cache. The
// whole stream is parsed and checked before anything is drawn or cached; the caches live as long
// as the graphics pipeline channel.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <span>
#include <string>
#include <vector>

#include "rdp_engine/nscodec/nscodec.hpp"

namespace rdp_engine::clearcodec {

enum class ClearError : std::uint8_t {
  // The stream's structure.
  HeaderCutShort,
  CompositionMissing,
  LayersPastStream,
  ResidualRunCutShort,
  BandCutShort,
  BandEndsBeforeStart,
  BandTooTall,
  ShortVBarEndsBeforeStart,
  SubcodecCutShort,
  UnknownSubcodec,
  RlexPaletteSize,
  RlexCutShort,
  // What the parsed stream asks of the caches and the rectangle.
  GlyphIndexBeyondCache,
  GlyphHitWithoutIndex,
  GlyphHitOnEmptySlot,
  GlyphAreaDiffers,
  RectangleBeyondLimit,
  VBarHitOnEmptySlot,
  ShortVBarHitOnEmptySlot,
  ShortVBarPastBand,
  SubcodecRegionOutside,
  SubcodecDataLonger,
  RawSubcodecDataShorter,
  // An NSCodec region failed; the NSCodec error says why.
  NsCodec,
};

struct ClearCodecError {
  ClearError kind = ClearError::HeaderCutShort;
  nscodec::NscError nsc = nscodec::NscError::StreamShorterThanHeader;  // with ClearError::NsCodec

  bool operator==(const ClearCodecError&) const = default;
};

std::string to_text(const ClearCodecError& error);

inline constexpr std::size_t vbar_slots = 32'768;
inline constexpr std::size_t short_vbar_slots = 16'384;
inline constexpr std::size_t glyph_slots = 4'000;
inline constexpr std::uint32_t max_band_height = 52;
inline constexpr std::uint16_t max_side = 8'192;
// Larger bitmaps are drawn but never stored as glyphs.
inline constexpr std::size_t max_glyph_pixels = 1'024;

// The caches of one graphics pipeline channel. V-bars hold blue, green, red, three bytes a pixel;
// glyphs their finished 32-bit pixels.
struct ClearCodecDecoder {
  struct ShortVBar {
    std::vector<std::uint8_t> pixels;
    bool set = false;
  };

  ClearCodecDecoder();

  std::vector<std::vector<std::uint8_t>> vbar_storage;
  std::vector<ShortVBar> short_vbar_storage;
  std::vector<std::vector<std::uint8_t>> glyph_cache;
  std::uint64_t vbar_cursor = 0;
  std::uint64_t short_vbar_cursor = 0;
  nscodec::NscPlanes nsc_planes;
};

// Decodes one bitmap of width x height into out: width x height x 4 bytes (blue, green, red,
// alpha), rows top-down; pixels no layer paints are 0 in all four bytes. Cache changes made
// before a failure stay.
std::expected<void, ClearCodecError> decode_clearcodec(ClearCodecDecoder& decoder, std::span<const std::uint8_t> data,
                                                       std::uint16_t width, std::uint16_t height,
                                                       std::vector<std::uint8_t>& out);

}  // namespace rdp_engine::clearcodec

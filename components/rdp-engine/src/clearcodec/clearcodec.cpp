#include "rdp_engine/clearcodec/clearcodec.hpp"

#include "../wire/little_endian.hpp"

#include <algorithm>
#include <bit>
#include <cstring>
#include <optional>
#include <variant>

namespace rdp_engine::clearcodec {

namespace {

std::string_view kind_text(ClearError kind) {
  switch (kind) {
    case ClearError::HeaderCutShort: return "ClearCodec stream shorter than its header";
    case ClearError::CompositionMissing: return "ClearCodec composition header missing";
    case ClearError::LayersPastStream: return "ClearCodec layers longer than the stream";
    case ClearError::ResidualRunCutShort: return "residual run cut short";
    case ClearError::BandCutShort: return "band cut short";
    case ClearError::BandEndsBeforeStart: return "band ends before it starts";
    case ClearError::BandTooTall: return "band taller than 52 rows";
    case ClearError::ShortVBarEndsBeforeStart: return "short V-bar ends before it starts";
    case ClearError::SubcodecCutShort: return "subcodec region cut short";
    case ClearError::UnknownSubcodec: return "subcodec id above 2";
    case ClearError::RlexPaletteSize: return "RLEX palette not of 1 to 127 entries";
    case ClearError::RlexCutShort: return "RLEX data cut short";
    case ClearError::GlyphIndexBeyondCache: return "glyph index beyond the cache";
    case ClearError::GlyphHitWithoutIndex: return "glyph hit without an index";
    case ClearError::GlyphHitOnEmptySlot: return "glyph hit on an empty slot";
    case ClearError::GlyphAreaDiffers: return "cached glyph's area differs from the rectangle's";
    case ClearError::RectangleBeyondLimit: return "rectangle beyond the decoder's limit";
    case ClearError::VBarHitOnEmptySlot: return "V-bar hit on an empty slot";
    case ClearError::ShortVBarHitOnEmptySlot: return "short V-bar hit on an empty slot";
    case ClearError::ShortVBarPastBand: return "short V-bar past its band";
    case ClearError::SubcodecRegionOutside: return "subcodec region outside the rectangle";
    case ClearError::SubcodecDataLonger: return "subcodec data longer than its region";
    case ClearError::RawSubcodecDataShorter: return "raw subcodec data shorter than its region";
    case ClearError::NsCodec: return "NSCodec";
  }
  return "ClearCodec error";
}

}  // namespace

std::string to_text(const ClearCodecError& error) {
  if (error.kind == ClearError::NsCodec) return std::string(nscodec::to_text(error.nsc));
  return std::string(kind_text(error.kind));
}

ClearCodecDecoder::ClearCodecDecoder()
    : vbar_storage(vbar_slots), short_vbar_storage(short_vbar_slots), glyph_cache(glyph_slots) {}

namespace {

using Bytes = std::span<const std::uint8_t>;
using Result = std::expected<void, ClearCodecError>;

constexpr std::uint8_t flag_glyph_index = 0x01;
constexpr std::uint8_t flag_glyph_hit = 0x02;
constexpr std::uint8_t flag_cache_reset = 0x04;

std::unexpected<ClearCodecError> fail(ClearError kind) { return std::unexpected(ClearCodecError{kind}); }

class Reader {
 public:
  explicit Reader(Bytes bytes) : bytes_(bytes) {}
  bool empty() const { return at_ == bytes_.size(); }
  std::size_t left() const { return bytes_.size() - at_; }
  bool has(std::size_t n) const { return left() >= n; }
  std::uint8_t u8() { return bytes_[at_++]; }
  std::uint16_t u16() {
    at_ += 2;
    return wire::u16(bytes_, at_ - 2);
  }
  std::uint32_t u32() {
    at_ += 4;
    return wire::u32(bytes_, at_ - 4);
  }
  Bytes take(std::size_t n) {
    at_ += n;
    return bytes_.subspan(at_ - n, n);
  }

 private:
  Bytes bytes_;
  std::size_t at_ = 0;
};

// One, three or seven bytes: 0xFF and 0xFFFF escape to the wider forms.
std::optional<std::uint32_t> run_length(Reader& r) {
  if (!r.has(1)) return std::nullopt;
  const std::uint32_t short_form = r.u8();
  if (short_form < 0xFF) return short_form;
  if (!r.has(2)) return std::nullopt;
  const std::uint32_t middle_form = r.u16();
  if (middle_form < 0xFFFF) return middle_form;
  if (!r.has(4)) return std::nullopt;
  return r.u32();
}

// Each walker below checks the layer's structure and hands every item to its visitor; the first
// pass visits with nothing, so that a malformed stream changes no cache.

template <class OnRun>
Result walk_residual(Bytes layer, OnRun&& on_run) {
  Reader r(layer);
  while (!r.empty()) {
    if (!r.has(4)) return fail(ClearError::ResidualRunCutShort);
    const Bytes bgr = r.take(3);
    const auto count = run_length(r);
    if (!count) return fail(ClearError::ResidualRunCutShort);
    on_run(bgr, *count);
  }
  return {};
}

struct Band {
  std::uint16_t x_start = 0, x_end = 0, y_start = 0, y_end = 0;
  Bytes background;
  std::uint32_t height() const { return std::uint32_t{y_end} - y_start + 1; }
};
struct VBarHit {
  std::uint16_t index;
};
struct ShortVBarHit {
  std::uint16_t index;
  std::uint8_t y_on;
};
struct ShortVBarMiss {
  std::uint8_t y_on;
  Bytes pixels;
};
using VBarCode = std::variant<VBarHit, ShortVBarHit, ShortVBarMiss>;

template <class OnBar>
Result walk_bands(Bytes layer, OnBar&& on_bar) {
  Reader r(layer);
  while (!r.empty()) {
    if (!r.has(11)) return fail(ClearError::BandCutShort);
    Band band;
    band.x_start = r.u16();
    band.x_end = r.u16();
    band.y_start = r.u16();
    band.y_end = r.u16();
    band.background = r.take(3);
    if (band.x_end < band.x_start || band.y_end < band.y_start) return fail(ClearError::BandEndsBeforeStart);
    if (band.height() > max_band_height) return fail(ClearError::BandTooTall);
    const std::uint32_t bars = std::uint32_t{band.x_end} - band.x_start + 1;
    for (std::uint32_t c = 0; c < bars; ++c) {
      if (!r.has(2)) return fail(ClearError::BandCutShort);
      const std::uint16_t header = r.u16();
      VBarCode code;
      // The index fields are 15 and 14 bits wide: always inside their caches.
      if (header & 0x8000) {
        code = VBarHit{static_cast<std::uint16_t>(header & 0x7FFF)};
      } else if (header & 0x4000) {
        if (!r.has(1)) return fail(ClearError::BandCutShort);
        code = ShortVBarHit{static_cast<std::uint16_t>(header & 0x3FFF), r.u8()};
      } else {
        const std::uint8_t y_on = header & 0xFF;
        const std::uint32_t y_off = (header >> 8) & 0x3F;
        if (y_off < y_on) return fail(ClearError::ShortVBarEndsBeforeStart);
        if (y_off > band.height()) return fail(ClearError::ShortVBarPastBand);
        const std::size_t bytes = (y_off - y_on) * 3u;
        if (!r.has(bytes)) return fail(ClearError::BandCutShort);
        code = ShortVBarMiss{y_on, r.take(bytes)};
      }
      if (auto visited = on_bar(band, c, code); !visited) return visited;
    }
  }
  return {};
}

enum class Subcodec : std::uint8_t { Raw = 0, NsCodec = 1, Rlex = 2 };

struct Region {
  std::uint16_t x = 0, y = 0, width = 0, height = 0;
  Subcodec codec = Subcodec::Raw;
  Bytes data;
};

template <class OnRegion>
Result walk_subcodecs(Bytes layer, OnRegion&& on_region) {
  Reader r(layer);
  while (!r.empty()) {
    if (!r.has(13)) return fail(ClearError::SubcodecCutShort);
    Region region;
    region.x = r.u16();
    region.y = r.u16();
    region.width = r.u16();
    region.height = r.u16();
    const std::uint32_t bytes = r.u32();
    const std::uint8_t id = r.u8();
    if (id > 2) return fail(ClearError::UnknownSubcodec);
    if (!r.has(bytes)) return fail(ClearError::SubcodecCutShort);
    region.codec = static_cast<Subcodec>(id);
    region.data = r.take(bytes);
    if (auto visited = on_region(region); !visited) return visited;
  }
  return {};
}

struct RlexSegment {
  std::uint32_t run = 0;
  std::uint8_t start = 0, stop = 0;
};

template <class OnSegment>
Result walk_rlex(Bytes data, OnSegment&& on_segment) {
  Reader r(data);
  if (!r.has(1)) return fail(ClearError::RlexCutShort);
  const std::uint8_t entries = r.u8();
  if (entries < 1 || entries > 127) return fail(ClearError::RlexPaletteSize);
  if (!r.has(std::size_t{entries} * 3)) return fail(ClearError::RlexCutShort);
  const Bytes palette = r.take(std::size_t{entries} * 3);
  // The stop index takes the bits the largest index needs, the suite depth the rest.
  const int stop_bits = std::max(1, static_cast<int>(std::bit_width(unsigned{entries} - 1u)));
  const unsigned stop_mask = (1u << stop_bits) - 1;
  while (!r.empty()) {
    const std::uint8_t packed = r.u8();
    const auto run = run_length(r);
    if (!run) return fail(ClearError::RlexCutShort);
    const std::uint8_t stop = packed & stop_mask;
    const std::uint8_t depth = static_cast<std::uint8_t>(packed >> stop_bits);
    on_segment(palette, RlexSegment{*run, static_cast<std::uint8_t>(stop - depth), stop});
  }
  return {};
}

struct ParsedStream {
  std::uint8_t flags = 0;
  std::optional<std::uint16_t> glyph_index;
  Bytes residual, bands, subcodecs;
};

std::expected<ParsedStream, ClearCodecError> parse_stream(Bytes data) {
  Reader r(data);
  if (!r.has(2)) return fail(ClearError::HeaderCutShort);
  ParsedStream parsed;
  parsed.flags = r.u8();
  r.u8();  // the sequence number means nothing to a lossless transport
  if (parsed.flags & flag_glyph_index) {
    if (!r.has(2)) return fail(ClearError::HeaderCutShort);
    parsed.glyph_index = r.u16();
  }
  if (parsed.flags & flag_glyph_hit) return parsed;
  if (!r.has(12)) return fail(ClearError::CompositionMissing);
  const std::uint64_t residual = r.u32();
  const std::uint64_t bands = r.u32();
  const std::uint64_t subcodecs = r.u32();
  if (residual + bands + subcodecs > r.left()) return fail(ClearError::LayersPastStream);
  parsed.residual = r.take(static_cast<std::size_t>(residual));
  parsed.bands = r.take(static_cast<std::size_t>(bands));
  parsed.subcodecs = r.take(static_cast<std::size_t>(subcodecs));

  if (auto checked = walk_residual(parsed.residual, [](Bytes, std::uint32_t) {}); !checked) {
    return std::unexpected(checked.error());
  }
  if (auto checked = walk_bands(parsed.bands, [](const Band&, std::uint32_t, const VBarCode&) { return Result{}; });
      !checked) {
    return std::unexpected(checked.error());
  }
  auto check_region = [](const Region& region) -> Result {
    if (region.codec != Subcodec::Rlex) return {};
    return walk_rlex(region.data, [](Bytes, const RlexSegment&) {});
  };
  if (auto checked = walk_subcodecs(parsed.subcodecs, check_region); !checked) return std::unexpected(checked.error());
  return parsed;
}

// Draws into the zeroed output of one bitmap.
class Painter {
 public:
  Painter(ClearCodecDecoder& decoder, std::uint16_t width, std::uint16_t height, std::vector<std::uint8_t>& out)
      : decoder_(decoder), width_(width), height_(height), out_(out) {}

  void residual(Bytes layer) {
    const std::uint64_t pixels = std::uint64_t{width_} * height_;
    std::uint64_t at = 0;
    (void)walk_residual(layer, [&](Bytes bgr, std::uint32_t run) {
      const std::uint64_t count = std::min<std::uint64_t>(run, pixels - at);
      for (std::uint64_t i = 0; i < count; ++i) put(static_cast<std::size_t>(at + i), bgr.data());
      at += count;
    });
  }

  Result bands(Bytes layer) {
    return walk_bands(layer, [&](const Band& band, std::uint32_t c, const VBarCode& code) { return bar(band, c, code); });
  }

  Result subcodecs(Bytes layer) {
    return walk_subcodecs(layer, [&](const Region& region) { return subcodec(region); });
  }

 private:
  void put(std::size_t pixel, const std::uint8_t* bgr) {
    std::uint8_t* p = &out_[pixel * 4];
    p[0] = bgr[0];
    p[1] = bgr[1];
    p[2] = bgr[2];
    p[3] = 0xFF;
  }
  std::size_t pixel_at(std::uint32_t x, std::uint32_t y) const { return std::size_t{y} * width_ + x; }

  // A V-bar of the band's height at the cursor: background above y_on and below the short bar.
  const std::vector<std::uint8_t>& build_vbar(const Band& band, std::uint8_t y_on, Bytes short_bar) {
    auto& vbar = decoder_.vbar_storage[decoder_.vbar_cursor];
    decoder_.vbar_cursor = (decoder_.vbar_cursor + 1) % vbar_slots;
    const std::size_t rows = band.height();
    vbar.resize(rows * 3);
    for (std::size_t y = 0; y < rows; ++y) {
      const std::size_t from = y - y_on;
      const bool on = y >= y_on && from * 3 < short_bar.size();
      std::memcpy(&vbar[y * 3], on ? &short_bar[from * 3] : band.background.data(), 3);
    }
    return vbar;
  }

  Result bar(const Band& band, std::uint32_t c, const VBarCode& code) {
    const std::uint32_t column = std::uint32_t{band.x_start} + c;
    if (column >= width_) return {};
    const std::vector<std::uint8_t>* vbar = nullptr;
    if (const auto* hit = std::get_if<VBarHit>(&code)) {
      vbar = &decoder_.vbar_storage[hit->index];
      if (vbar->empty()) return fail(ClearError::VBarHitOnEmptySlot);
    } else if (const auto* short_hit = std::get_if<ShortVBarHit>(&code)) {
      const auto& stored = decoder_.short_vbar_storage[short_hit->index];
      if (!stored.set) return fail(ClearError::ShortVBarHitOnEmptySlot);
      if (short_hit->y_on + stored.pixels.size() / 3 > band.height()) return fail(ClearError::ShortVBarPastBand);
      vbar = &build_vbar(band, short_hit->y_on, stored.pixels);
    } else {
      const auto& miss = std::get<ShortVBarMiss>(code);
      auto& stored = decoder_.short_vbar_storage[decoder_.short_vbar_cursor];
      decoder_.short_vbar_cursor = (decoder_.short_vbar_cursor + 1) % short_vbar_slots;
      stored.pixels.assign(miss.pixels.begin(), miss.pixels.end());
      stored.set = true;
      vbar = &build_vbar(band, miss.y_on, miss.pixels);
    }
    const std::size_t rows = std::min<std::size_t>(vbar->size() / 3, band.height());
    for (std::size_t k = 0; k < rows; ++k) {
      const std::uint32_t y = band.y_start + static_cast<std::uint32_t>(k);
      if (y >= height_) break;
      put(pixel_at(column, y), &(*vbar)[k * 3]);
    }
    return {};
  }

  Result subcodec(const Region& region) {
    if (std::uint32_t{region.y} + region.height > height_ || std::uint32_t{region.x} + region.width > width_) {
      return fail(ClearError::SubcodecRegionOutside);
    }
    const std::uint64_t area = std::uint64_t{region.width} * region.height;
    if (region.data.size() > area * 3) return fail(ClearError::SubcodecDataLonger);
    // Pixel i of the region, in raster order.
    auto region_pixel = [&](std::uint64_t i) {
      return pixel_at(region.x + static_cast<std::uint32_t>(i % region.width),
                      region.y + static_cast<std::uint32_t>(i / region.width));
    };
    switch (region.codec) {
      case Subcodec::Raw:
        if (region.data.size() != area * 3) return fail(ClearError::RawSubcodecDataShorter);
        for (std::uint64_t i = 0; i < area; ++i) put(region_pixel(i), &region.data[i * 3]);
        return {};
      case Subcodec::Rlex: {
        std::uint64_t at = 0;
        return walk_rlex(region.data, [&](Bytes palette, const RlexSegment& segment) {
          const std::size_t entries = palette.size() / 3;
          if (segment.start < entries) {
            const std::uint64_t count = std::min<std::uint64_t>(segment.run, area - at);
            for (std::uint64_t i = 0; i < count; ++i) put(region_pixel(at + i), &palette[segment.start * 3u]);
            at += count;
          }
          if (segment.start > segment.stop) return;
          for (std::size_t index = segment.start; index <= segment.stop; ++index) {
            if (index >= entries) continue;
            if (at < area) put(region_pixel(at), &palette[index * 3]);
            at = std::min(at + 1, area);
          }
        });
      }
      case Subcodec::NsCodec: {
        if (area == 0) return {};
        const std::size_t stride = std::size_t{width_} * 4;
        auto target = std::span(out_).subspan(pixel_at(region.x, region.y) * 4);
        auto decoded = nscodec::decode_nscodec(region.data, region.width, region.height, decoder_.nsc_planes, target, stride);
        if (!decoded) return std::unexpected(ClearCodecError{ClearError::NsCodec, decoded.error()});
        return {};
      }
    }
    return {};
  }

  ClearCodecDecoder& decoder_;
  std::uint16_t width_;
  std::uint16_t height_;
  std::vector<std::uint8_t>& out_;
};

}  // namespace

std::expected<void, ClearCodecError> decode_clearcodec(ClearCodecDecoder& decoder, std::span<const std::uint8_t> data,
                                                       std::uint16_t width, std::uint16_t height,
                                                       std::vector<std::uint8_t>& out) {
  out.clear();
  auto parsed = parse_stream(data);
  if (!parsed) return std::unexpected(parsed.error());
  if (parsed->flags & flag_cache_reset) {
    decoder.vbar_cursor = 0;
    decoder.short_vbar_cursor = 0;
  }
  const auto glyph = parsed->glyph_index;
  if (glyph && *glyph >= glyph_slots) return fail(ClearError::GlyphIndexBeyondCache);
  const std::size_t bytes = std::size_t{width} * height * 4;
  if (parsed->flags & flag_glyph_hit) {
    if (!glyph) return fail(ClearError::GlyphHitWithoutIndex);
    const auto& entry = decoder.glyph_cache[*glyph];
    if (entry.empty()) return fail(ClearError::GlyphHitOnEmptySlot);
    if (entry.size() != bytes) return fail(ClearError::GlyphAreaDiffers);
    out.assign(entry.begin(), entry.end());
    return {};
  }
  if (width > max_side || height > max_side) return fail(ClearError::RectangleBeyondLimit);
  out.resize(bytes);
  Painter painter(decoder, width, height, out);
  painter.residual(parsed->residual);
  if (auto drawn = painter.bands(parsed->bands); !drawn) return drawn;
  if (auto drawn = painter.subcodecs(parsed->subcodecs); !drawn) return drawn;
  if (glyph && std::size_t{width} * height <= max_glyph_pixels) decoder.glyph_cache[*glyph] = out;
  return {};
}

}  // namespace rdp_engine::clearcodec

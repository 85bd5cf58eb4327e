// Surfaces and cache slots under the session's memory ceiling; every rectangle is cut to what
// it concerns before the compositor sees it.
#include <algorithm>
#include <cstring>
#include <limits>

#include <fmt/format.h>

#include "log.hpp"
#include "rdp_engine/egfx/pipeline.hpp"

namespace rdp_engine::egfx {
namespace {

// Rows of pixels made at a time for the compositor: the band stays in the cache, the compositor
// still sees few writes, and no rectangle-sized buffer outlives a full-screen rectangle.
constexpr std::size_t band_bytes = 256 * 1024;

// Four bytes a pixel, widened to 64 bits before multiplying so that 32-bit sides do not wrap
// there. 1920 by 1080 gives 8,294,400.
std::uint64_t area_bytes(std::uint32_t width, std::uint32_t height) { return std::uint64_t{width} * 4 * height; }

// Right and bottom are exclusive. On a 64 by 40 surface, 10,10 to 100,50 becomes 10,10 to 64,40.
// An empty, inverted or wholly outside rectangle gives nullopt, so callers never pass on one
// without pixels.
std::optional<Rect16> cut_to(Rect16 rect, std::uint16_t width, std::uint16_t height) {
  const std::uint16_t right = std::min(rect.right, width);
  const std::uint16_t bottom = std::min(rect.bottom, height);
  if (rect.left >= right || rect.top >= bottom) return std::nullopt;
  return Rect16{rect.left, rect.top, right, bottom};
}

std::string rect_text(Rect16 r) { return fmt::format("{},{} to {},{}", r.left, r.top, r.right, r.bottom); }

// Writes rect a band of rows at a time, each made by fill(band pixels, first row, rows) in band.
template <class Fill>
void write_in_bands(Compositor& compositor, std::uint16_t id, Rect16 rect, std::vector<std::uint8_t>& band, Fill fill) {
  // The rectangle must not be empty: a zero width would divide by zero below, and a zero height
  // would give clamp an upper bound under its lower one.
  const std::size_t row = std::size_t{rect.width()} * 4;
  const std::uint32_t height = rect.height();
  // A 1920-pixel row is 7680 bytes, so 34 rows fit a band; 1080 rows then take 31 full bands and a
  // last one of 26. Clamping to the height keeps small rectangles to one band.
  const auto rows_per_band = static_cast<std::uint32_t>(std::clamp<std::size_t>(band_bytes / row, 1, height));
  for (std::uint32_t top = 0; top < height; top += rows_per_band) {
    const std::uint32_t rows = std::min(rows_per_band, height - top);
    // Sized to the rows of this band, so the shorter last band hands over no leftover rows from
    // the one before.
    band.resize(rows * row);
    fill(band.data(), top, rows);
    const Rect16 band_rect{rect.left, static_cast<std::uint16_t>(rect.top + top), rect.right,
                           static_cast<std::uint16_t>(rect.top + top + rows)};
    compositor.write_surface(id, band_rect, band, row);
  }
}

}  // namespace

// Charges bytes against the ceiling, or changes nothing and returns false. The first test keeps
// the subtraction in the second from wrapping. With a ceiling of 100 and 60 in use, 40 more is
// accepted and 41 is not. Each successful charge needs a matching release of the same size.
bool GraphicsPipeline::account(std::uint64_t bytes) {
  if (bytes > ceiling_ || allocated_bytes_ > ceiling_ - bytes) return false;
  allocated_bytes_ += bytes;
  return true;
}

// Stops at zero, since an unsigned wrap would make the session look full for good.
void GraphicsPipeline::release(std::uint64_t bytes) { allocated_bytes_ -= std::min(bytes, allocated_bytes_); }

std::optional<std::pair<std::uint16_t, std::uint16_t>> GraphicsPipeline::find_surface(std::uint16_t id,
                                                                                      std::string_view command) const {
  auto it = surfaces_.find(id);
  if (it == surfaces_.end()) {
    logging::debug(kTarget, "command on an unknown surface", {{"id", id}, {"command", command}});
    return std::nullopt;
  }
  // A refused surface was already warned about when it was created, so its later commands are
  // dropped without a line each.
  if (it->second.refused) return std::nullopt;
  return std::pair{it->second.width, it->second.height};
}

void GraphicsPipeline::remove_surface(std::uint16_t id, Compositor& compositor) {
  auto it = surfaces_.find(id);
  if (it == surfaces_.end()) {
    logging::debug(kTarget, "DeleteSurface for an unknown surface", {{"id", id}});
    return;
  }
  // Copied, because the erase below destroys the entry while its size and refused flag are still
  // needed.
  const SurfaceEntry entry = it->second;
  surfaces_.erase(it);
  if (codecs_) codecs_->discard_surface(id);
  // A refused surface holds no charge and was never created in the compositor, so there is nothing
  // to give back or delete there. The codecs are told either way.
  if (entry.refused) return;
  release(area_bytes(entry.width, entry.height));
  compositor.delete_surface(id);
}

// Registers a surface even when it is refused, so that later commands can tell it from an unknown
// id. An empty size returns before anything changes and leaves a surface already using that id in
// place.
void GraphicsPipeline::create_surface(const pdu::CreateSurface& p, Compositor& compositor) {
  if (p.width == 0 || p.height == 0) {
    logging::warn(kTarget, "CreateSurface with an empty size ignored", {{"id", p.surface}, {"width", p.width}, {"height", p.height}});
    return;
  }
  // The old surface goes first, so its bytes are free when the new one is charged. If the new one
  // is then refused, the old one is not restored.
  if (surfaces_.contains(p.surface)) remove_surface(p.surface, compositor);
  const std::uint64_t size = area_bytes(p.width, p.height);
  bool refused = false;
  if (!account(size)) {
    logging::warn(kTarget, "surface refused: the session's memory ceiling",
                  {{"id", p.surface}, {"width", p.width}, {"height", p.height}, {"allocated", allocated_bytes_}});
    refused = true;
  } else if (auto created = compositor.create_surface(p.surface, p.width, p.height); !created) {
    // The charge was taken before the compositor was asked, so it is handed back here; the entry
    // is marked refused, and remove_surface will not release it a second time.
    release(size);
    logging::warn(kTarget, "surface refused by the compositor",
                  {{"id", p.surface}, {"width", p.width}, {"height", p.height},
                   {"error", velmarquin::gfx::to_string(created.error())}});
    refused = true;
  }
  logging::debug(kTarget, "surface", {{"id", p.surface}, {"width", p.width}, {"height", p.height}, {"refused", refused}});
  surfaces_[p.surface] = SurfaceEntry{p.width, p.height, refused};
}

std::expected<void, PipelineError> GraphicsPipeline::reset_graphics(const pdu::ResetGraphics& p, Compositor& compositor) {
  // Checked before any state is touched, so an unacceptable size leaves the surfaces as they were.
  if (p.width < 1 || p.width > max_output_side || p.height < 1 || p.height > max_output_side ||
      area_bytes(p.width, p.height) > memory_ceiling) {
    return std::unexpected(PipelineError{PipelineError::Kind::OutputSize, "ResetGraphics",
                                         "the output size is outside what this client holds"});
  }
  // Does the bookkeeping itself instead of calling remove_surface, which would erase from the map
  // being walked. Cache tiles are not surfaces: their entries and charges stay.
  for (const auto& [id, entry] : surfaces_) {
    if (!entry.refused) release(area_bytes(entry.width, entry.height));
    if (codecs_) codecs_->discard_surface(id);
  }
  surfaces_.clear();
  // The surface table is already empty here, so a compositor failure does not bring the old
  // surfaces back.
  if (auto reset = compositor.reset_graphics(p.width, p.height); !reset) {
    return std::unexpected(PipelineError{PipelineError::Kind::Compositor, "ResetGraphics", velmarquin::gfx::to_string(reset.error())});
  }
  logging::info(kTarget, "graphics pipeline output", {{"width", p.width}, {"height", p.height}});
  // Set only once the compositor has accepted the size.
  pending_output_size_ = std::pair{p.width, p.height};
  return {};
}

void GraphicsPipeline::map_surface(std::uint16_t id, std::uint32_t x, std::uint32_t y, std::string_view command,
                                   Compositor& compositor) {
  if (find_surface(id, command)) compositor.map_surface_to_output(id, x, y);
}

void GraphicsPipeline::solid_fill(const pdu::SolidFill& p, Compositor& compositor) {
  const auto surface = find_surface(p.surface, "SolidFill");
  if (!surface) return;
  fill_rects_.clear();
  for (std::size_t i = 0; i < p.rects.size(); ++i) {
    if (auto cut = cut_to(p.rects[i], surface->first, surface->second)) fill_rects_.push_back(*cut);
  }
  if (fill_rects_.empty()) return;
  // The top byte is forced to opaque whatever the host sent: 0x00123456 is filled as 0xFF123456.
  compositor.solid_fill(p.surface, 0xFF00'0000u | (p.colour & 0x00FF'FFFFu), fill_rects_);
}

// Fills copies_ with one copy for each point that lies inside the destination, trimming the
// source's right and bottom to the room left there. A 64 by 64 source at 80,50 on a 100 by 100
// surface copies its top left 20 by 50. The list is shared by both callers and holds until the
// next call.
void GraphicsPipeline::build_copies(Rect16 source, PackedList<WirePoint> points, std::uint16_t width,
                                    std::uint16_t height) {
  copies_.clear();
  for (std::size_t i = 0; i < points.size(); ++i) {
    const Point16 at = points[i];
    // Must come before the subtractions below, which need the point to be inside.
    if (at.x >= width || at.y >= height) continue;
    const std::uint16_t cw = static_cast<std::uint16_t>(std::min<std::uint32_t>(width - at.x, source.width()));
    const std::uint16_t ch = static_cast<std::uint16_t>(std::min<std::uint32_t>(height - at.y, source.height()));
    if (cw == 0 || ch == 0) continue;
    copies_.push_back(RectCopy{{source.left, source.top, static_cast<std::uint16_t>(source.left + cw),
                                static_cast<std::uint16_t>(source.top + ch)},
                               at.x, at.y});
  }
}

void GraphicsPipeline::surface_to_surface(const pdu::SurfaceToSurface& p, Compositor& compositor) {
  const auto source = find_surface(p.source, "SurfaceToSurface");
  if (!source) return;
  // The source is cut before the copies are built, so build_copies only has to care about the
  // destination's edges.
  const auto rect = cut_to(p.rect, source->first, source->second);
  if (!rect) return;
  const auto destination = find_surface(p.destination, "SurfaceToSurface");
  if (!destination) return;
  build_copies(*rect, p.points, destination->first, destination->second);
  if (!copies_.empty()) compositor.surface_to_surface(p.source, p.destination, copies_);
}

void GraphicsPipeline::surface_to_cache(const pdu::SurfaceToCache& p, Compositor& compositor) {
  // We advertise the small cache: a slot outside it is the host's error, not a tile to keep.
  if (p.slot == 0 || p.slot > cache_slots) {
    logging::warn(kTarget, "SurfaceToCache into a slot outside the cache", {{"slot", p.slot}, {"slots", cache_slots}});
    return;
  }
  const auto surface = find_surface(p.surface, "SurfaceToCache");
  if (!surface) return;
  const auto rect = cut_to(p.rect, surface->first, surface->second);
  if (!rect) return;
  // The tile being replaced is released before the new one is charged, so a full session can still
  // swap tiles of equal size. The returns above leave the old tile usable.
  if (auto old = caches_.find(p.slot); old != caches_.end()) {
    release(area_bytes(old->second.width, old->second.height));
    caches_.erase(old);
  }
  const std::uint64_t size = area_bytes(rect->width(), rect->height());
  if (!account(size)) {
    logging::warn(kTarget, "cache tile refused: the session's memory ceiling",
                  {{"slot", p.slot}, {"bytes", size}, {"allocated", allocated_bytes_}});
    // Our entry for the slot is already gone, so the compositor must drop its tile as well or the
    // two would disagree.
    compositor.evict_cache_entry(p.slot);
    return;
  }
  compositor.surface_to_cache(p.surface, *rect, p.slot);
  // The size kept is the cut one, the same bytes that were charged, so eviction releases exactly
  // that and cache_to_surface never copies beyond the stored tile.
  caches_[p.slot] = CacheEntry{static_cast<std::uint16_t>(rect->width()), static_cast<std::uint16_t>(rect->height())};
}

void GraphicsPipeline::cache_to_surface(const pdu::CacheToSurface& p, Compositor& compositor) {
  // No range check is needed: surface_to_cache stores only slots within range, so any other is
  // simply not found.
  auto slot = caches_.find(p.slot);
  if (slot == caches_.end()) {
    logging::debug(kTarget, "CacheToSurface from an empty slot", {{"slot", p.slot}});
    return;
  }
  const auto surface = find_surface(p.surface, "CacheToSurface");
  if (!surface) return;
  build_copies({0, 0, slot->second.width, slot->second.height}, p.points, surface->first, surface->second);
  if (!copies_.empty()) compositor.cache_to_surface(p.slot, p.surface, copies_);
}

void GraphicsPipeline::evict_cache_entry(const pdu::EvictCacheEntry& p, Compositor& compositor) {
  if (p.slot == 0 || p.slot > cache_slots) {
    logging::debug(kTarget, "EvictCacheEntry for a slot outside the cache", {{"slot", p.slot}});
    return;
  }
  if (auto slot = caches_.find(p.slot); slot != caches_.end()) {
    release(area_bytes(slot->second.width, slot->second.height));
    caches_.erase(slot);
  }
  // Passed on even when we hold no entry for the slot; only the release depends on having one.
  compositor.evict_cache_entry(p.slot);
}

// Encoded pixels: the destination is checked against the surface, then each codec decodes.
void GraphicsPipeline::write_decoded(Compositor& compositor, std::uint16_t id, Rect16 rect,
                                     std::span<const std::uint8_t> pixels, CodecIndex codec) {
  compositor.write_surface(id, rect, pixels, std::size_t{rect.width()} * 4);
  counters_.count(codec, 1, std::uint64_t{rect.width()} * rect.height());
}

void GraphicsPipeline::wire_to_surface_1(const pdu::WireToSurface1& p, Compositor& compositor) {
  const auto surface = find_surface(p.surface, "WireToSurface1");
  if (!surface) return;
  const Rect16 r = p.rect;
  // Rejected whole, not cut as fills and copies are: the encoded data is laid out for the full
  // rectangle, and its row length comes from that width. Touching the edge is allowed, so right
  // may equal the surface width.
  if (!(r.left <= r.right && r.right <= surface->first && r.top <= r.bottom && r.bottom <= surface->second)) {
    logging::warn(kTarget, "WireToSurface1 rectangle outside its surface",
                  {{"id", p.surface}, {"rect", rect_text(r)}, {"width", surface->first}, {"height", surface->second}});
    return;
  }
  // An empty rectangle is no error, but it must not reach write_in_bands, which divides by the row
  // size.
  if (r.right == r.left || r.bottom == r.top) return;
  const std::uint16_t w = static_cast<std::uint16_t>(r.width());
  const std::uint16_t h = static_cast<std::uint16_t>(r.height());
  const std::uint64_t need = area_bytes(w, h);
  switch (p.codec) {
    case Codec::Uncompressed: {
      if (p.data.size() < need) {
        logging::warn(kTarget, "uncompressed rectangle shorter than its size", {{"have", p.data.size()}, {"need", need}});
        return;
      }
      // Bytes beyond the rectangle's size are ignored.
      const auto pixels = p.data.first(need);
      if (p.format == PixelFormat::Argb8888) {
        // These pixels already have the layout and alpha wanted, so they go out straight from the
        // message without a copy.
        write_decoded(compositor, p.surface, r, pixels, CodecIndex::Uncompressed);
        return;
      }
      // XRGB's fourth byte is undefined (hosts send 0 there): shown opaque, in bands, so that a
      // full-screen rectangle does not leave a screen-sized copy.
      const std::size_t row = std::size_t{w} * 4;
      write_in_bands(compositor, p.surface, r, bgra_buffer_, [&](std::uint8_t* band, std::uint32_t top, std::uint32_t rows) {
        // top counts rows from the rectangle's own top: for a 1920-pixel width, the second band
        // starts at row 34, 261,120 bytes in.
        std::memcpy(band, pixels.data() + top * row, rows * row);
        for (std::size_t i = 3; i < rows * row; i += 4) band[i] = 0xFF;
      });
      counters_.count(CodecIndex::Uncompressed, 1, std::uint64_t{w} * h);
      return;
    }
    case Codec::Planar: {
      // Checked whole before a row is drawn, then decoded in bands.
      auto rows = planar::PlanarRows::open(p.data, w, h, planar_scratch_);
      if (!rows) {
        logging::warn(kTarget, "planar rectangle not decoded", {{"error", rows.error().text}});
        return;
      }
      // decode is given no row position, so it relies on write_in_bands asking for rows from the
      // top down, each once.
      write_in_bands(compositor, p.surface, r, bgra_buffer_, [&](std::uint8_t* band, std::uint32_t, std::uint32_t n) {
        rows->decode(band, std::ptrdiff_t{w} * 4, n);
      });
      counters_.count(CodecIndex::Planar, 1, std::uint64_t{w} * h);
      return;
    }
    case Codec::ClearCodec: {
      // Missing codecs become an ordinary decode error, so both cases share the warning below.
      auto decoded = codecs_ ? codecs_->decode_clearcodec(p.data, w, h, bgra_buffer_)
                             : std::expected<void, std::string>(std::unexpected(std::string("no ClearCodec decoder")));
      if (!decoded) {
        logging::warn(kTarget, "ClearCodec rectangle not decoded", {{"error", decoded.error()}});
        return;
      }
      // Stops a short result from being written as if it covered the whole rectangle.
      if (bgra_buffer_.size() < need) {
        logging::warn(kTarget, "ClearCodec decoded fewer pixels than its rectangle", {{"have", bgra_buffer_.size()}, {"need", need}});
        return;
      }
      compositor.write_surface(p.surface, r, bgra_buffer_, std::size_t{w} * 4);
      counters_.count(CodecIndex::ClearCodec, 1, std::uint64_t{w} * h);
      return;
    }
    case Codec::RemoteFx: {
      // The sink carries the tiles to this surface during decoding, so there is no write_surface
      // call here.
      TileSink sink(compositor, p.surface);
      auto decoded = codecs_ ? codecs_->decode_remotefx(p.data, r, surface->first, surface->second, sink)
                             : std::expected<std::uint64_t, std::string>(std::unexpected(std::string("no RemoteFX decoder")));
      if (!decoded) {
        logging::warn(kTarget, "RemoteFX rectangle not decoded", {{"error", decoded.error()}});
        return;
      }
      // Tiles are counted as rectangles, and the area is what the sink tallied, not the area of
      // the destination rectangle. A failed decode adds nothing.
      counters_.count(CodecIndex::RemoteFx, *decoded, sink.pixels());
      return;
    }
    case Codec::Avc420: case Codec::Avc444:
      if (avc_offered_) {
        handle_avc_stream(p, surface->first, surface->second, compositor);
        return;
      }
      // The flag is shared with the AVC444v2 case, so a session logs one such warning, for
      // whichever arrives first.
      if (!avc_warned_) {
        avc_warned_ = true;
        logging::warn(kTarget, "the host sent AVC, which was not offered", {{"codec", static_cast<std::uint16_t>(p.codec)}});
      }
      return;
    case Codec::Avc444v2:
      // freerdp-shadow-cli3 sends it under V10. Its framing and first stream are AVC444's, and
      // the compositors draw only that stream, so it is handed over like AVC444.
      if (avc_offered_) {
        handle_avc_stream(p, surface->first, surface->second, compositor);
        return;
      }
      if (!avc_warned_) {
        avc_warned_ = true;
        logging::warn(kTarget, "the host sent AVC444v2, which needs V10.1 and was not offered");
      }
      return;
    case Codec::Alpha:
      if (!alpha_noted_) {
        alpha_noted_ = true;
        logging::debug(kTarget, "alpha codec rectangles are ignored");
      }
      return;
    case Codec::Progressive:
      return;  // refused by the PDU decoder
  }
}

// The command has no rectangle of its own here: the decoder gets the surface's size and places
// tiles through the sink. The decoder keeps state by surface id, which is why removing or
// resetting surfaces also tells the codecs.
void GraphicsPipeline::wire_to_surface_2(const pdu::WireToSurface2& p, Compositor& compositor) {
  const auto surface = find_surface(p.surface, "WireToSurface2");
  if (!surface) return;
  TileSink sink(compositor, p.surface);
  auto decoded = codecs_ ? codecs_->decode_progressive(p.data, surface->first, surface->second, sink)
                         : std::expected<std::uint64_t, std::string>(std::unexpected(std::string("no progressive decoder")));
  if (!decoded) {
    logging::warn(kTarget, "progressive bitmap not decoded", {{"error", decoded.error()}});
    return;
  }
  counters_.count(CodecIndex::Progressive, *decoded, sink.pixels());
}

}  // namespace rdp_engine::egfx

#include "media_native/surface_store.hpp"

extern "C" {
#include <libavutil/frame.h>
#include <libavutil/pixfmt.h>
}

namespace media_native::surface_store {

std::shared_ptr<const DecodedSurface> DecodedSurface::from_frame(const AVFrame& frame) {
  PlaneLayout layout;
  switch (frame.format) {
    case AV_PIX_FMT_YUV420P:
    case AV_PIX_FMT_YUVJ420P: layout = PlaneLayout::Planar420; break;
    case AV_PIX_FMT_YUV444P:
    case AV_PIX_FMT_YUVJ444P: layout = PlaneLayout::Planar444; break;
    case AV_PIX_FMT_NV12: layout = PlaneLayout::Nv12; break;
    default: return nullptr;
  }
  if (frame.width <= 0 || frame.height <= 0) return nullptr;
  AVFrame* copy = av_frame_clone(&frame);
  if (!copy) return nullptr;
  return std::shared_ptr<const DecodedSurface>(new DecodedSurface(copy, layout));
}

DecodedSurface::DecodedSurface(AVFrame* frame, PlaneLayout layout)
    : frame_(frame),
      layout_(layout),
      width_(static_cast<std::uint32_t>(frame->width)),
      height_(static_cast<std::uint32_t>(frame->height)) {}

DecodedSurface::~DecodedSurface() { av_frame_free(&frame_); }

Plane DecodedSurface::plane(int index) const {
  if (index < 0 || index >= plane_count()) return {};
  const bool subsampled = index > 0 && layout_ != PlaneLayout::Planar444;
  const int width = subsampled ? (frame_->width + 1) / 2 : frame_->width;
  const int height = subsampled ? (frame_->height + 1) / 2 : frame_->height;
  return {frame_->data[index], frame_->linesize[index], width, height};
}

void SurfaceStore::set_listener(std::shared_ptr<FrameListener> listener) {
  {
    std::lock_guard lock(listener_lock_);
    listener_ = std::move(listener);
  }
  bool placed;
  {
    std::lock_guard lock(frame_lock_);
    placed = layout_.has_value();
  }
  if (placed) wake();
}

void SurfaceStore::set_placement(const TileLayout& layout) {
  std::lock_guard lock(frame_lock_);
  if (!layout_ || *layout_ != layout) learned_strip_height_.reset();
  layout_ = layout;
}

void SurfaceStore::publish(std::uint8_t tile, std::shared_ptr<const DecodedSurface> surface, bool full_range, bool p3,
                           std::uint32_t height) {
  if (tile >= 8) return;
  {
    std::lock_guard lock(frame_lock_);
    // The last strip of a picture may be shorter, so only the others teach the height once known.
    if (height != 0 && (!learned_strip_height_ || (layout_ && tile + 1u < layout_->tiles))) learned_strip_height_ = height;
    tiles_[tile] = {std::move(surface), full_range, p3};
    ++tile_counts_[tile];
    ++generation_;
  }
  wake();
}

void SurfaceStore::wake() {
  std::shared_ptr<FrameListener> listener;
  {
    std::lock_guard lock(listener_lock_);
    listener = listener_;
  }
  // Without a listener nothing is pending: the next one is woken when it attaches.
  if (!listener || wake_pending_.exchange(true)) return;
  listener->frame_ready();
}

std::optional<DecodedFrameSnapshot> SurfaceStore::latest_frame() {
  wake_pending_.store(false);
  std::lock_guard lock(frame_lock_);
  if (!layout_) return std::nullopt;
  bool any = false;
  for (const auto& entry : tiles_) any = any || entry.surface;
  if (!any) return std::nullopt;
  DecodedFrameSnapshot snapshot;
  snapshot.tiles = tiles_;
  snapshot.generation = generation_;
  snapshot.layout = *layout_;
  snapshot.strip_height = learned_strip_height_ ? *learned_strip_height_
                          : layout_->tiles == 0 ? 0
                                                : layout_->backing_height / layout_->tiles;
  return snapshot;
}

void SurfaceStore::clear() {
  std::lock_guard lock(frame_lock_);
  layout_.reset();
  learned_strip_height_.reset();
  tiles_ = {};
  tile_counts_ = {};
  ++generation_;
}

std::uint64_t SurfaceStore::tile_count(std::uint8_t tile) const {
  std::lock_guard lock(frame_lock_);
  return tile < 8 ? tile_counts_[tile] : 0;
}

}  // namespace media_native::surface_store

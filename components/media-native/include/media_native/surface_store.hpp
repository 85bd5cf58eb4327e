// The newest decoded picture of each tile of one High Performance session. Decode threads
// publish into it; the session view takes snapshots and wakes when something new arrived.
#pragma once

#include <array>
#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>

#include "media_native/decoder.hpp"

struct AVFrame;

namespace media_native::surface_store {

enum class PlaneLayout : std::uint8_t { Planar420, Planar444, Nv12 };

struct Plane {
  const std::uint8_t* data = nullptr;
  int linesize = 0;  // bytes per row as the frame has it
  int width = 0;     // in samples (NV12's chroma plane: in pairs)
  int height = 0;
};

// One decoded picture: a shared reference to libavcodec's frame, never written after publishing.
class DecodedSurface {
 public:
  // Takes a new reference to `frame`; nothing for a format other than 8-bit 4:2:0, 4:4:4 or NV12.
  static std::shared_ptr<const DecodedSurface> from_frame(const AVFrame& frame);
  ~DecodedSurface();
  DecodedSurface(const DecodedSurface&) = delete;
  DecodedSurface& operator=(const DecodedSurface&) = delete;

  std::uint32_t width() const { return width_; }
  std::uint32_t height() const { return height_; }
  PlaneLayout layout() const { return layout_; }
  int plane_count() const { return layout_ == PlaneLayout::Nv12 ? 2 : 3; }
  Plane plane(int index) const;

 private:
  DecodedSurface(AVFrame* frame, PlaneLayout layout);
  AVFrame* frame_;
  PlaneLayout layout_;
  std::uint32_t width_;
  std::uint32_t height_;
};

struct TileEntry {
  std::shared_ptr<const DecodedSurface> surface;  // empty: no picture
  bool full_range = false;
  bool p3 = false;
};

struct DecodedFrameSnapshot {
  std::array<TileEntry, 8> tiles;
  std::uint64_t generation = 0;
  TileLayout layout;
  std::uint32_t strip_height = 0;
};

class FrameListener {
 public:
  virtual ~FrameListener() = default;
  // On the publishing thread; only posts work elsewhere.
  virtual void frame_ready() = 0;
};

class SurfaceStore {
 public:
  static std::shared_ptr<SurfaceStore> create() { return std::shared_ptr<SurfaceStore>(new SurfaceStore()); }

  void set_listener(std::shared_ptr<FrameListener> listener);
  void set_placement(const TileLayout& layout);
  // A tile of 8 or more is dropped; height is the picture's visible height (0: unknown).
  void publish(std::uint8_t tile, std::shared_ptr<const DecodedSurface> surface, bool full_range, bool p3, std::uint32_t height);
  std::optional<DecodedFrameSnapshot> latest_frame();
  void clear();

  std::atomic<std::uint64_t> decoded{0};
  std::atomic<std::uint64_t> failed{0};
  std::atomic<std::uint64_t> dropped{0};

  std::uint64_t tile_count(std::uint8_t tile) const;

 private:
  SurfaceStore() = default;
  void wake();

  mutable std::mutex frame_lock_;
  std::optional<TileLayout> layout_;
  std::optional<std::uint32_t> learned_strip_height_;
  std::array<TileEntry, 8> tiles_{};
  std::array<std::uint64_t, 8> tile_counts_{};
  std::uint64_t generation_ = 0;

  std::mutex listener_lock_;
  std::shared_ptr<FrameListener> listener_;
  std::atomic<bool> wake_pending_{false};
};

}  // namespace media_native::surface_store

// The program's compositor of RDP sessions with the Graphics Pipeline. It runs on the
// session's task and only records: each frame becomes one FrameRecord of GL commands with its
// pixel and vertex data in an upload arena, handed to the UI thread through CompositorOutput,
// which replays the records on the GL context (gl_replay.hpp). Nothing here needs Qt or GL.
#pragma once

#include <atomic>
#include <cstdint>
#include <deque>
#include <expected>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <utility>
#include <variant>
#include <vector>

#include "media_native/picture_decoder.hpp"
#include "velmarquin/gfx/compositor.hpp"

namespace velmarquin::gfx {

// GL objects die on the GL thread: a texture dropped elsewhere leaves its name here.
class Device {
 public:
  explicit Device(std::uint32_t max_dimension) : max_dimension_(max_dimension) {}
  std::uint32_t max_dimension() const { return max_dimension_; }

  void release_later(unsigned texture);
  std::vector<unsigned> take_released();

 private:
  std::uint32_t max_dimension_;
  std::mutex mutex_;
  std::vector<unsigned> released_;
};

// A 2D RGBA8 texture whose GL name is made at its first replay, on the GL thread.
class Texture {
 public:
  Texture(std::shared_ptr<Device> device, std::uint32_t width, std::uint32_t height)
      : device_(std::move(device)), width_(width), height_(height) {}
  ~Texture();
  Texture(const Texture&) = delete;
  Texture& operator=(const Texture&) = delete;

  std::uint32_t width() const { return width_; }
  std::uint32_t height() const { return height_; }
  // 0 until replayed; GL thread only.
  unsigned name() const { return name_.load(std::memory_order_acquire); }
  void set_name(unsigned name) { name_.store(name, std::memory_order_release); }

 private:
  std::shared_ptr<Device> device_;
  std::uint32_t width_;
  std::uint32_t height_;
  std::atomic<unsigned> name_{0};
};

using TexturePtr = std::shared_ptr<Texture>;

struct ArenaChunk {
  std::vector<std::uint8_t> bytes;
  std::uint64_t fill = 0;
};

struct ArenaSlice {
  std::shared_ptr<ArenaChunk> chunk;
  std::uint64_t offset = 0;
  std::uint64_t size = 0;
  std::uint8_t* data() const { return chunk->bytes.data() + offset; }
};

// Recorded GL work. Coordinates are texel rows from the top, as the surfaces are.
namespace command {
struct Clear { TexturePtr target; float rgba[4]; };
struct Upload { TexturePtr target; std::uint32_t x, y, width, height; ArenaSlice data; std::uint32_t pitch; };
struct Fill { TexturePtr target; ArenaSlice instances; std::uint32_t count; };
struct Copy { TexturePtr source; std::uint32_t sx, sy; TexturePtr destination; std::uint32_t dx, dy, width, height; };
struct Composite { TexturePtr output; ArenaSlice placements; std::vector<TexturePtr> surfaces; };
}  // namespace command

using Command = std::variant<command::Clear, command::Upload, command::Fill, command::Copy, command::Composite>;

struct PublishedOutput {
  std::uint64_t generation = 0;
  TexturePtr texture;
  std::uint32_t width = 0;
  std::uint32_t height = 0;
};

struct FrameRecord {
  std::vector<Command> commands;
  std::optional<PublishedOutput> output;
  std::uint64_t arena_bytes = 0;
};

inline constexpr std::size_t kMaxPendingFrames = 64;
inline constexpr std::uint64_t kMaxPendingBytes = 268'435'456;

// Shared by the compositor (engine side) and the session tab (UI side).
class CompositorOutput {
 public:
  using Wake = std::shared_ptr<std::function<void()>>;

 private:
  friend class GpuCompositor;
  friend void set_wake(CompositorOutput&, Wake);
  friend std::vector<FrameRecord> take_records(CompositorOutput&);
  friend std::optional<std::pair<PublishedOutput, std::uint64_t>> latest_output(CompositorOutput&);

  std::mutex mutex_;
  std::deque<FrameRecord> pending_;
  std::optional<PublishedOutput> current_;
  std::uint64_t frames_taken_ = 0;
  std::uint64_t pending_bytes_ = 0;
  Wake wake_;
  bool wake_pending_ = false;
};

void set_wake(CompositorOutput& output, CompositorOutput::Wake wake);
// UI thread: the pending records, oldest first, to replay; makes the newest published output
// current and counts the records as taken.
std::vector<FrameRecord> take_records(CompositorOutput& output);
// The output the UI should show and the number of records taken so far.
std::optional<std::pair<PublishedOutput, std::uint64_t>> latest_output(CompositorOutput& output);

struct ArenaStats {
  std::size_t chunks = 0;
  std::uint64_t bytes = 0;
};

class GpuCompositor final : public Compositor {
 public:
  static std::pair<std::unique_ptr<GpuCompositor>, std::shared_ptr<CompositorOutput>> create(
      std::shared_ptr<Device> device);

  CompositorResult reset_graphics(std::uint32_t width, std::uint32_t height) override;
  CompositorResult create_surface(std::uint16_t id, std::uint16_t width, std::uint16_t height) override;
  void delete_surface(std::uint16_t id) override;
  void map_surface_to_output(std::uint16_t id, std::uint32_t x, std::uint32_t y) override;
  void write_surface(std::uint16_t id, Rect16 rect, std::span<const std::uint8_t> pixels,
                     std::size_t stride) override;
  void solid_fill(std::uint16_t id, std::uint32_t colour, std::span<const Rect16> rects) override;
  void surface_to_surface(std::uint16_t source, std::uint16_t destination, std::span<const RectCopy> copies) override;
  void surface_to_cache(std::uint16_t id, Rect16 rect, std::uint16_t slot) override;
  void cache_to_surface(std::uint16_t slot, std::uint16_t id, std::span<const RectCopy> copies) override;
  void evict_cache_entry(std::uint16_t slot) override;
  FrameResult end_frame(std::uint32_t frame_id) override;
  bool supports_avc() const override { return true; }
  std::expected<void, std::string> decode_avc(std::uint16_t id, const AvcFrame& frame) override;

  // Sizes in 4-byte rounding and 256-byte alignment; a new chunk when the newest cannot hold it.
  ArenaSlice arena_alloc(std::uint64_t size);
  ArenaStats arena_stats() const;
  std::size_t surface_count() const { return surfaces_.size(); }
  std::size_t cache_count() const { return caches_.size(); }
  bool has_surface(std::uint16_t id) const { return surfaces_.contains(id); }
  // The size a cache slot holds, if any.
  std::optional<std::pair<std::uint32_t, std::uint32_t>> cache_size(std::uint16_t slot) const;

 private:
  struct Mapping {
    std::uint32_t x = 0;
    std::uint32_t y = 0;
    std::uint64_t stamp = 0;
  };
  struct SurfaceEntry {
    std::optional<Mapping> mapping;
    TexturePtr texture;
    std::unique_ptr<media_native::h264_pictures::PictureDecoder> avc;  // made by its first AVC unit
  };

  GpuCompositor(std::shared_ptr<Device> device, std::shared_ptr<CompositorOutput> output)
      : device_(std::move(device)), shared_(std::move(output)) {}
  std::vector<Command>& encoder();
  TexturePtr make_texture(std::uint32_t width, std::uint32_t height, bool clear);
  void copy_within(SurfaceEntry& surface, std::span<const RectCopy> copies);
  // Decodes one H.264 layer and draws its picture into its regions of surface `id`.
  std::expected<void, std::string> draw_avc(std::uint16_t id, media_native::h264_pictures::PictureDecoder& decoder,
                                            const AvcLayer& layer);

  std::shared_ptr<Device> device_;
  std::shared_ptr<CompositorOutput> shared_;
  std::vector<std::shared_ptr<ArenaChunk>> chunks_;
  std::uint64_t arena_bytes_ = 0;
  TexturePtr scratch_;
  TexturePtr output_;
  std::optional<PublishedOutput> to_publish_;
  std::map<std::uint16_t, SurfaceEntry> surfaces_;
  std::map<std::uint16_t, TexturePtr> caches_;
  std::optional<std::vector<Command>> encoder_;
  std::uint64_t stamp_ = 0;
  std::uint64_t generation_ = 0;
  std::vector<std::uint32_t> avc_pixels_;
};

}  // namespace velmarquin::gfx

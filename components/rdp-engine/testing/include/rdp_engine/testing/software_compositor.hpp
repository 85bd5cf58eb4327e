// A compositor on the CPU for tests, fuzzing, tools and benchmarks: the same operations as the
// program's GPU compositor on heap surfaces, clipped as it clips, and composed at each frame's
// end into an output that can be compared with a screen grab.
#pragma once

#include <cstddef>
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <vector>

#include "velmarquin/gfx/compositor.hpp"

namespace rdp_engine::testing {

// 4-byte pixels in memory order blue, green, red, alpha, top row first.
struct Image {
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  std::vector<std::uint8_t> pixels;

  Image() = default;
  Image(std::uint32_t w, std::uint32_t h) : width(w), height(h), pixels(std::size_t{w} * h * 4) {}
  const std::uint8_t* at(std::uint32_t x, std::uint32_t y) const { return &pixels[(std::size_t{y} * width + x) * 4]; }
  std::uint8_t* at(std::uint32_t x, std::uint32_t y) { return &pixels[(std::size_t{y} * width + x) * 4]; }
};

class SoftwareCompositor final : public velmarquin::gfx::Compositor {
 public:
  // With avc, AVC420 and AVC444 frames are decoded (libavcodec, one decoder a stream) into their
  // regions; AVC444's colour conversion runs on avc_conversion_threads of libswscale's slice
  // threads (0 or 1: on the calling thread).
  explicit SoftwareCompositor(std::uint32_t max_dimension = 16384, bool avc = false,
                              std::size_t avc_conversion_threads = 0);
  ~SoftwareCompositor() override;

  velmarquin::gfx::CompositorResult reset_graphics(std::uint32_t width, std::uint32_t height) override;
  velmarquin::gfx::CompositorResult create_surface(std::uint16_t id, std::uint16_t width, std::uint16_t height) override;
  void delete_surface(std::uint16_t id) override;
  void map_surface_to_output(std::uint16_t id, std::uint32_t x, std::uint32_t y) override;
  void write_surface(std::uint16_t id, velmarquin::gfx::Rect16 rect, std::span<const std::uint8_t> pixels,
                     std::size_t stride) override;
  void solid_fill(std::uint16_t id, std::uint32_t colour, std::span<const velmarquin::gfx::Rect16> rects) override;
  void surface_to_surface(std::uint16_t source, std::uint16_t destination,
                          std::span<const velmarquin::gfx::RectCopy> copies) override;
  void surface_to_cache(std::uint16_t id, velmarquin::gfx::Rect16 rect, std::uint16_t slot) override;
  void cache_to_surface(std::uint16_t slot, std::uint16_t id, std::span<const velmarquin::gfx::RectCopy> copies) override;
  void evict_cache_entry(std::uint16_t slot) override { caches_.erase(slot); }
  velmarquin::gfx::FrameResult end_frame(std::uint32_t frame_id) override;
  bool supports_avc() const override { return avc_; }
  std::expected<void, std::string> decode_avc(std::uint16_t id, const velmarquin::gfx::AvcFrame& frame) override;

  // What end_frame answers from now on; an error refuses the frames until cleared.
  void answer_end_frame(velmarquin::gfx::FrameResult answer) { answer_ = std::move(answer); }

  const Image* surface(std::uint16_t id) const;
  const Image* cache(std::uint16_t slot) const;
  std::size_t surface_count() const { return surfaces_.size(); }
  std::size_t cache_count() const { return caches_.size(); }
  // The output as composed at the last accepted end_frame; empty before the first reset.
  const Image& output() const { return output_; }
  std::uint64_t frames() const { return frames_; }
  std::optional<std::uint32_t> last_frame_id() const { return last_frame_; }

 private:
  struct Surface {
    Image image;
    std::optional<std::pair<std::uint32_t, std::uint32_t>> origin;
    std::uint64_t stamp = 0;
  };

  struct AvcDecoder;

  std::uint32_t max_dimension_;
  bool avc_;
  std::size_t avc_conversion_threads_;
  std::map<std::uint16_t, std::unique_ptr<AvcDecoder>> avc_decoders_;
  std::map<std::uint16_t, Surface> surfaces_;
  std::map<std::uint16_t, Image> caches_;
  // Composed in place at each accepted end_frame; a reset's new output is made there too, so
  // that the last frame stays readable until then and the output is held once, not twice.
  Image output_;
  std::optional<std::pair<std::uint32_t, std::uint32_t>> reset_size_;
  std::uint64_t stamp_ = 0;
  std::uint64_t frames_ = 0;
  std::optional<std::uint32_t> last_frame_;
  velmarquin::gfx::FrameResult answer_ = velmarquin::gfx::FrameQueueDepth::unavailable();
};

}  // namespace rdp_engine::testing

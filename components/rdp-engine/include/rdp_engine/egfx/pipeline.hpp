// The client end of the Graphics Pipeline channel: decompresses each channel message, keeps the
// host's model of surfaces and cache slots under a memory ceiling, cuts every rectangle to
// what it concerns, dispatches encoded pixels to the codecs, and draws through the session's
// compositor, holding its lock for one whole message. Every EndFrame is acknowledged.
#pragma once

#include <array>
#include <cstdint>
#include <expected>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include "rdp_engine/egfx/pdu.hpp"
#include "rdp_engine/egfx/tile_sink.hpp"
#include "rdp_engine/planar/planar.hpp"
#include "rdp_engine/zgfx/zgfx.hpp"
#include "velmarquin/gfx/compositor.hpp"

namespace rdp_engine::egfx {

using velmarquin::gfx::Compositor;
using velmarquin::gfx::CompositorHandle;
using velmarquin::gfx::RectCopy;

// Index of each codec's pixels in DrawingCounters::codec_pixels.
enum class CodecIndex : std::uint8_t { Bitmaps, Uncompressed, ClearCodec, Planar, RemoteFx, Progressive, Avc420, Avc444 };

struct DrawingCounters {
  std::uint64_t rectangles = 0;
  std::uint64_t pixels = 0;
  std::array<std::uint64_t, 8> codec_pixels{};  // saturating

  void count(CodecIndex codec, std::uint64_t rects, std::uint64_t area);
};

// The tile and stream codecs behind the dispatch, with their state for the channel's life.
// Each decode answers the rectangles it wrote, or an error text the pipeline logs.
class TileCodecs {
 public:
  virtual ~TileCodecs() = default;
  // Fills bgra with at least w x 4 x h bytes (blue, green, red, 255), rows top-down.
  virtual std::expected<void, std::string> decode_clearcodec(std::span<const std::uint8_t> data, std::uint16_t width,
                                                             std::uint16_t height, std::vector<std::uint8_t>& bgra) = 0;
  virtual std::expected<std::uint64_t, std::string> decode_remotefx(std::span<const std::uint8_t> data, Rect16 destination,
                                                                    std::uint16_t surface_width,
                                                                    std::uint16_t surface_height, TileSink& sink) = 0;
  virtual std::expected<std::uint64_t, std::string> decode_progressive(std::span<const std::uint8_t> data,
                                                                       std::uint16_t surface_width,
                                                                       std::uint16_t surface_height, TileSink& sink) = 0;
  virtual void begin_frame() = 0;
  virtual void end_frame() = 0;
  virtual void discard_surface(std::uint16_t surface) = 0;
};

struct PipelineError {
  enum class Kind : std::uint8_t { Zgfx, CompositorPoisoned, Decode, OutputSize, Compositor };
  Kind kind = Kind::Decode;
  std::string context;
  std::string text;
};

std::string to_string(const PipelineError& error);

// Limits this client holds the host to.
inline constexpr std::uint64_t memory_ceiling = 268'435'456;
inline constexpr std::uint32_t max_output_side = 32'766;
// We advertise the small cache.
inline constexpr std::uint16_t cache_slots = 4096;
inline constexpr std::size_t payload_capacity = 4'194'304;

class GraphicsPipeline {
 public:
  static constexpr std::string_view channel_name = "Microsoft::Windows::RDS::Graphics";

  // codecs may be absent: their rectangles are then logged as not decoded. The ceiling is
  // lowered only by the fuzzer.
  explicit GraphicsPipeline(CompositorHandle compositor, std::unique_ptr<TileCodecs> codecs = nullptr,
                            std::uint64_t ceiling = memory_ceiling);

  // The host opened the channel: the CapabilitiesAdvertise to send.
  std::vector<std::vector<std::uint8_t>> start();
  // One reassembled channel message: the PDUs to send back, or why the message stopped.
  std::expected<std::vector<std::vector<std::uint8_t>>, PipelineError> process(std::span<const std::uint8_t> message);
  void close();

  // Sees each decompressed message before it is parsed; answering false stops the recording.
  void set_recorder(std::function<bool(std::span<const std::uint8_t>)> recorder) { recorder_ = std::move(recorder); }

  DrawingCounters take_counters() { return std::exchange(counters_, {}); }
  std::optional<std::pair<std::uint32_t, std::uint32_t>> take_output_size() { return std::exchange(pending_output_size_, {}); }

  std::uint64_t allocated_bytes() const { return allocated_bytes_; }
  std::size_t payload_capacity_now() const { return payload_.capacity(); }
  bool avc_offered() const { return avc_offered_; }

 private:
  struct SurfaceEntry {
    std::uint16_t width = 0;
    std::uint16_t height = 0;
    bool refused = false;
  };
  struct CacheEntry {
    std::uint16_t width = 0;
    std::uint16_t height = 0;
  };
  using Outgoing = std::vector<std::vector<std::uint8_t>>;

  std::expected<void, PipelineError> handle_all(const Pdu& pdu, Compositor& compositor, Outgoing& out);
  std::optional<std::pair<std::uint16_t, std::uint16_t>> find_surface(std::uint16_t id, std::string_view command) const;
  void remove_surface(std::uint16_t id, Compositor& compositor);
  bool account(std::uint64_t bytes);
  void release(std::uint64_t bytes);
  void build_copies(Rect16 source, PackedList<WirePoint> points, std::uint16_t width, std::uint16_t height);

  void create_surface(const pdu::CreateSurface& p, Compositor& compositor);
  std::expected<void, PipelineError> reset_graphics(const pdu::ResetGraphics& p, Compositor& compositor);
  void map_surface(std::uint16_t id, std::uint32_t x, std::uint32_t y, std::string_view command, Compositor& compositor);
  void solid_fill(const pdu::SolidFill& p, Compositor& compositor);
  void surface_to_surface(const pdu::SurfaceToSurface& p, Compositor& compositor);
  void surface_to_cache(const pdu::SurfaceToCache& p, Compositor& compositor);
  void cache_to_surface(const pdu::CacheToSurface& p, Compositor& compositor);
  void evict_cache_entry(const pdu::EvictCacheEntry& p, Compositor& compositor);
  std::expected<void, PipelineError> end_frame(const pdu::EndFrame& p, Compositor& compositor, Outgoing& out);
  void wire_to_surface_1(const pdu::WireToSurface1& p, Compositor& compositor);
  void wire_to_surface_2(const pdu::WireToSurface2& p, Compositor& compositor);
  void handle_avc_stream(const pdu::WireToSurface1& p, std::uint16_t width, std::uint16_t height, Compositor& compositor);
  void write_decoded(Compositor& compositor, std::uint16_t id, Rect16 rect, std::span<const std::uint8_t> pixels,
                     CodecIndex codec);

  CompositorHandle compositor_;
  std::unique_ptr<TileCodecs> codecs_;
  zgfx::ZgfxHistory history_;
  std::vector<std::uint8_t> payload_;
  planar::PlanarScratch planar_scratch_;
  std::vector<std::uint8_t> bgra_buffer_;
  std::vector<Rect16> fill_rects_;
  std::vector<RectCopy> copies_;
  std::vector<Rect16> chroma_regions_;
  std::function<bool(std::span<const std::uint8_t>)> recorder_;
  DrawingCounters counters_;
  std::optional<std::pair<std::uint32_t, std::uint32_t>> pending_output_size_;
  std::map<std::uint16_t, SurfaceEntry> surfaces_;
  std::map<std::uint16_t, CacheEntry> caches_;
  std::uint64_t ceiling_;
  std::uint64_t allocated_bytes_ = 0;
  std::uint32_t frames_decoded_ = 0;
  std::uint64_t avc_decoded_ = 0;
  bool avc_offered_ = false;
  bool avc_warned_ = false;
  bool alpha_noted_ = false;
  bool scaled_warned_ = false;
};

}  // namespace rdp_engine::egfx

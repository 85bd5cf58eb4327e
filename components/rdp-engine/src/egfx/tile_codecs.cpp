#include "rdp_engine/egfx/tile_codecs.hpp"

#include "log.hpp"
#include "rdp_engine/clearcodec/clearcodec.hpp"
#include "rdp_engine/progressive/progressive.hpp"
#include "rdp_engine/remotefx/remotefx.hpp"

#include <system_error>

namespace rdp_engine::egfx {
namespace {

class EngineTileCodecs final : public TileCodecs {
 public:
  explicit EngineTileCodecs(std::size_t threads) : threads_(threads) {}

  std::expected<void, std::string> decode_clearcodec(std::span<const std::uint8_t> data, std::uint16_t width,
                                                     std::uint16_t height, std::vector<std::uint8_t>& bgra) override {
    // Its caches are made on the first ClearCodec rectangle.
    if (!clear_) clear_ = std::make_unique<clearcodec::ClearCodecDecoder>();
    auto decoded = clearcodec::decode_clearcodec(*clear_, data, width, height, bgra);
    if (!decoded) return std::unexpected(clearcodec::to_text(decoded.error()));
    return {};
  }

  std::expected<std::uint64_t, std::string> decode_remotefx(std::span<const std::uint8_t> data, Rect16 destination,
                                                            std::uint16_t surface_width, std::uint16_t surface_height,
                                                            TileSink& sink) override {
    auto written = remotefx::decode_remotefx_tiles(remotefx_, data, destination, surface_width, surface_height, sink,
                                                         pool());
    if (!written) return std::unexpected(remotefx::to_string(written.error()));
    return *written;
  }

  std::expected<std::uint64_t, std::string> decode_progressive(std::span<const std::uint8_t> data,
                                                               std::uint16_t surface_width,
                                                               std::uint16_t surface_height, TileSink& sink) override {
    return progressive::decode_progressive_blocks(progressive_, sink.surface(), surface_width, surface_height, data,
                                                  sink, pool());
  }

  void begin_frame() override { progressive_.begin_frame(); }
  void end_frame() override { progressive_.end_frame(); }
  void discard_surface(std::uint16_t surface) override { progressive_.discard_surface(surface); }

 private:
  // Started by the first RemoteFX or progressive command: sessions whose hosts send neither keep
  // no idle threads.
  threads::DecodeThreads& pool() {
    if (pool_) return *pool_;
    try {
      pool_ = std::make_unique<threads::DecodeThreads>(threads_);
    } catch (const std::system_error& error) {
      // The pipeline's thread decodes them itself, as with the threads off.
      logging::warn(kTarget, "decode threads not started", {{"error", error.what()}});
      pool_ = std::make_unique<threads::DecodeThreads>(0);
    }
    return *pool_;
  }

  std::size_t threads_;
  // First: the codecs' scratch must outlive no run of its threads.
  std::unique_ptr<threads::DecodeThreads> pool_;
  remotefx::RemoteFxScratch remotefx_;
  progressive::ProgressiveDecoder progressive_;
  std::unique_ptr<clearcodec::ClearCodecDecoder> clear_;
};

}  // namespace

// On the heap: the scratch planes and grids are far too large for a stack.
std::unique_ptr<TileCodecs> make_tile_codecs(std::size_t threads) { return std::make_unique<EngineTileCodecs>(threads); }

}  // namespace rdp_engine::egfx

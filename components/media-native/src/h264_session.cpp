#include <array>
#include <optional>

#include "avc_host/gate.hpp"
#include "avc_host/nal.hpp"
#include "decoder_session.hpp"
#include "tile_decoder.hpp"

namespace media_native::h264_session {
namespace {

using detail::StreamShape;
using detail::TileDecoder;

struct Tile {
  avc_host::gate::StreamGate gate;
  TileDecoder decoder;
  explicit Tile(bool vaapi) : decoder(TileDecoder::Codec::H264, vaapi) {}
};

class H264Session final : public detail::DecoderSession {
 public:
  H264Session(std::shared_ptr<surface_store::SurfaceStore> store, bool vaapi) : store_(std::move(store)), vaapi_(vaapi) {}

  std::expected<bool, std::string> decode(std::span<const std::vector<std::uint8_t>> units, std::uint64_t tag) override {
    const auto index = static_cast<std::uint8_t>(tag >> 24);
    if (index >= tiles_.size()) return std::unexpected("tile index out of range");
    auto& tile = tiles_[index];
    if (!tile) tile.emplace(vaapi_);
    auto admission = tile->gate.admit(units);
    if (!admission) {
      // Before its first picture a tile may see units whose parameter sets come with the IDR.
      if (!tile->gate.started() && admission.error().kind == avc_host::Error::Kind::NoActiveParameterSets) return false;
      return std::unexpected(admission.error().text());
    }
    remember_parameter_sets(*tile, units);
    if (admission->verdict == avc_host::gate::Admission::Verdict::Waiting) return false;
    if (admission->verdict == avc_host::gate::Admission::Verdict::ParameterSetsOnly) return false;
    const auto& sps = admission->sps;
    if ((sps.chroma_format_idc != 1 && sps.chroma_format_idc != 3) || sps.bit_depth_luma_minus8 != 0 ||
        sps.bit_depth_chroma_minus8 != 0) {
      return std::unexpected(avc_host::Error::unsupported("h264 beyond 4:2:0 8-bit").text());
    }
    if (auto ready = tile->decoder.prepare({sps.coded_width(), sps.coded_height(), sps.chroma_format_idc}); !ready) {
      return std::unexpected(ready.error());
    }
    auto picture = tile->decoder.decode(units, tag);
    if (!picture) return std::unexpected(picture.error());
    if (!*picture) return false;
    if ((*picture)->width() != sps.visible_width() || (*picture)->height() != sps.visible_height()) {
      return std::unexpected("the decoded picture's size differs from its parameter sets");
    }
    store_->publish(index, std::move(*picture), sps.video_full_range_flag, false, sps.visible_height());
    return true;
  }

  std::expected<void, std::string> configure(std::span<const std::uint8_t>) override { return {}; }

 private:
  // A context that reopens gets the newest parameter sets in front of its first packet.
  static void remember_parameter_sets(Tile& tile, std::span<const std::vector<std::uint8_t>> units) {
    std::vector<std::uint8_t> sets;
    for (const auto& unit : units) {
      const unsigned type = unit.empty() ? 0 : unit[0] & 0x1f;
      if (type != 7 && type != 8) continue;
      sets.insert(sets.end(), {0, 0, 0, 1});
      sets.insert(sets.end(), unit.begin(), unit.end());
    }
    if (!sets.empty()) tile.decoder.set_prefix(std::move(sets));
  }

  std::shared_ptr<surface_store::SurfaceStore> store_;
  bool vaapi_;
  std::array<std::optional<Tile>, 8> tiles_;
};

}  // namespace

std::unique_ptr<detail::DecoderSession> create(std::shared_ptr<surface_store::SurfaceStore> store, bool vaapi) {
  return std::make_unique<H264Session>(std::move(store), vaapi);
}

}  // namespace media_native::h264_session

#include <array>
#include <optional>

#include "decoder_session.hpp"
#include "hevc_host/gate.hpp"
#include "tile_decoder.hpp"

namespace media_native::hevc_session {
namespace {

using detail::TileDecoder;

struct Tile {
  hevc_host::gate::StreamGate gate;
  TileDecoder decoder;
  explicit Tile(bool vaapi) : decoder(TileDecoder::Codec::Hevc, vaapi) {}
};

class HevcSession final : public detail::DecoderSession {
 public:
  HevcSession(std::shared_ptr<surface_store::SurfaceStore> store, bool vaapi) : store_(std::move(store)), vaapi_(vaapi) {}

  std::expected<bool, std::string> decode(std::span<const std::vector<std::uint8_t>> units, std::uint64_t tag) override {
    const auto index = static_cast<std::uint8_t>(tag >> 24);
    if (index >= tiles_.size()) return std::unexpected("tile index out of range");
    Tile& tile = tile_at(index);
    auto admission = tile.gate.admit(units);
    if (!admission) {
      // Before its first picture a tile may see units whose parameter sets come with the IDR.
      if (!tile.gate.started() && admission.error().kind == hevc_host::Error::Kind::MissingParameterSet) return false;
      return std::unexpected(admission.error().text());
    }
    if (admission->verdict == hevc_host::gate::Admission::Verdict::Waiting) return false;
    if (admission->verdict == hevc_host::gate::Admission::Verdict::ParameterSetsOnly) return false;
    const auto& sps = admission->sps;
    if (sps.chroma_format_idc != 1 && sps.chroma_format_idc != 3) {
      return std::unexpected(hevc_host::Error::unsupported("chroma format without a decode path").text());
    }
    if (sps.bit_depth_luma_minus8 != 0 || sps.bit_depth_chroma_minus8 != 0) {
      return std::unexpected(hevc_host::Error::unsupported("bit depth beyond 8").text());
    }
    if (auto ready = tile.decoder.prepare({sps.pic_width_in_luma_samples, sps.pic_height_in_luma_samples, sps.chroma_format_idc});
        !ready) {
      return std::unexpected(ready.error());
    }
    auto picture = tile.decoder.decode(units, tag);
    if (!picture) return std::unexpected(picture.error());
    if (!*picture) return false;
    if ((*picture)->width() != sps.visible_width() || (*picture)->height() != sps.visible_height()) {
      return std::unexpected("the decoded picture's size differs from its parameter sets");
    }
    store_->publish(index, std::move(*picture), sps.full_range(), sps.display_p3(), sps.visible_height());
    return true;
  }

  std::expected<void, std::string> configure(std::span<const std::uint8_t> annex_b) override {
    configured_.assign(annex_b.begin(), annex_b.end());
    for (std::uint8_t index = 0; index < tiles_.size(); ++index) {
      if (!tiles_[index]) continue;
      if (auto stored = tiles_[index]->gate.configure(annex_b); !stored) return std::unexpected(stored.error().text());
      tiles_[index]->decoder.set_prefix(configured_);
    }
    return {};
  }

 private:
  Tile& tile_at(std::uint8_t index) {
    if (!tiles_[index]) {
      tiles_[index].emplace(vaapi_);
      if (!configured_.empty()) {
        (void)tiles_[index]->gate.configure(configured_);
        tiles_[index]->decoder.set_prefix(configured_);
      }
    }
    return *tiles_[index];
  }

  std::shared_ptr<surface_store::SurfaceStore> store_;
  bool vaapi_;
  std::vector<std::uint8_t> configured_;
  std::array<std::optional<Tile>, 8> tiles_;
};

}  // namespace

std::unique_ptr<detail::DecoderSession> create(std::shared_ptr<surface_store::SurfaceStore> store, bool vaapi) {
  return std::make_unique<HevcSession>(std::move(store), vaapi);
}

}  // namespace media_native::hevc_session

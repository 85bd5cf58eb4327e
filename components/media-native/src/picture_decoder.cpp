#include "media_native/picture_decoder.hpp"

#include "decoder_session.hpp"

namespace media_native::h264_pictures {
namespace {

class Decoder final : public PictureDecoder {
 public:
  Decoder() : store_(surface_store::SurfaceStore::create()), session_(h264_session::create(store_, false)) {
    store_->set_placement({1, 1, 0, 0, 1});
  }

  std::expected<std::shared_ptr<const surface_store::DecodedSurface>, std::string> decode(
      std::span<const std::uint8_t> annex_b) override {
    units_.clear();
    for (auto unit : split_annex_b(annex_b)) units_.emplace_back(unit.begin(), unit.end());
    if (units_.empty()) return std::unexpected("no NAL unit in the bitstream");
    auto decoded = session_->decode(units_, 0);
    if (!decoded) return std::unexpected(decoded.error());
    // A unit that reached libavcodec may still bring no picture; the store's is then an older one.
    auto frame = store_->latest_frame();
    if (!*decoded || !frame || frame->generation == shown_generation_) return nullptr;
    shown_generation_ = frame->generation;
    return frame->tiles[0].surface;
  }

 private:
  std::shared_ptr<surface_store::SurfaceStore> store_;
  std::unique_ptr<detail::DecoderSession> session_;
  std::vector<std::vector<std::uint8_t>> units_;
  std::uint64_t shown_generation_ = 0;
};

}  // namespace

std::vector<std::span<const std::uint8_t>> split_annex_b(std::span<const std::uint8_t> bytes) {
  std::vector<std::span<const std::uint8_t>> units;
  std::size_t start = bytes.size();  // none open
  auto close = [&](std::size_t end) {
    if (start >= end) return;
    while (end > start && bytes[end - 1] == 0) --end;  // the next start code's leading zero
    if (end > start) units.push_back(bytes.subspan(start, end - start));
  };
  std::size_t i = 0;
  while (i + 2 < bytes.size()) {
    if (bytes[i] == 0 && bytes[i + 1] == 0 && bytes[i + 2] == 1) {
      close(i);
      start = i + 3;
      i += 3;
    } else {
      ++i;
    }
  }
  close(bytes.size());
  return units;
}

std::unique_ptr<PictureDecoder> PictureDecoder::create() { return std::make_unique<Decoder>(); }

}  // namespace media_native::h264_pictures

// The High Performance decoders of one VNC session: the engine's decoder factory on libavcodec
// and FDK AAC, the store the session's picture reads, and the codec choice of a connection.
#pragma once

#include <memory>
#include <optional>

#include "media_native/surface_store.hpp"
#include "media_native/video_decoder.hpp"
#include "vnc_engine/session/config.hpp"

namespace velmarquin::app {

class MediaFactory final : public vnc_engine::media::MediaDecoderFactory {
 public:
  MediaFactory(media_native::video_decoder::ProbeResult support, std::shared_ptr<media_native::surface_store::SurfaceStore> store,
               bool audio)
      : support_(support), store_(std::move(store)), audio_(audio) {}

  VideoResult video_decoder_with(const vnc_engine::media::StreamGeometry& layout, vnc_engine::media::VideoCodec codec) override;
  std::unique_ptr<media_native::AudioDecoder> audio_decoder() override;

  const std::shared_ptr<media_native::surface_store::SurfaceStore>& store() const { return store_; }

 private:
  media_native::video_decoder::ProbeResult support_;
  std::shared_ptr<media_native::surface_store::SurfaceStore> store_;
  bool audio_;
};

// HEVC when it decodes and H.264 is not forced, else H.264 when it decodes, else nothing.
std::optional<vnc_engine::session::CodecPreference> choose_codec(const media_native::video_decoder::ProbeResult& support,
                                                                 bool force_h264);

// The probe of this run, made by its first High Performance session.
const media_native::video_decoder::ProbeResult& video_decode_support();

}  // namespace velmarquin::app

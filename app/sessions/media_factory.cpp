#include "media_factory.hpp"

#include "media_native/aac_eld.hpp"

namespace velmarquin::app {

MediaFactory::VideoResult MediaFactory::video_decoder_with(const vnc_engine::media::StreamGeometry& layout,
                                                           vnc_engine::media::VideoCodec codec) {
  return media_native::video_decoder::start(store_, layout, codec, support_);
}

std::unique_ptr<media_native::AudioDecoder> MediaFactory::audio_decoder() {
  if (!audio_) return nullptr;
  return media_native::aac_eld::AacEldSink::open(media_native::aac_eld::open_output_sink());
}

std::optional<vnc_engine::session::CodecPreference> choose_codec(const media_native::video_decoder::ProbeResult& support,
                                                                 bool force_h264) {
  using vnc_engine::session::CodecPreference;
  if (support.hevc_444 && !force_h264) return CodecPreference::Hevc;
  if (support.h264) return CodecPreference::H264Only;
  return std::nullopt;
}

const media_native::video_decoder::ProbeResult& video_decode_support() {
  static const media_native::video_decoder::ProbeResult support = media_native::video_decoder::probe();
  return support;
}

}  // namespace velmarquin::app

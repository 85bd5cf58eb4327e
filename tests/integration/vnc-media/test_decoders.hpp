// The media receiver's test decoders: a video decoder on plain libavcodec, one context per tile,
// whose frames are hashed as ffmpeg's framemd5 hashes them, and an audio decoder that keeps the
// units it is given; and the fixture's streams with their digests.
#pragma once

#include "media_sender.hpp"
#include "vnc_engine/media/media_receiver.hpp"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavutil/imgutils.h>
#include <libavutil/md5.h>
}

#include <fmt/format.h>

#include <cstring>
#include <fstream>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace vnc_media_test {

using media_sender::Bytes;

// What the decoder was given and what it made of it; filled on the receiver's thread.
struct DecodeLog {
  struct Submitted {
    std::uint8_t tile;
    std::optional<std::uint16_t> donl;
    std::vector<Bytes> nal_units;
  };
  struct Frame {
    std::uint8_t tile;
    std::uint16_t donl;
    std::string md5;
  };
  std::mutex mutex;
  std::vector<Submitted> submitted;
  std::vector<Frame> frames;
  std::vector<Bytes> audio;
};

// One libavcodec context per tile, decoding on the caller's thread; every frame is reported
// back with the unit's decoding order number, which rides in the packet's pts.
class AvcodecVideo final : public media_native::VideoDecoder {
 public:
  AvcodecVideo(std::shared_ptr<DecodeLog> log, bool hevc) : log_(std::move(log)), hevc_(hevc) {}
  ~AvcodecVideo() override {
    for (auto& c : contexts_) avcodec_free_context(&c);
    av_frame_free(&frame_);
    av_packet_free(&packet_);
  }
  apple_media::MediaResult<void> configure(const media_native::ParameterSets&) override { return {}; }
  void set_placement(const media_native::TileLayout&) override {}
  apple_media::MediaResult<void> submit(const media_native::VideoAccessUnit& unit) override {
    DecodeLog::Submitted record{unit.tile, unit.donl, {}};
    Bytes annex_b;
    for (auto nal : unit.nal_units) {
      record.nal_units.emplace_back(nal.begin(), nal.end());
      annex_b.insert(annex_b.end(), {0, 0, 0, 1});
      annex_b.insert(annex_b.end(), nal.begin(), nal.end());
    }
    {
      std::lock_guard lock(log_->mutex);
      log_->submitted.push_back(std::move(record));
    }
    auto* context = context_for(unit.tile);
    if (av_new_packet(packet_, static_cast<int>(annex_b.size())) < 0) return {};
    std::memcpy(packet_->data, annex_b.data(), annex_b.size());
    packet_->pts = unit.donl.value_or(0);
    (void)avcodec_send_packet(context, packet_);
    av_packet_unref(packet_);
    while (avcodec_receive_frame(context, frame_) == 0) {
      std::lock_guard lock(log_->mutex);
      log_->frames.push_back({unit.tile, static_cast<std::uint16_t>(frame_->pts), md5_of(*frame_)});
      feedback_.push_back({static_cast<std::uint16_t>(frame_->pts), unit.tile});
      av_frame_unref(frame_);
    }
    return {};
  }
  std::optional<media_native::MediaError> take_error() override { return std::nullopt; }
  // A frame is reported one drain after its unit went in, as from a decode thread: a unit that
  // brings a gap and its keyframe request does not clear that request before it is sent.
  void drain_feedback(std::vector<media_native::DecodeFeedback>& out) override {
    out.insert(out.end(), decoded_.begin(), decoded_.end());
    decoded_ = std::exchange(feedback_, {});
  }

 private:
  AVCodecContext* context_for(std::uint8_t tile) {
    if (contexts_.size() <= tile) contexts_.resize(tile + 1u, nullptr);
    if (!contexts_[tile]) {
      const AVCodec* codec = avcodec_find_decoder(hevc_ ? AV_CODEC_ID_HEVC : AV_CODEC_ID_H264);
      contexts_[tile] = avcodec_alloc_context3(codec);
      contexts_[tile]->flags |= AV_CODEC_FLAG_LOW_DELAY;
      contexts_[tile]->thread_count = 1;
      avcodec_open2(contexts_[tile], codec, nullptr);
    }
    return contexts_[tile];
  }
  // As ffmpeg's framemd5 hashes a raw frame: the planes packed without padding.
  static std::string md5_of(const AVFrame& frame) {
    const auto format = static_cast<AVPixelFormat>(frame.format);
    Bytes raw(static_cast<std::size_t>(av_image_get_buffer_size(format, frame.width, frame.height, 1)));
    av_image_copy_to_buffer(raw.data(), static_cast<int>(raw.size()), frame.data, frame.linesize, format, frame.width,
                            frame.height, 1);
    std::uint8_t digest[16];
    av_md5_sum(digest, raw.data(), raw.size());
    std::string hex;
    for (auto byte : digest) hex += fmt::format("{:02x}", byte);
    return hex;
  }

  std::shared_ptr<DecodeLog> log_;
  bool hevc_;
  std::vector<AVCodecContext*> contexts_;
  AVPacket* packet_ = av_packet_alloc();
  AVFrame* frame_ = av_frame_alloc();
  std::vector<media_native::DecodeFeedback> feedback_;
  std::vector<media_native::DecodeFeedback> decoded_;
};

class RecordingAudio final : public media_native::AudioDecoder {
 public:
  explicit RecordingAudio(std::shared_ptr<DecodeLog> log) : log_(std::move(log)) {}
  apple_media::MediaResult<void> decode(std::span<const std::uint8_t> unit) override {
    std::lock_guard lock(log_->mutex);
    log_->audio.emplace_back(unit.begin(), unit.end());
    return {};
  }

 private:
  std::shared_ptr<DecodeLog> log_;
};

class Factory final : public vnc_engine::media::MediaDecoderFactory {
 public:
  explicit Factory(std::shared_ptr<DecodeLog> log) : log_(std::move(log)) {}
  VideoResult video_decoder_with(const vnc_engine::media::StreamGeometry&, vnc_engine::media::VideoCodec codec) override {
    return std::make_unique<AvcodecVideo>(log_, codec == vnc_engine::media::VideoCodec::Hevc);
  }
  std::unique_ptr<media_native::AudioDecoder> audio_decoder() override { return std::make_unique<RecordingAudio>(log_); }

 private:
  std::shared_ptr<DecodeLog> log_;
};

// A stream of the fixture folder, with ffmpeg's digest of each of its frames.
struct Band {
  std::vector<media_sender::Unit> units;
  std::vector<std::string> md5;
};

inline Band band_of(const std::string& name, media_sender::Codec codec) {
  const std::string path = std::string(MEDIA_STREAMS_DIR) + "/" + name;
  Band band{media_sender::read_stream(path, codec), {}};
  std::ifstream digests(path + ".md5");
  for (std::string line; std::getline(digests, line);) {
    if (line.empty() || line[0] == '#') continue;
    band.md5.push_back(line.substr(line.rfind(',') + 2));
  }
  return band;
}

}  // namespace vnc_media_test

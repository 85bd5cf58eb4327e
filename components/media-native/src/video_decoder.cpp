#include "media_native/video_decoder.hpp"

#include <algorithm>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <thread>
#include <variant>

#include "decoder_session.hpp"
#include "logging/log.hpp"
#include "tile_decoder.hpp"

extern "C" {
#include <libavcodec/avcodec.h>
}

namespace media_native::video_decoder {
namespace {

constexpr std::string_view kTarget = "media_native::video_decoder";

struct UnitMessage {
  std::vector<std::vector<std::uint8_t>> nal_units;
  std::optional<std::uint16_t> donl;
  std::uint8_t tile = 0;
};
struct ParameterSetMessage {
  std::vector<std::uint8_t> annex_b;
};
using Message = std::variant<UnitMessage, ParameterSetMessage>;

std::size_t bytes_of(const Message& message) {
  if (const auto* sets = std::get_if<ParameterSetMessage>(&message)) return sets->annex_b.size();
  std::size_t total = 0;
  for (const auto& unit : std::get<UnitMessage>(message).nal_units) total += unit.size();
  return total;
}

// One lane per decode thread, bounded together by count and by bytes; closing drops what is
// queued, so a release never waits for more than the units being decoded.
class MessageQueue {
 public:
  MessageQueue(QueueLimits limits, std::size_t lanes) : limits_(limits) {
    for (std::size_t i = 0; i < lanes; ++i) lanes_.push_back(std::make_unique<Lane>());
  }

  std::size_t lanes() const { return lanes_.size(); }

  enum class Push : std::uint8_t { Accepted, Full, Closed };
  Push try_push(std::size_t lane, Message message) {
    const std::size_t bytes = bytes_of(message);
    {
      std::lock_guard lock(mutex_);
      if (closed_) return Push::Closed;
      if (count_ >= limits_.units || bytes > limits_.bytes - bytes_) return Push::Full;
      bytes_ += bytes;
      ++count_;
      lanes_[lane]->messages.push_back(std::move(message));
    }
    lanes_[lane]->ready.notify_one();
    return Push::Accepted;
  }

  std::optional<Message> pop(std::size_t lane) {
    Lane& own = *lanes_[lane];
    std::unique_lock lock(mutex_);
    own.ready.wait(lock, [&] { return closed_ || !own.messages.empty(); });
    if (closed_) return std::nullopt;
    Message message = std::move(own.messages.front());
    own.messages.pop_front();
    bytes_ -= bytes_of(message);
    --count_;
    return message;
  }

  void close() {
    {
      std::lock_guard lock(mutex_);
      closed_ = true;
      for (auto& lane : lanes_) lane->messages.clear();
      bytes_ = 0;
      count_ = 0;
    }
    for (auto& lane : lanes_) lane->ready.notify_all();
  }

 private:
  struct Lane {
    std::condition_variable ready;
    std::deque<Message> messages;
  };
  QueueLimits limits_;
  std::mutex mutex_;
  std::vector<std::unique_ptr<Lane>> lanes_;
  std::size_t count_ = 0;
  std::size_t bytes_ = 0;
  bool closed_ = false;
};

class DecoderHandle final : public VideoDecoder {
 public:
  // A picture of several tiles gets a decode thread per tile, since one thread decodes a
  // context at a time and 2160p in 8 tiles needs them side by side.
  DecoderHandle(std::shared_ptr<surface_store::SurfaceStore> store, VideoCodec codec, const ProbeResult& probe,
                QueueLimits limits, std::size_t tiles)
      : codec_(codec),
        codec_name_(codec == VideoCodec::H264 ? "H.264" : "HEVC"),
        store_(std::move(store)),
        queue_(std::make_shared<MessageQueue>(limits, std::clamp<std::size_t>(tiles, 1, 8))),
        feedback_(std::make_shared<apple_media::DecodeFeedbackQueue>()) {
    try {
      for (std::size_t lane = 0; lane < queue_->lanes(); ++lane)
        threads_.emplace_back(&DecoderHandle::run, codec, codec_name_, store_, queue_, lane, feedback_, probe.vaapi);
    } catch (const std::system_error&) {
      logging::error(kTarget, "the decode thread could not start; media will fall back", {{"codec", codec_name_}});
      queue_->close();
    }
  }

  ~DecoderHandle() override {
    queue_->close();
    for (auto& thread : threads_) thread.join();
    store_->clear();
  }

  apple_media::MediaResult<void> configure(const ParameterSets& sets) override {
    if (codec_ == VideoCodec::H264) return {};
    auto annex_b = sets.to_annex_b();
    if (!annex_b) return apple_media::media_error(MediaError::decoder("incomplete parameter sets"));
    // Every tile context takes them, whichever thread decodes it.
    for (std::size_t lane = 0; lane < queue_->lanes(); ++lane) {
      if (queue_->try_push(lane, ParameterSetMessage{*annex_b}) != MessageQueue::Push::Accepted) {
        return apple_media::media_error(MediaError::decoder("decode thread unavailable"));
      }
    }
    return {};
  }

  void set_placement(const TileLayout& layout) override { store_->set_placement(layout); }

  apple_media::MediaResult<void> submit(const VideoAccessUnit& unit) override {
    UnitMessage message;
    message.nal_units.reserve(unit.nal_units.size());
    for (const auto& nal : unit.nal_units) message.nal_units.emplace_back(nal.begin(), nal.end());
    message.donl = unit.donl;
    message.tile = unit.tile;
    switch (queue_->try_push(unit.tile % queue_->lanes(), std::move(message))) {
      case MessageQueue::Push::Accepted: return {};
      case MessageQueue::Push::Full:
        store_->dropped.fetch_add(1);
        logging::warn(kTarget, "video decode queue full; access unit dropped", {{"codec", codec_name_}, {"tile", unsigned{unit.tile}}});
        return {};
      case MessageQueue::Push::Closed: break;
    }
    return apple_media::media_error(MediaError::decoder("decode thread exited"));
  }

  std::optional<MediaError> take_error() override { return std::nullopt; }

  void drain_feedback(std::vector<DecodeFeedback>& out) override { feedback_->drain(out); }

 private:
  static void run(VideoCodec codec, std::string codec_name, std::shared_ptr<surface_store::SurfaceStore> store,
                  std::shared_ptr<MessageQueue> queue, std::size_t lane,
                  std::shared_ptr<apple_media::DecodeFeedbackQueue> feedback, bool vaapi) {
    logging::set_thread_name(codec == VideoCodec::H264 ? "h264-decode" : "hevc-decode");
    auto session = codec == VideoCodec::H264 ? h264_session::create(store, vaapi) : hevc_session::create(store, vaapi);
    while (auto message = queue->pop(lane)) {
      if (auto* sets = std::get_if<ParameterSetMessage>(&*message)) {
        if (codec == VideoCodec::H264) continue;
        if (auto done = session->configure(sets->annex_b); !done) {
          logging::warn(kTarget, "video decoder configure failed", {{"error", done.error()}, {"codec", codec_name}});
        }
        continue;
      }
      auto& unit = std::get<UnitMessage>(*message);
      auto outcome = session->decode(unit.nal_units, unit_tag(unit.donl, unit.tile));
      store->decoded.fetch_add(1);
      if (outcome) {
        if (*outcome && unit.donl) feedback->push({*unit.donl, unit.tile});
        continue;
      }
      store->failed.fetch_add(1);
      logging::warn(kTarget, "video decode error",
                    {{"error", outcome.error()},
                     {"codec", codec_name},
                     {"tile", unsigned{unit.tile}},
                     {"donl", unit.donl ? std::to_string(*unit.donl) : std::string("none")}});
    }
  }

  VideoCodec codec_;
  std::string codec_name_;
  std::shared_ptr<surface_store::SurfaceStore> store_;
  std::shared_ptr<MessageQueue> queue_;
  std::shared_ptr<apple_media::DecodeFeedbackQueue> feedback_;
  std::vector<std::thread> threads_;
};

}  // namespace

ProbeResult probe() {
  ProbeResult result;
  result.h264 = avcodec_find_decoder(AV_CODEC_ID_H264) != nullptr;
  result.hevc_444 = avcodec_find_decoder(AV_CODEC_ID_HEVC) != nullptr;
  result.vaapi = detail::vaapi_available();
  logging::info(kTarget, "video decode probe", {{"hevc_444", result.hevc_444}, {"h264", result.h264}, {"vaapi", result.vaapi}});
  return result;
}

std::unique_ptr<VideoDecoder> start(std::shared_ptr<surface_store::SurfaceStore> store, const TileLayout& layout, VideoCodec codec,
                                    const ProbeResult& probe, QueueLimits limits) {
  store->set_placement(layout);
  return std::make_unique<DecoderHandle>(std::move(store), codec, probe, limits, layout.tiles);
}

}  // namespace media_native::video_decoder

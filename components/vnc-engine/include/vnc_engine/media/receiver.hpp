// The running High Performance stream as the session sees it, and how the session binds its
// ports, primes them and starts the receiver: behind one small interface, so that the
// negotiation can be driven without sockets or decoders.
#pragma once

#include "apple_media/offer.hpp"
#include "runtime/cancellation.hpp"
#include "runtime/watch.hpp"
#include "session_core/error.hpp"
#include "vnc_engine/media/ports.hpp"
#include "vnc_engine/media/stats.hpp"
#include "vnc_engine/session/config.hpp"

#include <asio/any_io_executor.hpp>

#include <atomic>
#include <expected>
#include <memory>
#include <mutex>
#include <optional>

namespace vnc_engine::media {

// A new stream layout the session hands the running video path after a restart.
struct NewGroupSlot {
  std::mutex mutex;
  std::optional<StreamGeometry> layout;

  void put(const StreamGeometry& next) {
    std::lock_guard lock(mutex);
    layout = next;
  }
  std::optional<StreamGeometry> take() {
    std::lock_guard lock(mutex);
    return std::exchange(layout, std::nullopt);
  }
};

// What the session keeps of a running receiver. The statistics watch closes when the receiver's
// task ends.
struct MediaHandles {
  runtime::CancellationToken token;
  runtime::Watch<MediaStats>::Receiver stats;
  std::shared_ptr<std::atomic<bool>> keyframe_request = std::make_shared<std::atomic<bool>>(false);
  std::shared_ptr<std::atomic<bool>> stall = std::make_shared<std::atomic<bool>>(false);
  std::shared_ptr<NewGroupSlot> new_group = std::make_shared<NewGroupSlot>();
};

struct ReceiverStart {
  MediaPorts ports;
  StreamGeometry layout;
  const apple_media::offer::MediaOffer& keys;
  std::shared_ptr<MediaDecoderFactory> factory;
  std::unique_ptr<media_native::AudioDecoder> audio;
  VideoCodec codec = VideoCodec::Hevc;
  asio::any_io_executor executor;
  apple_media::MediaLimits limits{};
};

class MediaReceiver {
 public:
  static std::expected<MediaHandles, session_core::error::SessionError> start(ReceiverStart start);
};

// Binding, priming and starting, as the negotiation calls them.
class MediaLauncher {
 public:
  virtual ~MediaLauncher() = default;
  virtual std::expected<MediaPorts, session_core::error::SessionError> open_ports(
      const asio::any_io_executor& executor, const asio::ip::udp::endpoint& host, runtime::CancellationToken token) = 0;
  // Runs detached until the ports' token is cancelled or priming is stopped.
  virtual void prime(const asio::any_io_executor& executor, MediaPorts ports) = 0;
  virtual std::expected<MediaHandles, session_core::error::SessionError> start_receiver(ReceiverStart start) = 0;
};

// Real sockets, prime_ports and MediaReceiver::start.
std::shared_ptr<MediaLauncher> system_launcher();

}  // namespace vnc_engine::media

#include "vnc_engine/media/receiver.hpp"

#include "runtime/task.hpp"

namespace vnc_engine::media {
namespace {

class SystemLauncher final : public MediaLauncher {
 public:
  std::expected<MediaPorts, session_core::error::SessionError> open_ports(const asio::any_io_executor& executor,
                                                                         const asio::ip::udp::endpoint& host,
                                                                         runtime::CancellationToken token) override {
    return open_media_ports(executor, host, std::move(token));
  }
  void prime(const asio::any_io_executor& executor, MediaPorts ports) override {
    runtime::spawn(executor, prime_ports(std::move(ports))).detach();
  }
  std::expected<MediaHandles, session_core::error::SessionError> start_receiver(ReceiverStart start) override {
    return MediaReceiver::start(std::move(start));
  }
};

}  // namespace

std::shared_ptr<MediaLauncher> system_launcher() {
  static const auto launcher = std::make_shared<SystemLauncher>();
  return launcher;
}

}  // namespace vnc_engine::media

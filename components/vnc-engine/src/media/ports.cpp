#include "vnc_engine/media/ports.hpp"

#include "logging/log.hpp"
#include "runtime/wait.hpp"

#include <asio/steady_timer.hpp>
#include <asio/use_awaitable.hpp>
#include <asio/redirect_error.hpp>

#include <array>
#include <sys/socket.h>
#include <unistd.h>

namespace vnc_engine::media {

namespace {

constexpr std::string_view kPortsLog = "vnc_engine::media";
constexpr auto kPrimeEvery = std::chrono::milliseconds(100);

using session_core::error::SessionError;
using session_core::error::SessionErrorKind;

std::error_code last_error() { return {errno, std::generic_category()}; }

}  // namespace

std::expected<UdpSocket, SessionError> bind_udp(const asio::any_io_executor& executor, const asio::ip::address& host,
                                               std::uint16_t port) {
  const auto protocol = host.is_v6() ? asio::ip::udp::v6() : asio::ip::udp::v4();
  const int fd = ::socket(protocol.family(), SOCK_DGRAM | SOCK_CLOEXEC | SOCK_NONBLOCK, IPPROTO_UDP);
  if (fd < 0) return std::unexpected(SessionError::from_io(SessionErrorKind::Connect, last_error()));
  // The kernel caps this at net.core.rmem_max; what it gave is only worth a debug line.
  int wanted = receive_buffer_bytes;
  (void)::setsockopt(fd, SOL_SOCKET, SO_RCVBUF, &wanted, sizeof wanted);
  int obtained = 0;
  socklen_t length = sizeof obtained;
  if (::getsockopt(fd, SOL_SOCKET, SO_RCVBUF, &obtained, &length) == 0)
    logging::debug(kPortsLog, "media socket receive buffer", {{"port", port}, {"bytes", obtained}});

  const asio::ip::udp::endpoint local(host.is_v6() ? asio::ip::address(asio::ip::address_v6::any())
                                                   : asio::ip::address(asio::ip::address_v4::any()),
                                      port);
  if (::bind(fd, local.data(), static_cast<socklen_t>(local.size())) != 0) {
    const auto error = last_error();
    ::close(fd);
    return std::unexpected(SessionError::from_io(SessionErrorKind::Connect, error));
  }
  std::error_code error;
  UdpSocket socket(executor);
  socket.assign(protocol, fd, error);
  if (error) {
    ::close(fd);
    return std::unexpected(SessionError::from_io(SessionErrorKind::Connect, error));
  }
  return socket;
}

std::expected<MediaPorts, SessionError> open_media_ports(const asio::any_io_executor& executor,
                                                        const asio::ip::udp::endpoint& host,
                                                        runtime::CancellationToken token) {
  if (host.port() == 65535) return std::unexpected(SessionError(SessionErrorKind::Protocol, "media port overflow"));
  auto audio = bind_udp(executor, host.address(), host.port());
  if (!audio) return std::unexpected(std::move(audio.error()));
  auto video = bind_udp(executor, host.address(), static_cast<std::uint16_t>(host.port() + 1));
  if (!video) return std::unexpected(std::move(video.error()));
  MediaPorts ports{.host = host,
                   .audio = std::make_shared<UdpSocket>(std::move(*audio)),
                   .video = std::make_shared<UdpSocket>(std::move(*video)),
                   .token = std::move(token)};
  return ports;
}

asio::awaitable<void> prime_ports(MediaPorts ports) {
  const auto here = co_await asio::this_coro::executor;
  const std::array<std::uint8_t, 1> zero{0};
  const asio::ip::udp::endpoint audio_host(ports.host.address(), ports.host.port());
  const asio::ip::udp::endpoint video_host(ports.host.address(), static_cast<std::uint16_t>(ports.host.port() + 1));
  bool warned = false;
  asio::steady_timer timer(here);
  while (!ports.token.is_cancelled()) {
    if (ports.stop_priming->load()) co_return;
    for (const auto& [socket, destination] : {std::pair{ports.audio, audio_host}, std::pair{ports.video, video_host}}) {
      std::error_code error;
      co_await socket->async_send_to(asio::buffer(zero), destination, asio::redirect_error(asio::use_awaitable, error));
      if (!error) {
        ports.pinhole_sends->fetch_add(1);
      } else if (!warned) {
        warned = true;
        logging::warn(kPortsLog, "the media ports cannot be primed toward the host",
                      {{"server", destination.address().to_string() + ":" + std::to_string(destination.port())},
                       {"error", error.message()}});
      }
    }
    timer.expires_after(kPrimeEvery);
    std::array<runtime::Wait, 2> waits{
        runtime::Wait([&](runtime::WaitHandler h) { ports.token.async_wait_cancelled(std::move(h)); }),
        runtime::Wait([&](runtime::WaitHandler h) { timer.async_wait(std::move(h)); })};
    const auto happened = co_await runtime::first_of(here, std::move(waits));
    if (happened[0]) co_return;
  }
}

}  // namespace vnc_engine::media

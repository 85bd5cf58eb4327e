#include "vnc_engine/media/ports.hpp"

#include <asio/co_spawn.hpp>
#include <asio/detached.hpp>
#include <asio/io_context.hpp>
#include <gtest/gtest.h>

#include <fcntl.h>

namespace media_ports_test {

using namespace vnc_engine::media;
using namespace std::chrono_literals;
using asio::ip::udp;

// Two consecutive UDP ports free on every address right now.
std::uint16_t free_port_pair(asio::io_context& io) {
  for (int attempt = 0; attempt < 50; ++attempt) {
    udp::socket probe(io, udp::endpoint(udp::v4(), 0));
    const auto port = probe.local_endpoint().port();
    if (port >= 65534) continue;
    std::error_code error;
    udp::socket next(io);
    next.open(udp::v4());
    next.bind(udp::endpoint(udp::v4(), static_cast<std::uint16_t>(port + 1)), error);
    if (!error) return port;
  }
  ADD_FAILURE() << "no free port pair";
  return 0;
}

TEST(MediaPorts, BindsAudioOnPAndVideoOnPPlusOneOnTheWildcard) {
  asio::io_context io;
  const auto port = free_port_pair(io);
  auto ports = open_media_ports(io.get_executor(), udp::endpoint(asio::ip::make_address("127.0.0.1"), port), {});
  ASSERT_TRUE(ports) << ports.error().message;
  EXPECT_EQ(ports->audio->local_endpoint(), udp::endpoint(udp::v4(), port));
  EXPECT_EQ(ports->video->local_endpoint(), udp::endpoint(udp::v4(), static_cast<std::uint16_t>(port + 1)));
  const int fd = ports->audio->native_handle();
  EXPECT_TRUE(::fcntl(fd, F_GETFL) & O_NONBLOCK);
  EXPECT_TRUE(::fcntl(fd, F_GETFD) & FD_CLOEXEC);

  // The same ports again are in use.
  auto again = open_media_ports(io.get_executor(), udp::endpoint(asio::ip::make_address("127.0.0.1"), port), {});
  ASSERT_FALSE(again);
  EXPECT_EQ(again.error().kind, session_core::error::SessionErrorKind::Connect);

  auto overflow = open_media_ports(io.get_executor(), udp::endpoint(asio::ip::make_address("127.0.0.1"), 65535), {});
  ASSERT_FALSE(overflow);
  EXPECT_EQ(overflow.error().kind, session_core::error::SessionErrorKind::Protocol);
  EXPECT_EQ(overflow.error().message, "media port overflow");

  auto v6 = bind_udp(io.get_executor(), asio::ip::make_address("::1"), 0);
  ASSERT_TRUE(v6) << v6.error().message;
  EXPECT_EQ(v6->local_endpoint().address(), asio::ip::address_v6::any());
}

TEST(MediaPorts, PrimingSendsAZeroByteFromEachLegUntilStopped) {
  asio::io_context io;
  // The host's two legs on loopback; ours on any free ports (the P rule needs separate stacks).
  udp::socket host_audio(io, udp::endpoint(asio::ip::make_address("127.0.0.1"), 0));
  const auto host_port = host_audio.local_endpoint().port();
  std::error_code error;
  udp::socket host_video(io);
  host_video.open(udp::v4());
  host_video.bind(udp::endpoint(asio::ip::make_address("127.0.0.1"), static_cast<std::uint16_t>(host_port + 1)), error);
  if (error) GTEST_SKIP() << "the port after " << host_port << " is taken";

  runtime::CancellationToken token;
  MediaPorts ports{.host = udp::endpoint(asio::ip::make_address("127.0.0.1"), host_port),
                   .audio = std::make_shared<UdpSocket>(*bind_udp(io.get_executor(), asio::ip::make_address("127.0.0.1"), 0)),
                   .video = std::make_shared<UdpSocket>(*bind_udp(io.get_executor(), asio::ip::make_address("127.0.0.1"), 0)),
                   .token = token};
  const auto pinholes = ports.pinhole_sends;
  const auto stop = ports.stop_priming;
  asio::co_spawn(io, prime_ports(ports), asio::detached);
  io.run_for(250ms);
  const auto sent = pinholes->load();
  EXPECT_GE(sent, 4u);  // the first pair at once, then one every 100 ms
  EXPECT_EQ(sent % 2, 0u);

  std::array<std::uint8_t, 16> buffer{};
  udp::endpoint from;
  EXPECT_EQ(host_audio.receive_from(asio::buffer(buffer), from), 1u);
  EXPECT_EQ(buffer[0], 0);
  EXPECT_EQ(from.port(), ports.audio->local_endpoint().port());
  EXPECT_EQ(host_video.receive_from(asio::buffer(buffer), from), 1u);
  EXPECT_EQ(from.port(), ports.video->local_endpoint().port());

  stop->store(true);
  io.run_for(250ms);
  EXPECT_LE(pinholes->load(), sent + 2);
  token.cancel();
}

}  // namespace media_ports_test

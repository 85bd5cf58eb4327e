// The two UDP legs of a High Performance stream: audio on the RFB port P, video on P + 1, bound
// locally on the same numbers and primed toward the host until video flows.
#pragma once

#include "runtime/cancellation.hpp"
#include "session_core/error.hpp"

#include <asio/any_io_executor.hpp>
#include <asio/awaitable.hpp>
#include <asio/ip/udp.hpp>

#include <atomic>
#include <cstdint>
#include <expected>
#include <memory>

namespace vnc_engine::media {

using UdpSocket = asio::ip::udp::socket;

struct MediaPorts {
  asio::ip::udp::endpoint host;  // the RFB peer and its port P
  std::shared_ptr<UdpSocket> audio;
  std::shared_ptr<UdpSocket> video;
  runtime::CancellationToken token;  // ends priming and the receiver
  std::shared_ptr<std::atomic<std::uint64_t>> pinhole_sends = std::make_shared<std::atomic<std::uint64_t>>(0);
  std::shared_ptr<std::atomic<bool>> stop_priming = std::make_shared<std::atomic<bool>>(false);
};

inline constexpr int receive_buffer_bytes = 4 << 20;

// A non-blocking, close-on-exec UDP socket on the wildcard address of the host's family.
std::expected<UdpSocket, session_core::error::SessionError> bind_udp(const asio::any_io_executor& executor,
                                                                     const asio::ip::address& host, std::uint16_t port);

// Audio on the host's port, video on the next; "media port overflow" for port 65535.
std::expected<MediaPorts, session_core::error::SessionError> open_media_ports(const asio::any_io_executor& executor,
                                                                             const asio::ip::udp::endpoint& host,
                                                                             runtime::CancellationToken token);

// One zero byte from each socket every 100 ms, the first at once, until the stop flag is seen or
// the token is cancelled.
asio::awaitable<void> prime_ports(MediaPorts ports);

}  // namespace vnc_engine::media

// The scanner's two UDP sockets, plain POSIX: the scan thread waits on both and its wake-up at
// once, then reads without blocking, and nothing else touches them.
#include <arpa/inet.h>
#include <poll.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <algorithm>
#include <cstdint>
#include <cstring>

#include "lan_discovery/scanner.hpp"
#include "lan_discovery/wsd.hpp"

namespace lan_discovery {

namespace {

std::string system_text(int error) { return std::strerror(error); }

class Socket {
 public:
  Socket() = default;
  explicit Socket(int fd) : fd_(fd) {}
  Socket(Socket&& other) noexcept : fd_(std::exchange(other.fd_, -1)) {}
  Socket& operator=(Socket&& other) noexcept {
    std::swap(fd_, other.fd_);
    return *this;
  }
  ~Socket() {
    if (fd_ >= 0) ::close(fd_);
  }
  int fd() const { return fd_; }

 private:
  int fd_ = -1;
};

sockaddr_in endpoint(Address address, std::uint16_t port) {
  sockaddr_in to{};
  to.sin_family = AF_INET;
  to.sin_port = htons(port);
  to.sin_addr.s_addr = htonl(address.to_uint());
  return to;
}

std::expected<Socket, std::string> open_socket() {
  Socket socket(::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0));
  if (socket.fd() < 0) return std::unexpected(system_text(errno));
  const sockaddr_in any = endpoint(Address::any(), 0);
  if (::bind(socket.fd(), reinterpret_cast<const sockaddr*>(&any), sizeof any) != 0) {
    return std::unexpected(system_text(errno));
  }
  return socket;
}

std::expected<void, std::string> send_to(const Socket& socket, const void* data, std::size_t size, Address to,
                                         std::uint16_t port) {
  const sockaddr_in target = endpoint(to, port);
  if (::sendto(socket.fd(), data, size, 0, reinterpret_cast<const sockaddr*>(&target), sizeof target) < 0) {
    return std::unexpected(system_text(errno));
  }
  return {};
}

std::optional<Datagram> receive(const Socket& socket, std::span<std::uint8_t> buffer) {
  sockaddr_in from{};
  socklen_t length = sizeof from;
  // A datagram longer than the buffer is an error here, as on the system that reports it so.
  const ssize_t got = ::recvfrom(socket.fd(), buffer.data(), buffer.size(), MSG_TRUNC | MSG_DONTWAIT,
                                 reinterpret_cast<sockaddr*>(&from), &length);
  if (got < 0 || static_cast<std::size_t>(got) > buffer.size() || from.sin_family != AF_INET) return std::nullopt;
  return Datagram{Address(ntohl(from.sin_addr.s_addr)), static_cast<std::size_t>(got)};
}

class UdpTransport final : public ScanTransport {
 public:
  UdpTransport(Socket netbios, Socket wsd) : netbios_(std::move(netbios)), wsd_(std::move(wsd)) {}

  std::expected<void, std::string> send_netbios(std::span<const std::uint8_t> datagram, Address to) override {
    return send_to(netbios_, datagram.data(), datagram.size(), to, kNetbiosPort);
  }
  std::expected<void, std::string> send_probe(std::string_view text, Address interface_address) override {
    in_addr own{};
    own.s_addr = htonl(interface_address.to_uint());
    if (::setsockopt(wsd_.fd(), IPPROTO_IP, IP_MULTICAST_IF, &own, sizeof own) != 0) {
      return std::unexpected(system_text(errno));
    }
    return send_to(wsd_, text.data(), text.size(), asio::ip::make_address_v4(wsd::kMulticastAddress),
                   wsd::kPort);
  }
  void wait(std::chrono::milliseconds at_most, const Wakeup& wakeup) override {
    pollfd watched[] = {{netbios_.fd(), POLLIN, 0}, {wsd_.fd(), POLLIN, 0}, {wakeup.fd(), POLLIN, 0}};
    // An interrupted wait returns early; the loop just looks and waits again.
    ::poll(watched, 3, static_cast<int>(std::min<std::int64_t>(at_most.count(), 1 << 30)));
  }
  std::optional<Datagram> receive_netbios(std::span<std::uint8_t> buffer) override { return receive(netbios_, buffer); }
  std::optional<Datagram> receive_wsd(std::span<std::uint8_t> buffer) override { return receive(wsd_, buffer); }

 private:
  Socket netbios_;
  Socket wsd_;
};

}  // namespace

std::expected<std::unique_ptr<ScanTransport>, std::string> open_udp_transport() {
  auto netbios = open_socket();
  if (!netbios) return std::unexpected(netbios.error());
  const int on = 1;
  if (::setsockopt(netbios->fd(), SOL_SOCKET, SO_BROADCAST, &on, sizeof on) != 0) {
    return std::unexpected(system_text(errno));
  }
  auto wsd = open_socket();
  if (!wsd) return std::unexpected(wsd.error());
  const unsigned char ttl = 1;
  if (::setsockopt(wsd->fd(), IPPROTO_IP, IP_MULTICAST_TTL, &ttl, sizeof ttl) != 0) {
    return std::unexpected(system_text(errno));
  }
  return std::make_unique<UdpTransport>(std::move(*netbios), std::move(*wsd));
}

}  // namespace lan_discovery

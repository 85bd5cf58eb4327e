// Sits between one RFB client and a server, both on loopback, passes bytes both ways
// unchanged and saves everything the server sends, from its version banner on, to a file
// that tools/rfb-replay plays back. The session ends when either side closes.
//
//   rfb_record LISTEN_PORT SERVER_PORT OUTPUT
//
// The proxy accepts a single client on 127.0.0.1:LISTEN_PORT and connects it to
// 127.0.0.1:SERVER_PORT. It prints "ready" once it listens.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

namespace {

[[noreturn]] void fail(const std::string& what) {
  std::fprintf(stderr, "rfb_record: %s (%s)\n", what.c_str(), std::strerror(errno));
  std::exit(1);
}

std::uint16_t parse_port(const char* text) {
  char* end = nullptr;
  long v = std::strtol(text, &end, 10);
  if (*text == '\0' || *end != '\0' || v <= 0 || v > 65535) {
    errno = EINVAL;
    fail(std::string("bad port ") + text);
  }
  return static_cast<std::uint16_t>(v);
}

sockaddr_in loopback(std::uint16_t port) {
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = htons(port);
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  return a;
}

bool send_all(int fd, const std::uint8_t* data, std::size_t size) {
  while (size > 0) {
    ssize_t n = ::send(fd, data, size, MSG_NOSIGNAL);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    data += n;
    size -= static_cast<std::size_t>(n);
  }
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 4) {
    std::fprintf(stderr, "usage: rfb_record LISTEN_PORT SERVER_PORT OUTPUT\n");
    return 1;
  }
  const std::uint16_t listen_port = parse_port(argv[1]);
  const std::uint16_t server_port = parse_port(argv[2]);
  ::signal(SIGPIPE, SIG_IGN);

  std::FILE* out = std::fopen(argv[3], "wb");
  if (!out) fail(std::string("cannot create ") + argv[3]);
  std::vector<char> out_buffer(std::size_t{4} << 20);
  std::setvbuf(out, out_buffer.data(), _IOFBF, out_buffer.size());

  int listener = ::socket(AF_INET, SOCK_STREAM, 0);
  if (listener < 0) fail("socket");
  int on = 1;
  ::setsockopt(listener, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
  sockaddr_in address = loopback(listen_port);
  if (::bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) fail("bind");
  if (::listen(listener, 1) != 0) fail("listen");
  std::printf("ready\n");
  std::fflush(stdout);

  int client = ::accept(listener, nullptr, nullptr);
  if (client < 0) fail("accept");
  ::close(listener);
  int server = ::socket(AF_INET, SOCK_STREAM, 0);
  if (server < 0) fail("socket");
  address = loopback(server_port);
  if (::connect(server, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) fail("connect to the server");
  ::setsockopt(client, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
  ::setsockopt(server, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);

  std::vector<std::uint8_t> buffer(1 << 20);
  std::uint64_t recorded = 0;
  for (;;) {
    pollfd p[2] = {{server, POLLIN, 0}, {client, POLLIN, 0}};
    int r = ::poll(p, 2, -1);
    if (r < 0 && errno == EINTR) continue;
    if (r < 0) fail("poll");
    bool open = true;
    if (p[0].revents & (POLLIN | POLLHUP | POLLERR)) {
      ssize_t n = ::recv(server, buffer.data(), buffer.size(), 0);
      if (n <= 0) {
        open = false;
      } else {
        if (std::fwrite(buffer.data(), 1, static_cast<std::size_t>(n), out) != static_cast<std::size_t>(n))
          fail("write to the recording");
        recorded += static_cast<std::uint64_t>(n);
        open = send_all(client, buffer.data(), static_cast<std::size_t>(n));
      }
    }
    if (open && (p[1].revents & (POLLIN | POLLHUP | POLLERR))) {
      ssize_t n = ::recv(client, buffer.data(), buffer.size(), 0);
      open = n > 0 && send_all(server, buffer.data(), static_cast<std::size_t>(n));
    }
    if (!open) break;
  }
  ::close(client);
  ::close(server);
  if (std::fclose(out) != 0) fail("write to the recording");
  std::fprintf(stderr, "rfb_record: %llu bytes from the server saved to %s\n",
               static_cast<unsigned long long>(recorded), argv[3]);
  return 0;
}

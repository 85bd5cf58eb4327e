// Plays a recorded RFB server stream (as tools/rfb-record saves it, plain or gzip-compressed)
// to every client that connects, one client at a time: a 3.8 handshake with security None,
// the recorded ServerInit, then, from the client's first update request on, the recorded
// messages as fast as the client takes them.
// Whatever the client sends is read and dropped, so every client gets the same bytes
// whatever pixel format, encodings or update requests it asks for.
//
//   rfb_replay RECORDING [--port PORT] [--clients COUNT] [--handshake-only] [--hold] [--events]
//
// --handshake-only ends each session after ServerInit, which measures what a client spends
// on starting up alone.
// --hold keeps each connection open after the stream until the client closes it, so that a
// viewer shows the last picture instead of a closed connection.
// --events prints, after the port, the recording's framebuffer size ("size W H") and then a
// line per client as it happens: "connected CLIENT_PORT", "streaming" at its first update
// request, "sent" once the whole stream is in the socket.
// PORT 0 (the default) lets the system choose; the chosen port is printed on the first line
// of standard output. COUNT 0 (the default) serves until killed. Loopback only.
#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>
#include <zlib.h>

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace {

using Bytes = std::vector<std::uint8_t>;

constexpr std::size_t kMaxRecording = std::size_t{4} << 30;
constexpr std::uint32_t kMaxNameLength = 1 << 20;
constexpr int kHandshakeTimeoutMs = 10000;
constexpr int kDrainTimeoutMs = 10000;

[[noreturn]] void fail(const std::string& what) {
  std::fprintf(stderr, "rfb_replay: %s\n", what.c_str());
  std::exit(1);
}

std::uint16_t be16(const std::uint8_t* p) { return static_cast<std::uint16_t>(p[0] << 8 | p[1]); }

std::uint32_t be32(const std::uint8_t* p) {
  return (std::uint32_t{p[0]} << 24) | (std::uint32_t{p[1]} << 16) | (std::uint32_t{p[2]} << 8) | p[3];
}

// gzread passes uncompressed files through unchanged.
Bytes load(const std::string& path) {
  gzFile f = gzopen(path.c_str(), "rb");
  if (!f) fail("cannot open " + path);
  gzbuffer(f, 1 << 20);
  Bytes out;
  std::size_t used = 0;
  for (;;) {
    if (out.size() - used < (1 << 20)) out.resize(out.size() + (std::size_t{16} << 20));
    int n = gzread(f, out.data() + used, static_cast<unsigned>(out.size() - used));
    if (n < 0) fail("cannot read " + path);
    if (n == 0) break;
    used += static_cast<std::size_t>(n);
    if (used > kMaxRecording) fail(path + " is larger than 4 GiB");
  }
  gzclose(f);
  out.resize(used);
  return out;
}

// The recording split where the replay has to wait for the client.
struct Recording {
  Bytes bytes;
  std::size_t server_init = 0;  // offset of ServerInit; everything from here on is streamed
  std::size_t messages = 0;     // offset of the first message after ServerInit
};

Recording parse(Bytes bytes) {
  auto need = [&](std::size_t end, const char* what) {
    if (bytes.size() < end) fail(std::string("recording ends inside the ") + what);
  };
  need(12, "version banner");
  if (std::memcmp(bytes.data(), "RFB 003.00", 10) != 0 || (bytes[10] != '7' && bytes[10] != '8'))
    fail("recording does not start with an RFB 3.7 or 3.8 banner");
  std::size_t at = 12;
  need(at + 1, "security types");
  const std::size_t count = bytes[at];
  if (count == 0) fail("the recorded server refused the connection");
  need(at + 1 + count, "security types");
  bool none = false;
  for (std::size_t i = 0; i < count; ++i) none |= bytes[at + 1 + i] == 1;
  if (!none) fail("the recorded session did not offer security None");
  at += 1 + count;
  if (bytes[10] == '8') {
    need(at + 4, "security result");
    if (be32(bytes.data() + at) != 0) fail("the recorded security handshake failed");
    at += 4;
  }
  need(at + 24, "ServerInit");
  const std::uint32_t name_length = be32(bytes.data() + at + 20);
  if (name_length > kMaxNameLength) fail("recorded desktop name is too long");
  need(at + 24 + name_length, "desktop name");
  return {std::move(bytes), at, at + 24 + name_length};
}

bool wait_for(int fd, short events, int timeout_ms) {
  pollfd p{fd, events, 0};
  for (;;) {
    int r = ::poll(&p, 1, timeout_ms);
    if (r < 0 && errno == EINTR) continue;
    return r > 0;
  }
}

bool read_exact(int fd, std::uint8_t* out, std::size_t size) {
  while (size > 0) {
    if (!wait_for(fd, POLLIN, kHandshakeTimeoutMs)) return false;
    ssize_t n = ::recv(fd, out, size, 0);
    if (n < 0 && (errno == EAGAIN || errno == EINTR)) continue;
    if (n <= 0) return false;
    out += n;
    size -= static_cast<std::size_t>(n);
  }
  return true;
}

bool write_exact(int fd, const std::uint8_t* data, std::size_t size) {
  while (size > 0) {
    if (!wait_for(fd, POLLOUT, kHandshakeTimeoutMs)) return false;
    ssize_t n = ::send(fd, data, size, MSG_NOSIGNAL);
    if (n < 0 && (errno == EAGAIN || errno == EINTR)) continue;
    if (n <= 0) return false;
    data += n;
    size -= static_cast<std::size_t>(n);
  }
  return true;
}

// Sends `data` while dropping whatever the client writes, so that a client which waits for its
// own requests to be read never stalls the stream.
bool stream(int fd, const std::uint8_t* data, std::size_t size) {
  std::uint8_t sink[65536];
  while (size > 0) {
    pollfd p{fd, POLLIN | POLLOUT, 0};
    int r = ::poll(&p, 1, kHandshakeTimeoutMs);
    if (r < 0 && errno == EINTR) continue;
    if (r <= 0) return false;
    if (p.revents & POLLIN) {
      ssize_t n = ::recv(fd, sink, sizeof sink, 0);
      if (n == 0) return false;
      if (n < 0 && errno != EAGAIN && errno != EINTR) return false;
    }
    if (p.revents & POLLOUT) {
      ssize_t n = ::send(fd, data, std::min<std::size_t>(size, std::size_t{1} << 20), MSG_NOSIGNAL);
      if (n < 0 && errno != EAGAIN && errno != EINTR) return false;
      if (n > 0) {
        data += n;
        size -= static_cast<std::size_t>(n);
      }
    }
    if ((p.revents & (POLLERR | POLLHUP)) && !(p.revents & POLLIN)) return false;
  }
  return true;
}

// A server sends pixels only once asked, so the stream starts at the client's first
// FramebufferUpdateRequest: every client then meets the same stream from an empty connection,
// instead of one that starts later finding megabytes queued. The client messages before it are
// framed (SetPixelFormat, SetEncodings); any other message starts the stream as well.
bool wait_for_first_request(int fd) {
  std::vector<std::uint8_t> pending;
  auto have = [&](std::size_t count) {
    while (pending.size() < count) {
      if (!wait_for(fd, POLLIN, kHandshakeTimeoutMs)) return false;
      std::uint8_t chunk[4096];
      ssize_t n = ::recv(fd, chunk, sizeof chunk, 0);
      if (n < 0 && (errno == EAGAIN || errno == EINTR)) continue;
      if (n <= 0) return false;
      pending.insert(pending.end(), chunk, chunk + n);
    }
    return true;
  };
  for (std::size_t at = 0;;) {
    if (!have(at + 1)) return false;
    switch (pending[at]) {
      case 0:  // SetPixelFormat
        at += 20;
        break;
      case 2: {  // SetEncodings
        if (!have(at + 4)) return false;
        at += 4 + 4 * std::size_t{be16(pending.data() + at + 2)};
        break;
      }
      default:  // FramebufferUpdateRequest, or a message this replay does not frame
        return true;
    }
  }
}

// Closing with unread client bytes would reset the connection and could throw away the tail
// of the stream before the client has read it, so the client closes first.
void finish(int fd) {
  ::shutdown(fd, SHUT_WR);
  std::uint8_t sink[65536];
  while (wait_for(fd, POLLIN, kDrainTimeoutMs)) {
    ssize_t n = ::recv(fd, sink, sizeof sink, 0);
    if (n < 0 && (errno == EAGAIN || errno == EINTR)) continue;
    if (n <= 0) break;
  }
  ::close(fd);
}

void event(bool events, const std::string& line) {
  if (!events) return;
  std::printf("%s\n", line.c_str());
  std::fflush(stdout);
}

// Reads and drops what the client sends until it closes the connection.
void hold(int fd) {
  std::uint8_t sink[65536];
  for (;;) {
    if (!wait_for(fd, POLLIN, -1)) continue;
    ssize_t n = ::recv(fd, sink, sizeof sink, 0);
    if (n < 0 && (errno == EAGAIN || errno == EINTR)) continue;
    if (n <= 0) break;
  }
  ::close(fd);
}

bool serve(int fd, const Recording& r, bool handshake_only, bool events) {
  static constexpr std::uint8_t kBanner[] = {'R', 'F', 'B', ' ', '0', '0', '3', '.', '0', '0', '8', '\n'};
  static constexpr std::uint8_t kSecurityTypes[] = {1, 1};
  static constexpr std::uint8_t kSecurityOk[] = {0, 0, 0, 0};
  std::uint8_t version[12];
  if (!write_exact(fd, kBanner, sizeof kBanner) || !read_exact(fd, version, sizeof version)) return false;
  if (std::memcmp(version, "RFB 003.00", 10) != 0 || (version[10] != '7' && version[10] != '8')) return false;
  std::uint8_t choice = 0;
  if (!write_exact(fd, kSecurityTypes, sizeof kSecurityTypes) || !read_exact(fd, &choice, 1) || choice != 1)
    return false;
  if (version[10] == '8' && !write_exact(fd, kSecurityOk, sizeof kSecurityOk)) return false;
  std::uint8_t shared = 0;
  if (!read_exact(fd, &shared, 1)) return false;
  if (!stream(fd, r.bytes.data() + r.server_init, r.messages - r.server_init)) return false;
  if (handshake_only) return true;
  if (!wait_for_first_request(fd)) return false;
  event(events, "streaming");
  if (!stream(fd, r.bytes.data() + r.messages, r.bytes.size() - r.messages)) return false;
  event(events, "sent");
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  std::optional<std::string> path;
  long port = 0;
  long clients = 0;
  bool handshake_only = false;
  bool keep_open = false;
  bool events = false;
  for (int i = 1; i < argc; ++i) {
    std::string_view a = argv[i];
    if (a == "--port" && i + 1 < argc) {
      port = std::strtol(argv[++i], nullptr, 10);
    } else if (a == "--clients" && i + 1 < argc) {
      clients = std::strtol(argv[++i], nullptr, 10);
    } else if (a == "--handshake-only") {
      handshake_only = true;
    } else if (a == "--hold") {
      keep_open = true;
    } else if (a == "--events") {
      events = true;
    } else if (!path && !a.starts_with("--")) {
      path = std::string(a);
    } else {
      fail("usage: rfb_replay RECORDING [--port PORT] [--clients COUNT] [--handshake-only] [--hold] [--events]");
    }
  }
  if (!path) fail("usage: rfb_replay RECORDING [--port PORT] [--clients COUNT] [--handshake-only] [--hold] [--events]");
  if (port < 0 || port > 65535 || clients < 0) fail("bad --port or --clients");
  ::signal(SIGPIPE, SIG_IGN);
  const Recording recording = parse(load(*path));

  int listener = ::socket(AF_INET, SOCK_STREAM, 0);
  if (listener < 0) fail("socket");
  int on = 1;
  ::setsockopt(listener, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(static_cast<std::uint16_t>(port));
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (::bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) fail("bind");
  if (::listen(listener, 4) != 0) fail("listen");
  socklen_t length = sizeof address;
  ::getsockname(listener, reinterpret_cast<sockaddr*>(&address), &length);
  std::printf("%u\n", ntohs(address.sin_port));
  std::fflush(stdout);
  const std::uint8_t* init = recording.bytes.data() + recording.server_init;
  event(events, "size " + std::to_string(be16(init)) + " " + std::to_string(be16(init + 2)));

  for (long served = 0; clients == 0 || served < clients; ++served) {
    sockaddr_in peer{};
    socklen_t peer_length = sizeof peer;
    int fd = ::accept(listener, reinterpret_cast<sockaddr*>(&peer), &peer_length);
    if (fd < 0) {
      if (errno == EINTR) continue;
      fail("accept");
    }
    event(events, "connected " + std::to_string(ntohs(peer.sin_port)));
    ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
    ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) | O_NONBLOCK);
    const bool whole = serve(fd, recording, handshake_only, events);
    if (!whole) std::fprintf(stderr, "rfb_replay: a client left before the end\n");
    if (whole && keep_open) {
      hold(fd);
    } else {
      finish(fd);
    }
  }
  ::close(listener);
  return 0;
}

// Records what an RFB server sends after ServerInit in answer to one full-screen update
// request: handshake 3.8 with security None, SetPixelFormat to 32-bit little-endian
// true colour (red at 16, green at 8, blue at 0), SetEncodings as given, one non-incremental
// FramebufferUpdateRequest, then every byte until the server has been quiet for a while.
//
//   rfb_capture PORT OUTPUT ENCODING [ENCODING...]
//
// Loopback only: the tool connects to 127.0.0.1 and nowhere else.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>
#include <vector>

namespace {

[[noreturn]] void fail(const std::string& what) {
  std::fprintf(stderr, "rfb_capture: %s\n", what.c_str());
  std::exit(1);
}

void read_exact(int fd, void* buffer, std::size_t size) {
  auto* p = static_cast<std::uint8_t*>(buffer);
  while (size > 0) {
    ssize_t n = ::read(fd, p, size);
    if (n <= 0) fail("connection closed during the handshake");
    p += n;
    size -= static_cast<std::size_t>(n);
  }
}

void write_all(int fd, const std::vector<std::uint8_t>& bytes) {
  std::size_t done = 0;
  while (done < bytes.size()) {
    ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
    if (n <= 0) fail("write failed");
    done += static_cast<std::size_t>(n);
  }
}

std::uint32_t be32(const std::uint8_t* p) {
  return (std::uint32_t{p[0]} << 24) | (std::uint32_t{p[1]} << 16) | (std::uint32_t{p[2]} << 8) | p[3];
}

void put16(std::vector<std::uint8_t>& out, std::uint16_t v) {
  out.push_back(static_cast<std::uint8_t>(v >> 8));
  out.push_back(static_cast<std::uint8_t>(v));
}
void put32(std::vector<std::uint8_t>& out, std::uint32_t v) {
  put16(out, static_cast<std::uint16_t>(v >> 16));
  put16(out, static_cast<std::uint16_t>(v));
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 4) fail("usage: rfb_capture PORT OUTPUT ENCODING [ENCODING...]");
  const int port = std::atoi(argv[1]);
  const std::string output = argv[2];
  std::vector<std::int32_t> encodings;
  for (int i = 3; i < argc; ++i) encodings.push_back(static_cast<std::int32_t>(std::strtol(argv[i], nullptr, 10)));

  int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  if (fd < 0) fail("socket");
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(static_cast<std::uint16_t>(port));
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) fail("connect");

  char banner[12];
  read_exact(fd, banner, 12);
  if (std::memcmp(banner, "RFB 003.", 8) != 0) fail("not an RFB 3.x server");
  write_all(fd, {'R', 'F', 'B', ' ', '0', '0', '3', '.', '0', '0', '8', '\n'});

  std::uint8_t count = 0;
  read_exact(fd, &count, 1);
  if (count == 0) fail("server refused the connection");
  std::vector<std::uint8_t> types(count);
  read_exact(fd, types.data(), count);
  bool none = false;
  for (auto t : types) none |= t == 1;
  if (!none) fail("server does not offer security None");
  write_all(fd, {1});
  std::uint8_t result[4];
  read_exact(fd, result, 4);
  if (be32(result) != 0) fail("security handshake failed");

  write_all(fd, {1});  // shared
  std::uint8_t init[24];
  read_exact(fd, init, 24);
  const std::uint16_t width = static_cast<std::uint16_t>((init[0] << 8) | init[1]);
  const std::uint16_t height = static_cast<std::uint16_t>((init[2] << 8) | init[3]);
  std::uint32_t name_length = be32(init + 20);
  if (name_length > 4096) fail("desktop name too long");
  std::vector<std::uint8_t> name(name_length);
  if (name_length) read_exact(fd, name.data(), name_length);

  std::vector<std::uint8_t> request = {0, 0, 0, 0, 32, 24, 0, 1, 0, 255, 0, 255, 0, 255, 16, 8, 0, 0, 0, 0};
  request.insert(request.end(), {2, 0});
  put16(request, static_cast<std::uint16_t>(encodings.size()));
  for (auto e : encodings) put32(request, static_cast<std::uint32_t>(e));
  request.insert(request.end(), {3, 0});
  put16(request, 0);
  put16(request, 0);
  put16(request, width);
  put16(request, height);
  write_all(fd, request);

  // The server answers one request with one update and then stays quiet.
  std::vector<std::uint8_t> stream;
  std::uint8_t buffer[65536];
  for (;;) {
    pollfd p{fd, POLLIN, 0};
    int ready = ::poll(&p, 1, stream.empty() ? 5000 : 1500);
    if (ready <= 0) break;
    ssize_t n = ::read(fd, buffer, sizeof buffer);
    if (n <= 0) break;
    stream.insert(stream.end(), buffer, buffer + n);
  }
  ::close(fd);
  if (stream.empty()) fail("the server sent nothing");

  std::ofstream out(output, std::ios::binary);
  out.write(reinterpret_cast<const char*>(stream.data()), static_cast<std::streamsize>(stream.size()));
  if (!out) fail("could not write " + output);
  std::printf("%ux%u %zu bytes -> %s\n", width, height, stream.size(), output.c_str());
  return 0;
}

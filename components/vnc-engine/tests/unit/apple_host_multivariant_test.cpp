// The scripted Apple host sends MultiVariant updates (the decoder tests' generated streams):
// the session's framebuffer ends as the generator's picture, and a quality switch mid-session
// asks for 1011 first while later updates still decode over the same decoder state.
#include <gtest/gtest.h>

#include <fstream>
#include <mutex>
#include <shared_mutex>
#include <thread>

#include "apple_host_steps.hpp"
#include "session_harness.hpp"

namespace apple_host_multivariant_test {

using namespace vnc_test;
using namespace std::chrono_literals;
namespace command = vnc_engine::session::command;

// A generated stream is cut in two and played to a live session, with a quality change between the
// halves, and the resulting framebuffer is compared with the stored picture. The script waits for
// specific client messages before each half, so the second half goes out only after the new
// encoding list has arrived. The test body meanwhile triggers the change and polls the pixels
// until they match or time runs out. A data file that cannot be opened reads as empty, which the
// size checks on the picture and the second half turn into a failure.
Bytes read_case(const std::string& file) {
  std::ifstream in(std::string(MULTIVARIANT_DATA_DIR) + "/" + file, std::ios::binary);
  return Bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

// Reads n bytes, at most 4, with the most significant first: 0x03 0xF3 gives 3 * 256 + 243 = 1011.
// Reading past the end throws through at().
std::uint32_t be(const Bytes& b, std::size_t at, int n) {
  std::uint32_t v = 0;
  for (int i = 0; i < n; ++i) v = v << 8 | b.at(at + static_cast<std::size_t>(i));
  return v;
}

// The stream cut after its first FramebufferUpdate (rectangles of 1011, or desktop sizes).
std::pair<Bytes, Bytes> split_after_first_update(const Bytes& stream) {
  // The rectangles start after a 4-byte header whose last two bytes hold their count.
  std::size_t at = 4;
  for (std::uint32_t n = be(stream, 2, 2); n > 0; --n) {
    const bool payload = static_cast<std::int32_t>(be(stream, at + 8, 4)) == 1011;
    at += 12;
    // Only 1011 carries a length and data after its 12-byte header. A single such rectangle with
    // 100 data bytes moves the cut from 4 to 16 and then to 120. Another encoding with a payload
    // would throw the walk off.
    if (payload) at += 4 + be(stream, at, 4);
  }
  return {Bytes(stream.begin(), stream.begin() + static_cast<std::ptrdiff_t>(at)),
          Bytes(stream.begin() + static_cast<std::ptrdiff_t>(at), stream.end())};
}

Bytes set_encodings(std::vector<std::int32_t> list) {
  // The fixed tail adds 11 entries, so a list of three gives a count of 14 and a 60-byte message.
  // The order matters, as the bytes are compared exactly. The last value exceeds the signed range
  // and needs the cast to share the list's type.
  for (std::int32_t e : {1104, -239, 1100, -232, 1102, 1103, 1105, 1101, -223, -224, static_cast<std::int32_t>(0xC0A1E5CE)})
    list.push_back(e);
  Bytes out = cat({{2, 0}, u16(static_cast<std::uint16_t>(list.size()))});
  for (std::int32_t e : list) out = cat({out, u32(static_cast<std::uint32_t>(e))});
  return out;
}

// Reads what the client sends until it has sent `wanted` (update requests come in between).
Step read_until(Bytes wanted) {
  return custom([wanted](asio::ip::tcp::socket& socket) -> std::string {
    Bytes seen;
    std::uint8_t byte = 0;
    // The limit counts bytes, not time: a client that keeps sending the wrong thing fails here,
    // while a silent one leaves the read blocked.
    while (seen.size() < 65536) {
      // Single-byte reads stop exactly at the end of the awaited message, leaving what follows for
      // the next step.
      asio::read(socket, asio::buffer(&byte, 1));
      seen.push_back(byte);
      if (seen.size() >= wanted.size() && std::equal(wanted.begin(), wanted.end(), seen.end() - static_cast<std::ptrdiff_t>(wanted.size())))
        return "";
    }
    return "the client never sent the awaited message";
  });
}

TEST(AppleHostMultiVariant, UpdatesDrawTheGeneratorsPictureAcrossAQualitySwitch) {
  constexpr std::uint16_t kWidth = 40, kHeight = 24;  // the generator's "updates" case
  const Bytes stream = read_case("updates.rfb");
  const Bytes expected = read_case("updates.bgra");
  const Bytes tolerance = read_case("updates.tolerance");
  // 40 * 24 * 4 = 3840 bytes; the comparison below indexes the picture on that assumption.
  ASSERT_EQ(expected.size(), std::size_t{kWidth} * kHeight * 4);
  const auto [before, after] = split_after_first_update(stream);
  ASSERT_FALSE(after.empty());

  const Bytes name = cat({apple_prefix(3, {10, 16, 21}), text("Mac mini")});
  // The first list belongs to the Highest setting in the config, the second to the switch to
  // Adaptive. Sending the rest only after the second list makes the later updates arrive after the
  // switch.
  ScriptedServer server({send(banner(3, 889)), expect(banner(3, 889)), send({1, 30}), expect({30}),
                         dh_exchange("bob", "hunter2"), send(u32(0)), expect({0xC1}),
                         send(server_init(kWidth, kHeight, name)), read_until(set_encodings({6, 16, 1011})),
                         read_until(cat({{3, 0}, u16(0), u16(0), u16(kWidth), u16(kHeight)})), send(before),
                         read_until(set_encodings({1011, 1002, 6, 16})), send(after), stall()});
  SessionHarness harness;
  auto config = config_for(server.endpoint());
  config.apple_user = "bob";
  config.apple_password.emplace("hunter2");
  config.quality = vnc_engine::Quality::Highest;
  auto& handle = harness.start(std::move(config));
  ASSERT_TRUE(harness.wait_phase(SessionPhase::Connected, 10s)) << server.failure();
  harness.send(command::SetQuality{vnc_engine::Quality::Adaptive});

  // The pixels outside the generator's tolerance; none once the last update is drawn.
  auto off = [&] {
    // The session may be drawing while the test polls, so the pixels are read under the shared
    // lock.
    std::shared_lock lock(handle.framebuffer->lock);
    const auto& fb = handle.framebuffer->framebuffer;
    const auto bytes = fb.storage_as_slice();
    std::size_t count = 0;
    for (std::uint32_t y = 0; y < kHeight; ++y)
      for (std::uint32_t x = 0; x < kWidth; ++x)
        for (std::uint32_t ch = 0; ch < 4; ++ch) {
          // The expected picture has no row padding, whereas framebuffer rows are stride bytes
          // apart. Pixel x = 3, y = 2 is index 83, so its expected channels start at byte 332.
          const std::size_t i = std::size_t{y} * kWidth + x;
          // One tolerance value covers all four channels of a pixel, and the break counts a pixel
          // once however many channels are off.
          if (std::abs(bytes[y * fb.stride() + x * 4 + ch] - expected[i * 4 + ch]) > tolerance[i]) {
            ++count;
            break;
          }
        }
    return count;
  };
  // Drawing finishes some time after the host has sent its bytes, so the picture is polled with a
  // deadline instead of being checked once.
  const auto deadline = std::chrono::steady_clock::now() + 20s;
  while (off() != 0 && std::chrono::steady_clock::now() < deadline) std::this_thread::sleep_for(10ms);
  EXPECT_EQ(off(), 0u);
  EXPECT_TRUE(server.wait_stalled()) << server.failure();
  EXPECT_EQ(server.failure(), "");
  EXPECT_FALSE(harness.handle().snapshots.borrow().last_error);
}

}  // namespace apple_host_multivariant_test

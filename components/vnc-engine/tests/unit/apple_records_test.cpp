// Encrypted records after an Apple sign-in, SRP or Diffie-Hellman: the host rekeys, paints in
// records cut across messages, rekeys again, or forges its stream; the client must show exactly
// the authentic picture, send its input under the new key and end on every forgery.
#include "apple_host_steps.hpp"
#include "session_harness.hpp"
#include "test_record_host.hpp"

#include <gtest/gtest.h>

#include <shared_mutex>

namespace apple_records_test {

using namespace vnc_test;
using namespace std::chrono_literals;
using session_core::error::FailureReason;
using session_core::error::SessionErrorKind;
using vnc_engine::session::SessionConfig;

constexpr std::uint16_t kWidth = 64;
constexpr std::uint16_t kHeight = 48;
constexpr std::uint32_t kRed = 0xD02010;
constexpr std::uint32_t kBlue = 0x1030C0;

// Apple's ServerInit listing message 16 (encrypted input).
Bytes records_init() { return server_init(kWidth, kHeight, cat({apple_prefix(3, {10, 16, 21}), text("Mac")})); }

SessionConfig apple_config(const std::string& endpoint) {
  auto config = config_for(endpoint);
  config.apple_user = "bob";
  config.apple_password.emplace("hunter2");
  return config;
}

// The SRP sign-in up to ServerInit, keeping the wrapping key for the steps after it.
std::vector<Step> srp_until_init(std::shared_ptr<Bytes> key) {
  SrpPlay play;
  play.wrapping_key = key;
  return {send(banner(3, 889)), expect(banner(3, 889)), send({2, 30, 33}), srp_exchange(std::move(play)),
          send(u32(0)), skip(1), send(records_init())};
}

std::vector<Step> dh_until_init(std::shared_ptr<Bytes> key) { return vnc_test::dh_until_init(std::move(key), records_init()); }

std::vector<Step> with(std::vector<Step> a, std::initializer_list<Step> b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

std::uint32_t pixel(vnc_engine::session::VncSessionHandle& handle, std::uint32_t x, std::uint32_t y) {
  std::shared_lock lock(handle.framebuffer->lock);
  const auto& fb = handle.framebuffer->framebuffer;
  const auto* p = fb.storage_as_slice().data() + y * fb.stride() + x * 4;
  return std::uint32_t{p[0]} | std::uint32_t{p[1]} << 8 | std::uint32_t{p[2]} << 16;
}

bool wait_for_pixel(vnc_engine::session::VncSessionHandle& handle, std::uint32_t colour) {
  const auto deadline = std::chrono::steady_clock::now() + 20s;
  while (std::chrono::steady_clock::now() < deadline) {
    if (pixel(handle, 0, 0) == colour && pixel(handle, kWidth - 1, kHeight - 1) == colour) return true;
    std::this_thread::sleep_for(5ms);
  }
  return false;
}

// The rekey and the first records in one write, then the picture in records that cut its update
// anywhere; afterwards the client's records are opened and an encrypted pointer event is looked
// for under the new input key. With `second`, a second rekey follows in the old records, and the
// records under its keys travel in the same write.
Step rekey_and_paint(std::shared_ptr<Bytes> wrapping, std::shared_ptr<bool> second) {
  return custom([wrapping, second](asio::ip::tcp::socket& socket) -> std::string {
    const Rekey first;
    auto to_client = first.to_client();
    const Bytes paint = raw_paint(kWidth, kHeight, kRed);
    const Bytes head(paint.begin(), paint.begin() + 700);
    const Bytes rest(paint.begin() + 700, paint.end());
    asio::write(socket, asio::buffer(cat({first.update(*wrapping), to_client.seal(head)})));
    asio::write(socket, asio::buffer(to_client.seal_all(rest, 997)));
    if (auto skipped = skip_to_acknowledgement(socket); !skipped.empty()) return skipped;
    auto from_client = first.from_client();
    Bytes input_key = first.input_key();
    if (*second) {
      const Rekey next;
      auto next_to_client = next.to_client();
      asio::write(socket, asio::buffer(cat({to_client.seal(next.update(*wrapping)),
                                            next_to_client.seal_all(raw_paint(kWidth, kHeight, kBlue), 3000)})));
      // The second acknowledgement arrives in a record under the first keys.
      for (int records = 0;; ++records) {
        if (records == 1000) return "no second acknowledgement";
        const Bytes payload = from_client.open_from(socket);
        if (std::search(payload.begin(), payload.end(), kRekeyAcknowledgement.begin(), kRekeyAcknowledgement.end()) !=
            payload.end()) {
          break;
        }
      }
      from_client = next.from_client();
      input_key = next.input_key();
    }
    // Pointer at (5, 6), no buttons, under the input key of the last rekey.
    const Bytes pointer_tail = cat({{0xFF, 0}, u16(5), u16(6)});
    Bytes plain_stream;
    for (int records = 0; records < 1000; ++records) {
      const Bytes payload = from_client.open_from(socket);
      plain_stream.insert(plain_stream.end(), payload.begin(), payload.end());
      for (std::size_t at = 0; at + 18 <= plain_stream.size(); ++at) {
        if (plain_stream[at] != 16) continue;
        const auto block = ecb(EVP_aes_128_ecb(), input_key, std::span(plain_stream).subspan(at + 2, 16), false);
        if (std::equal(pointer_tail.begin(), pointer_tail.end(), block.end() - 6)) return "";
      }
    }
    return "no pointer event under the new input key";
  });
}

struct RecordCase {
  const char* name;
  bool srp;
  bool second_rekey;
};

class Records : public testing::TestWithParam<RecordCase> {};

TEST_P(Records, ThePictureArrivesInRecordsAndInputUsesTheNewKey) {
  const auto& c = GetParam();
  auto wrapping = std::make_shared<Bytes>();
  auto second = std::make_shared<bool>(c.second_rekey);
  ScriptedServer server(with(c.srp ? srp_until_init(wrapping) : dh_until_init(wrapping),
                             {rekey_and_paint(wrapping, second), stall()}));
  SessionHarness harness;
  auto& handle = harness.start(apple_config(server.endpoint()));
  ASSERT_TRUE(wait_for_pixel(handle, c.second_rekey ? kBlue : kRed)) << server.failure();
  const auto on = harness.wait_until([](const Snapshot& s) { return s.encrypted_screen && s.encrypted_input; }, 20s);
  ASSERT_TRUE(on) << server.failure();
  EXPECT_EQ(on->phase, SessionPhase::Connected);
  const auto deadline = std::chrono::steady_clock::now() + 20s;
  while (!server.wait_stalled(10ms) && std::chrono::steady_clock::now() < deadline) {
    (void)handle.input->move_pointer({5, 6, 0});
  }
  EXPECT_TRUE(server.wait_stalled()) << server.failure();
  EXPECT_EQ(server.failure(), "");
  EXPECT_EQ(harness.handle().snapshots.borrow().phase, SessionPhase::Connected);
}

INSTANTIATE_TEST_SUITE_P(Signins, Records,
                         testing::Values(RecordCase{"Srp", true, false}, RecordCase{"DiffieHellman", false, false},
                                         RecordCase{"SrpSecondRekey", true, true}),
                         [](const testing::TestParamInfo<RecordCase>& info) { return std::string(info.param.name); });

// What a host sends after the rekey: authentic records painting red, then its stream.
using Forge = std::function<Bytes(RecordStream& stream)>;

struct ForgedCase {
  const char* name;
  Forge forge;
  SessionErrorKind kind;
  std::string message;
};

void PrintTo(const ForgedCase& c, std::ostream* os) { *os << c.name; }

Step rekey_then(std::shared_ptr<Bytes> wrapping, Forge forge, bool close) {
  return custom([wrapping, forge, close](asio::ip::tcp::socket& socket) -> std::string {
    const Rekey rekey;
    auto stream = rekey.to_client();
    asio::write(socket, asio::buffer(cat({rekey.update(*wrapping), stream.seal_all(raw_paint(kWidth, kHeight, kRed), 4000)})));
    asio::write(socket, asio::buffer(forge(stream)));
    if (close) {
      std::error_code ignored;
      socket.shutdown(asio::ip::tcp::socket::shutdown_send, ignored);
    }
    return "";
  });
}

class ForgedStream : public testing::TestWithParam<ForgedCase> {};

TEST_P(ForgedStream, EndsTheSessionWithItsTextAndLeavesThePicture) {
  const auto& c = GetParam();
  auto wrapping = std::make_shared<Bytes>();
  ScriptedServer server(with(srp_until_init(wrapping), {rekey_then(wrapping, c.forge, c.kind == SessionErrorKind::Connect), stall()}));
  SessionHarness harness;
  auto config = apple_config(server.endpoint());
  config.reconnect = true;
  auto& handle = harness.start(std::move(config));
  const auto end = harness.wait_until(
      [](const Snapshot& s) {
        return s.phase == SessionPhase::Failed || s.phase == SessionPhase::Reconnecting || s.phase == SessionPhase::Closed;
      },
      30s);
  ASSERT_TRUE(end) << server.failure();
  ASSERT_TRUE(end->last_error);
  EXPECT_EQ(end->last_error->message, c.message);
  EXPECT_EQ(end->last_error->kind, c.kind);
  if (c.kind == SessionErrorKind::Protocol) {
    EXPECT_EQ(end->phase, SessionPhase::Failed);  // a broken stream is never reconnected
    // Only the authentic red update reached the picture; a forged blue one never did.
    EXPECT_EQ(pixel(handle, 0, 0), kRed);
  } else {
    EXPECT_EQ(end->phase, SessionPhase::Reconnecting);
  }
}

const std::string kForged = "encrypted record failed authentication, so the stream is corrupt or forged";
const std::string kUnusable = "encrypted record has an unusable length";
const std::string kImpossible = "encrypted record declares an impossible payload";

std::vector<ForgedCase> forged_cases() {
  const Bytes blue = raw_paint(kWidth, kHeight, kBlue);
  const Bytes part(blue.begin(), blue.begin() + 2000);
  const auto protocol = SessionErrorKind::Protocol;
  return {
      {"FlippedBit", [part](RecordStream& s) { Bytes r = s.seal(part); r[2 + 100] ^= 0x04; return r; }, protocol, kForged},
      {"ForgedUpdate", [blue](RecordStream& s) { Bytes r = s.seal(blue); r.back() ^= 1; return r; },
       protocol, kForged},
      // An empty update: the authentic first copy leaves the picture as it was.
      {"Replayed", [](RecordStream& s) { Bytes r = s.seal({0, 0, 0, 0}); return cat({r, r}); }, protocol, kForged},
      {"Dropped", [part](RecordStream& s) { (void)s.seal(part); return s.seal(part); }, protocol, kForged},
      {"Swapped", [part](RecordStream& s) { Bytes a = s.seal(part); Bytes b = s.seal(part); return cat({b, a}); },
       protocol, kForged},
      {"Length16", [](RecordStream&) { return cat({u16(16), Bytes(16, 7)}); }, protocol, kUnusable},
      {"Length32816", [](RecordStream&) { return cat({u16(32816), Bytes(100, 7)}); }, protocol, kUnusable},
      {"Payload32769", [](RecordStream& s) { return s.seal(Bytes(32000, 1), 32769, 32800); }, protocol, kImpossible},
      {"PayloadIntoDigest", [](RecordStream& s) { return s.seal(Bytes(10, 1), 11, 32); }, protocol, kImpossible},
      {"ClosedMidRecord", [part](RecordStream& s) { Bytes r = s.seal(part); r.resize(r.size() / 2); return r; },
       SessionErrorKind::Connect, "server closed the connection"},
  };
}

INSTANTIATE_TEST_SUITE_P(Hosts, ForgedStream, testing::ValuesIn(forged_cases()),
                         [](const testing::TestParamInfo<ForgedCase>& info) { return std::string(info.param.name); });

}  // namespace apple_records_test

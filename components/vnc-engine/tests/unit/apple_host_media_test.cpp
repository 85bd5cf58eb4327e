// The engine asks a scripted Apple host for a High Performance stream over the encrypted
// records: the host reads the preface and the offer, answers, and while the stream runs reads
// the display requests and restarts. The ports are bound and primed for real; the receiver is
// a stand-in.
#include "media_host_steps.hpp"
#include "media_test_support.hpp"
#include "rfb_protocol/client.hpp"
#include "session_harness.hpp"
#include "test_record_host.hpp"
#include "vnc_engine/session/media_control.hpp"
#include "vnc_engine/session/media_preface.hpp"

#include <gtest/gtest.h>

#include <atomic>

namespace apple_host_media_test {

using namespace vnc_test;
using namespace std::chrono_literals;
using session_core::error::FailureReason;
using vnc_engine::session::DisplayRequest;
using media::ClientStream;
using media::media_rect;
namespace media_control = vnc_engine::session::media_control;
namespace command = vnc_engine::session::command;

// These tests run a full client session against a scripted host and compare what each side saw.
// host_script chains the sign-in and server init with negotiate, which plays the host's part of
// the stream setup over sealed records. HostSide holds the shared state: the sign-in step fills
// the wrapping key that negotiate reads later, Play selects the variant and reports the restart,
// and the launcher records what the session did with its ports and receiver. The first test drives
// a stream through a resize and a restart to disconnect; the second stops at a refusal.
constexpr std::uint16_t kWidth = 1280;
constexpr std::uint16_t kHeight = 800;

// Commands 9 (flag byte 1, 0x40) and 28, 29 (flag byte 3, 0x08 and 0x04) beside the usual ones.
Bytes media_init(bool message_9) {
  // Two named lists are needed because a braced list cannot be an operand of the conditional
  // operator.
  std::initializer_list<std::uint8_t> with_nine = {9, 10, 16, 21, 28, 29};
  std::initializer_list<std::uint8_t> without = {10, 16, 21, 28, 29};
  return server_init(kWidth, kHeight, cat({apple_prefix(3, message_9 ? with_nine : without), text("Mac")}));
}

// A failed build yields empty bytes instead of an exception, so the helper itself reports nothing.
Bytes display_configuration(std::optional<DisplayRequest> wanted) {
  auto bytes = media_control::send_display_configuration(wanted, kWidth, kHeight);
  return bytes ? *bytes : Bytes{};
}

// Built from the engine's own encoding list, so the expectation follows changes to that list and
// checks only that the message arrives at the right place.
Bytes media_set_encodings() {
  std::array<std::uint8_t, 512> scratch{};
  const auto length = rfb_protocol::client::set_encodings(media_control::media_encodings(), scratch);
  return Bytes(scratch.begin(), scratch.begin() + static_cast<std::ptrdiff_t>(length.value_or(0)));
}

struct Play {
  bool message_9 = true;
  // When set, this payload is sent after the offer in place of the warm-ups, and the script ends
  // there as a success.
  std::optional<Bytes> refusal;
  // Atomic because the script sets it while the test body runs at the same time.
  std::atomic<bool> restarted{false};
};

// After the rekey: the preface, the announcement, the offer, two warm-ups each answered by the
// same offer again, the answer; then the full picture, a display request and a restart.
Step negotiate(std::shared_ptr<Bytes> wrapping, std::shared_ptr<Play> play) {
  // The pointers are captured, not the key bytes: the script is built before the sign-in has run,
  // so the key may be read only once this step executes.
  return custom([wrapping, play](asio::ip::tcp::socket& socket) -> std::string {
    const Rekey keys;
    auto to_client = keys.to_client();
    asio::write(socket, asio::buffer(keys.update(*wrapping)));
    if (auto skipped = skip_to_acknowledgement(socket); !skipped.empty()) return skipped;
    ClientStream client(keys.from_client());
    if (!client.find(socket, display_configuration(std::nullopt))) return "no display configuration";
    if (!client.next_is(socket, media_set_encodings())) return "the encodings did not follow the display configuration";
    auto announce = [&](const Bytes& payload) { asio::write(socket, asio::buffer(to_client.seal(media_rect(payload)))); };
    announce(media::kAnnouncement);
    // Kept as the reference for later comparisons. Since it is known to hold a value from here on,
    // a missing later offer also compares unequal and fails the step.
    const auto offer = client.offer(socket);
    if (!offer) return "no offer after the announcement";
    if (play->refusal) {
      announce(*play->refusal);
      return "";
    }
    for (int warm_up = 0; warm_up < 2; ++warm_up) {
      announce(media::answer_payload("warm_up"));
      if (client.offer(socket) != offer) return "a warm-up was not answered with the same offer";
    }
    announce(media::answer_payload("typical"));
    const auto request = rfb_protocol::client::framebuffer_update_request(false, 0, 0, kWidth, kHeight);
    if (!client.find(socket, Bytes(request.begin(), request.end()))) return "no full update request";
    // next_is, unlike find, leaves no room for other messages, so message 9 has to come directly
    // behind the update request.
    if (play->message_9) {
      const auto nine = rfb_protocol::client::apple_message_9(0, 0, kWidth, kHeight, 1);
      if (!client.next_is(socket, Bytes(nine.begin(), nine.end()))) return "no message 9 after the update request";
    }
    // Waits for the size the test body requests once the session reports MediaActive; the three
    // numbers must stay equal to those in that command.
    if (!client.find(socket, display_configuration(DisplayRequest{1600, 1000, 100}))) return "no display request";
    announce(media::kAnnouncement);
    if (client.offer(socket) != offer) return "the restart was not answered with the stored offer";
    announce(media::answer_payload("typical", 2));
    play->restarted = true;
    return "";
  });
}

struct HostSide {
  std::shared_ptr<Play> play = std::make_shared<Play>();
  std::shared_ptr<media::RecordingLauncher> launcher = std::make_shared<media::RecordingLauncher>();
  std::shared_ptr<Bytes> wrapping = std::make_shared<Bytes>();
};

// The message_9 flag is read here, while the script is built, so it must be set before this call.
// The refusal is read only when negotiate runs.
std::vector<Step> host_script(HostSide& s) {
  auto steps = dh_until_init(s.wrapping, media_init(s.play->message_9));
  steps.push_back(negotiate(s.wrapping, s.play));
  return steps;
}

// Also switches the launcher in the given HostSide to real ports. The session and the test share
// that launcher, which is how the test can inspect its calls afterwards.
vnc_engine::session::SessionConfig media_config(const std::string& endpoint, HostSide& s) {
  auto config = config_for(endpoint);
  config.apple_user = "bob";
  config.apple_password.emplace("hunter2");
  config.high_performance = true;
  config.media_decoders = std::make_shared<media::NoDecoders>();
  s.launcher->real_ports = true;
  config.media_launcher = s.launcher;
  return config;
}

TEST(AppleHostMedia, TheStreamStartsFollowsADisplayRequestAndARestart) {
  HostSide s;
  ScriptedServer server(host_script(s));
  SessionHarness harness;
  harness.start(media_config(server.endpoint(), s));

  const auto active = harness.wait_phase(SessionPhase::MediaActive);
  ASSERT_TRUE(active) << server.failure();
  ASSERT_TRUE(active->media_stats.has_value());
  harness.send(command::RequestDesktopSize{1600, 1000, 100});
  ASSERT_TRUE(server.wait_stalled(20s));
  EXPECT_EQ(server.failure(), "");
  EXPECT_TRUE(s.play->restarted);
  {
    // The session side may still be using the launcher, so its records are read under its mutex;
    // the block releases it before ports_cancelled is called.
    std::lock_guard lock(s.launcher->mutex);
    // Still one start after the host's restart: the second announcement must not launch another
    // receiver.
    ASSERT_EQ(s.launcher->started.size(), 1u);
    // This size differs from both the 1280 by 800 of the server init and the requested 1600 by
    // 1000, so a layout taken from either would fail.
    EXPECT_EQ(s.launcher->started[0].layout, (media::StreamGeometry{3024, 1964, 3024, 1964, 4}));
    // The text after the last colon is the port, so an endpoint ending in ":5901" expects "open
    // 5901" as the first call.
    EXPECT_EQ(s.launcher->calls.front(), "open " + server.endpoint().substr(server.endpoint().rfind(':') + 1));
  }
  // Checked before and after the disconnect, to show that the restart leaves the ports open and
  // that ending the session cancels them.
  EXPECT_FALSE(s.launcher->ports_cancelled());
  harness.send(command::Disconnect{});
  ASSERT_TRUE(harness.wait_end(10s));
  EXPECT_TRUE(s.launcher->ports_cancelled());
}

TEST(AppleHostMedia, ARefusalEndsTheConnectionWithItsReason) {
  struct Row {
    Bytes refusal;
    FailureReason reason;
  };
  // The two payloads must map to different reasons, so a busy host stays distinguishable from
  // other refusals. Each row gets its own host, server and session.
  for (const auto& row : {Row{media::kOneAtATime, FailureReason::MediaBusy}, Row{{0, 3, 0, 7}, FailureReason::MediaRefused}}) {
    HostSide s;
    s.play->message_9 = false;
    s.play->refusal = row.refusal;
    ScriptedServer server(host_script(s));
    SessionHarness harness;
    harness.start(media_config(server.endpoint(), s));
    const auto ended = harness.wait_until([](const Snapshot& snap) { return snap.last_error.has_value(); });
    ASSERT_TRUE(ended) << server.failure();
    EXPECT_EQ(ended->last_error->reason, row.reason);
    // The ports are already in use when the refusal arrives, so this path has to release them too,
    // without a disconnect command.
    EXPECT_TRUE(s.launcher->ports_cancelled());
  }
}

}  // namespace apple_host_media_test

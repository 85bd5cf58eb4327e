// The High Performance state machine on an injected clock, a scripted media-init feed and a
// recording launcher: no host, no sockets unless a row needs the system's own.
#include "actor_fixture.hpp"
#include "media_test_support.hpp"
#include "rfb_protocol/client.hpp"
#include "secure/random.hpp"
#include "vnc_engine/session/commands.hpp"
#include "vnc_engine/session/decode_sink.hpp"
#include "vnc_engine/session/media_control.hpp"

#include <asio/io_context.hpp>

#include <gtest/gtest.h>

#include <functional>
#include <thread>

namespace vnc_engine::session::media_control {
namespace media_control_test {

using namespace std::chrono_literals;
using session_core::SessionPhase;
using session_core::error::FailureReason;
using session_core::error::SessionErrorKind;
using testing::apple_prefix_with;
using vnc_test::media::answer_payload;
using vnc_test::media::kAnnouncement;
using vnc_test::media::kOneAtATime;
using vnc_test::media::NoDecoders;
using vnc_test::media::RecordingLauncher;
using Bytes = std::vector<std::uint8_t>;

// Flag byte 3 with 0x04 and 0x08; `message_9` adds 0x40 of byte 1.
rfb_protocol::types::AppleServerInitPrefix media_host(bool message_9 = false) {
  rfb_protocol::types::AppleServerInitPrefix prefix;
  prefix.opaque[3] = 0x0C;
  if (message_9) prefix.opaque[1] = 0x40;
  return prefix;
}

// The tests share one actor, output buffer, set of hints and launcher. A test calls begin first,
// then alternates feed and step, and reads what was written through sent. Feeding only logs a
// message on the media state; the next step acts on it. The members are public because the error
// rows further down are free functions and lambdas that drive the fixture from outside.
class MediaControlTest : public testing::ActorFixture {
 public:
  MediaControlTest() : ActorFixture(1920, 1080) {
    config_.high_performance = true;
    config_.media_decoders = std::make_shared<NoDecoders>();
    config_.media_launcher = launcher_;
  }

  // Builds the actor from config_ as it is now, so a test that swaps the launcher has to do it
  // before this call. The port is the host's, and the media ports are derived from it. The hints
  // start suspended, and with message 9 continuous starts at 1, so that a test can see the change
  // to 0 and 2 once the stream runs.
  Actor& begin(bool message_9 = false, std::uint16_t port = 5900) {
    auto& a = actor(config_);
    a.peer = asio::ip::tcp::endpoint(asio::ip::make_address("127.0.0.1"), port);
    auto state = initial_state(a.config, media_host(message_9));
    EXPECT_TRUE(state.has_value());
    a.media = std::move(*state);
    hints_.requests_suspended = 1;
    hints_.continuous = message_9 ? 1 : 0;
    return a;
  }
  // The time is an offset from t0_, not from the step before, and nothing waits: step(20s) returns
  // at once with the clock 20 seconds on.
  std::expected<void, SessionError> step(std::chrono::milliseconds at, bool records = true) {
    return media_step(*actor_, out_, hints_, records, t0_ + at);
  }
  void feed(Bytes message) { log_media_init(actor_->media, std::move(message)); }
  // What the steps sent since the last call.
  Bytes sent() {
    // Reading also empties the buffer, so each check covers only the bytes written since the
    // previous one. A test that does not care about earlier output calls this once to discard it.
    Bytes bytes(out_.readable().begin(), out_.readable().end());
    (void)out_.consume(out_.readable_len());
    return bytes;
  }
  // The offer moves along with the state from AwaitingStart to Active, so first offers, resends
  // and re-offers can all be compared with the same bytes. In a state without an offer the
  // expectation fails and the result is empty.
  Bytes offer_bytes() {
    const apple_media::offer::MediaOffer* offer = nullptr;
    if (auto* s = actor_->media.as<AwaitingStart>()) offer = &s->offer;
    if (auto* s = actor_->media.as<AwaitingAnswer>()) offer = &s->offer;
    if (auto* s = actor_->media.as<Active>()) offer = &s->offer;
    EXPECT_NE(offer, nullptr);
    return offer ? Bytes(offer->message.span().begin(), offer->message.span().end()) : Bytes{};
  }
  // Preface, announcement, a usable answer at 1 s: the stream runs.
  void make_active(bool message_9 = false) {
    begin(message_9);
    ASSERT_TRUE(step(0ms));
    feed(kAnnouncement);
    ASSERT_TRUE(step(10ms));
    feed(answer_payload("typical"));
    ASSERT_TRUE(step(1000ms));
    ASSERT_EQ(actor_->media.kind(), MediaStateKind::Active);
    (void)sent();
  }
  // Call this only in the Active state: the lookup yields null in other states and is dereferenced
  // here unchecked.
  Active& active() { return *actor_->media.as<Active>(); }
  Actor& the_actor() { return *actor_; }

  // Shared with config_, so that a test can read the recorded calls and reach the handles and
  // stats given to the session. Tests that set the config's launcher to null use the system's
  // sockets, and this recorder then stays untouched.
  std::shared_ptr<RecordingLauncher> launcher_ = std::make_shared<RecordingLauncher>();
  SessionConfig config_;
  FixedBuffer out_{65536};
  decode::UpdateHints hints_;
  // Read from the real clock, because a display request is stamped without a time being passed in
  // and its stamp must be comparable with the injected times.
  const Clock::time_point t0_ = Clock::now();
};

TEST(MediaInitialState, TheHostsFlagsDecide) {
  struct Row {
    const char* name;
    bool configured;
    // An empty value means that the host sent no Apple prefix at all, which differs from a prefix
    // with both bytes zero.
    std::optional<std::pair<std::uint8_t, std::uint8_t>> flags;  // bytes 1 and 3
    std::optional<MediaStateKind> state;                         // none: reason 31
    bool message_9;
  };
  const Row rows[] = {
      {"not configured", false, std::nullopt, MediaStateKind::Disabled, false},
      {"no extension", true, std::nullopt, std::nullopt, false},
      {"only 0x04", true, std::pair{0, 0x04}, std::nullopt, false},
      {"only 0x08", true, std::pair{0, 0x08}, std::nullopt, false},
      {"both", true, std::pair{0, 0x0C}, MediaStateKind::Requested, false},
      {"both with message 9", true, std::pair{0x40, 0x0C}, MediaStateKind::Requested, true},
  };
  for (const auto& row : rows) {
    SessionConfig config;
    config.high_performance = row.configured;
    // The decoder factory is present in every row, so a refusal can only come from the host's
    // flags.
    config.media_decoders = std::make_shared<NoDecoders>();
    std::optional<rfb_protocol::types::AppleServerInitPrefix> apple;
    if (row.flags) {
      apple.emplace();
      apple->opaque[1] = row.flags->first;
      apple->opaque[3] = row.flags->second;
    }
    auto state = initial_state(config, apple);
    if (!row.state) {
      ASSERT_FALSE(state) << row.name;
      EXPECT_EQ(state.error().message, "the host does not offer High Performance");
      EXPECT_EQ(state.error().reason, FailureReason::MediaNotOffered);
      EXPECT_EQ(state.error().kind, SessionErrorKind::Media);
      continue;
    }
    ASSERT_TRUE(state) << row.name;
    EXPECT_EQ(state->kind(), *row.state) << row.name;
    EXPECT_EQ(state->message_9, row.message_9) << row.name;
  }
}

// With records off, the state stays Requested: no port is opened, nothing is written and no
// deadline is set. The step at 20 s is well past the 10 s allowed for an announcement, which shows
// that this wait has not begun.
TEST_F(MediaControlTest, WithoutTheRecordLayerNothingStarts) {
  auto& a = begin();
  ASSERT_TRUE(step(0ms, false));
  feed(kAnnouncement);
  ASSERT_TRUE(step(20s, false));
  EXPECT_EQ(a.media.kind(), MediaStateKind::Requested);
  EXPECT_TRUE(launcher_->calls.empty());
  EXPECT_TRUE(sent().empty());
  EXPECT_NE(a.snapshot().phase, SessionPhase::NegotiatingMedia);
  EXPECT_EQ(next_deadline(a.media), std::nullopt);
}

TEST_F(MediaControlTest, PrefaceAnnouncementOfferAnswerAndTheFullPicture) {
  auto& a = begin(true);
  ASSERT_TRUE(step(0ms));
  // The ports are opened before they are primed, and both happen in the same step that writes the
  // preface.
  EXPECT_EQ(launcher_->calls, (std::vector<std::string>{"open 5900", "prime"}));
  EXPECT_EQ(a.media.kind(), MediaStateKind::AwaitingStart);
  EXPECT_EQ(a.snapshot().phase, SessionPhase::NegotiatingMedia);
  EXPECT_EQ(next_deadline(a.media), t0_ + 10s);
  EXPECT_EQ(sent().size(), 308u + 68u);  // display configuration, then SetEncodings

  feed({0x00});  // no kind: dropped, the deadline stands
  ASSERT_TRUE(step(50ms));
  EXPECT_TRUE(sent().empty());
  feed(kAnnouncement);
  ASSERT_TRUE(step(100ms));
  EXPECT_EQ(sent(), offer_bytes());
  EXPECT_EQ(a.media.kind(), MediaStateKind::AwaitingAnswer);
  // The five seconds for an answer count from the step that sent the offer, so 100 ms gives 5100
  // ms. The 10 s deadline for the announcement no longer applies.
  EXPECT_EQ(next_deadline(a.media), t0_ + 5100ms);

  feed(answer_payload("typical"));
  ASSERT_TRUE(step(300ms));
  ASSERT_EQ(a.media.kind(), MediaStateKind::Active);
  ASSERT_EQ(launcher_->started.size(), 1u);
  EXPECT_EQ(launcher_->started[0].layout, (media::StreamGeometry{3024, 1964, 3024, 1964, 4}));
  EXPECT_EQ(launcher_->started[0].codec, media::VideoCodec::Hevc);
  // The receiver has to listen for the stream identifier that the offer announced, so it is
  // compared with the offer kept in the state.
  EXPECT_EQ(launcher_->started[0].video_ssrc, active().offer.video_ssrc);
  EXPECT_EQ(a.snapshot().phase, SessionPhase::MediaActive);
  EXPECT_TRUE(a.snapshot().media_stats.has_value());
  // Becoming active writes a non-incremental request for the whole 1920 by 1080 desktop, followed
  // by message 9 for the same area. The two are joined before comparing, so the order and the
  // absence of extra bytes are checked too.
  const auto request = rfb_protocol::client::framebuffer_update_request(false, 0, 0, 1920, 1080);
  const auto nine = rfb_protocol::client::apple_message_9(0, 0, 1920, 1080, 1);
  Bytes wanted(request.begin(), request.end());
  wanted.insert(wanted.end(), nine.begin(), nine.end());
  EXPECT_EQ(sent(), wanted);
  EXPECT_EQ(hints_.requests_suspended, 0);
  EXPECT_EQ(hints_.continuous, 2);
}

// Each warm-up answer schedules the same offer again 200 ms later. The first is read at 1000 ms,
// nothing is sent at 1199 ms, the offer goes out at 1200 ms and the new deadline is 6200 ms. The
// fifteenth is read at 15000 ms, and the sixteenth at 16000 ms ends the attempt.
TEST_F(MediaControlTest, FifteenWarmUpsAreResentAndTheSixteenthFails) {
  begin();
  ASSERT_TRUE(step(0ms));
  feed(kAnnouncement);
  ASSERT_TRUE(step(0ms));
  (void)sent();
  auto now = 0ms;
  for (int attempt = 1; attempt <= 15; ++attempt) {
    now += 1000ms;
    feed(answer_payload("warm_up"));
    ASSERT_TRUE(step(now));
    EXPECT_TRUE(sent().empty());
    // The resend time is reported rather than the answer deadline, because it comes first; a
    // caller sleeping until the later one would send the offer too late.
    EXPECT_EQ(next_deadline(actor_->media), t0_ + now + 200ms);
    ASSERT_TRUE(step(now + 199ms));
    EXPECT_TRUE(sent().empty());
    ASSERT_TRUE(step(now + 200ms));
    EXPECT_EQ(sent(), offer_bytes()) << "attempt " << attempt;
    EXPECT_EQ(next_deadline(actor_->media), t0_ + now + 5200ms);
  }
  feed(answer_payload("warm_up"));
  // The sixteenth warm-up fails in the very step that reads it, without another 200 ms wait.
  auto failed = step(now + 1000ms);
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error().message, "the host's High Performance encoder never left warm-up");
  EXPECT_EQ(failed.error().reason, FailureReason::VideoEncoderNotStarted);
  EXPECT_TRUE(launcher_->ports_cancelled());
}

TEST_F(MediaControlTest, AMessageWithoutAnAnswerCancelsThePendingResend) {
  begin();
  ASSERT_TRUE(step(0ms));
  feed(kAnnouncement);
  ASSERT_TRUE(step(0ms));
  feed(answer_payload("warm_up"));
  ASSERT_TRUE(step(1000ms));
  feed(answer_payload("no_video_answer"));
  ASSERT_TRUE(step(1100ms));
  (void)sent();
  // The resend was due at 1200 ms, 200 ms after the warm-up. This step is past that time and still
  // writes nothing, because the message read at 1100 ms removed the resend.
  ASSERT_TRUE(step(1300ms));
  EXPECT_TRUE(sent().empty());
  // The offer sent at 0 ms would have expired at 5000 ms; the warm-up read at 1000 ms moved that
  // to 6000 ms. The message at 1100 ms had no video answer and does not move it again to 6100 ms.
  EXPECT_EQ(next_deadline(actor_->media), t0_ + 6000ms);  // the warm-up's deadline
  ASSERT_TRUE(step(5999ms));
  auto failed = step(6000ms);
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error().reason, FailureReason::MediaRequestTimedOut);
  EXPECT_EQ(actor_->media.kind(), MediaStateKind::Disabled);
  EXPECT_TRUE(launcher_->ports_cancelled());
}

TEST_F(MediaControlTest, APrefaceThatDoesNotFitLetsGoOfBothPortsAtOnce) {
  // Two free ports side by side, released again for the session to take.
  std::uint16_t port = 0;
  {
    asio::io_context io;
    // The system picks the first port, and its neighbour may be in use, so the search is repeated
    // up to 50 times.
    for (int tries = 0; tries < 50 && port == 0; ++tries) {
      asio::ip::udp::socket first(io, asio::ip::udp::endpoint(asio::ip::udp::v4(), 0));
      const auto p = first.local_endpoint().port();
      // The neighbour of 65535 would wrap to 0, which asks the system for an arbitrary port
      // instead.
      if (p == 65535) continue;
      asio::ip::udp::socket second(io);
      second.open(asio::ip::udp::v4());
      std::error_code error;
      second.bind(asio::ip::udp::endpoint(asio::ip::udp::v4(), static_cast<std::uint16_t>(p + 1)), error);
      if (!error) port = p;
    }
  }
  ASSERT_NE(port, 0);
  // Without a launcher in the config the session opens real sockets, which is what this test is
  // about.
  config_.media_launcher = nullptr;
  auto& a = begin(false, port);
  // Sixteen bytes cannot hold the preface, which starts with a 308-byte display configuration. The
  // ports are already open by the time writing fails, so the error path has to release them.
  FixedBuffer small(16);
  auto failed = media_step(a, small, hints_, true, t0_);
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error().kind, SessionErrorKind::InputBackpressure);

  asio::io_context io;
  asio::ip::udp::socket audio(io), video(io);
  // This runs on real time, not on the injected clock. Binding is tried again every 5 ms for up to
  // 200 ms, so the release may finish shortly after media_step has returned.
  const auto until = Clock::now() + 200ms;
  std::error_code audio_error, video_error;
  do {
    // Only a socket that is not bound yet is opened afresh; one that already has its port keeps it
    // while the other is retried.
    if (!audio.is_open() || audio_error) {
      if (audio.is_open()) audio.close();
      audio.open(asio::ip::udp::v4());
      audio_error.clear();
      audio.bind(asio::ip::udp::endpoint(asio::ip::udp::v4(), port), audio_error);
    }
    if (!video.is_open() || video_error) {
      if (video.is_open()) video.close();
      video.open(asio::ip::udp::v4());
      video_error.clear();
      video.bind(asio::ip::udp::endpoint(asio::ip::udp::v4(), static_cast<std::uint16_t>(port + 1)), video_error);
    }
    if (!audio_error && !video_error) break;
    std::this_thread::sleep_for(5ms);
  } while (Clock::now() < until);
  ASSERT_FALSE(audio_error) << audio_error.message();
  ASSERT_FALSE(video_error) << video_error.message();
  // Priming sends to the host's P and P + 1, which are these ports on loopback.
  std::this_thread::sleep_for(300ms);
  // With both ports held by this test, a session still priming would send to these sockets and
  // leave datagrams waiting here.
  EXPECT_EQ(audio.available(), 0u);
  EXPECT_EQ(video.available(), 0u);
}

TEST(MediaNextDeadline, StateByState) {
  const auto t = Clock::now();
  // Declared before the rows so that it outlives the subscriptions that the Active states take
  // from it.
  runtime::Watch<media::MediaStats> stats{media::MediaStats{}};
  // Only the re-offer and the time of the display request vary between the Active rows; the other
  // fields are filler.
  auto active = [&](std::optional<Reoffer> reoffer, std::optional<Clock::time_point> asked) {
    MediaState state;
    state.value = Active{.frames_mark = std::nullopt,
                         .pending_init = std::nullopt,
                         .queued_size = std::nullopt,
                         .reoffer = reoffer,
                         .display_asked_at = asked,
                         .handles = media::MediaHandles{.token = {}, .stats = stats.subscribe()},
                         .offer = {},
                         .restarts_in_a_row = 0};
    return state;
  };
  auto waiting = [&](Clock::time_point deadline, std::optional<Clock::time_point> resend) {
    MediaState state;
    state.value = AwaitingAnswer{.pending_init = std::nullopt,
                                 .deadline = deadline,
                                 .resend_at = resend,
                                 .ports = std::nullopt,
                                 .offer = {},
                                 .warmup_attempts = 0};
    return state;
  };
  MediaState disabled, requested, start;
  requested.value = Requested{};
  start.value = AwaitingStart{.pending_init = std::nullopt, .deadline = t + 10s, .ports = std::nullopt, .offer = {}};
  const Reoffer sent{.sent_at = t, .resend_at = std::nullopt, .warmup_attempts = 0};
  const Reoffer resending{.sent_at = t, .resend_at = t + 200ms, .warmup_attempts = 1};
  // The earliest pending time wins, with one exception: a scheduled resend replaces the five
  // seconds of its re-offer. A display request lapses after two seconds. A time already past is
  // returned unchanged: asked at t - 4s gives t - 2s, although the re-offer runs until t + 5s.
  const std::pair<MediaState, std::optional<Clock::time_point>> rows[] = {
      {std::move(disabled), std::nullopt},
      {std::move(requested), std::nullopt},
      {std::move(start), t + 10s},
      {waiting(t + 5s, std::nullopt), t + 5s},
      {waiting(t + 5s, t + 200ms), t + 200ms},
      {waiting(t + 5s, t + 6s), t + 5s},
      {active(std::nullopt, std::nullopt), std::nullopt},
      {active(sent, std::nullopt), t + 5s},
      {active(resending, std::nullopt), t + 200ms},
      {active(std::nullopt, t), t + 2s},
      {active(sent, t - 4s), t - 2s},
      {active(resending, t), t + 200ms},
  };
  int row = 0;
  for (const auto& [state, wanted] : rows) EXPECT_EQ(next_deadline(state), wanted) << "row " << row++;
}

TEST_F(MediaControlTest, ARestartIsReofferedAndItsAnswerReachesTheReceiver) {
  make_active();
  auto& a = the_actor();
  a.snapshot().display_layout.emplace();
  // This desktop size should turn up as the second pair of the geometry handed over at the end,
  // while the first pair is still 3024 by 1964.
  a.snapshot().display_layout->desktop_width = 2560;
  a.snapshot().display_layout->desktop_height = 1440;

  feed(answer_payload("typical", 2));  // no re-offer out: logged only
  ASSERT_TRUE(step(1500ms));
  EXPECT_FALSE(active().handles.new_group->take());
  feed(answer_payload("warm_up", 2));  // likewise
  ASSERT_TRUE(step(1600ms));
  EXPECT_TRUE(sent().empty());

  // In the Active state an announcement means that the host restarted its display, and it is met
  // with the offer already held in the state. A second one before the answer, at 2100 ms, causes
  // no further offer.
  feed(kAnnouncement);
  ASSERT_TRUE(step(2000ms));
  EXPECT_EQ(sent(), offer_bytes());
  feed(kAnnouncement);  // while the re-offer is out
  ASSERT_TRUE(step(2100ms));
  EXPECT_TRUE(sent().empty());
  feed(answer_payload("warm_up", 2));
  ASSERT_TRUE(step(2500ms));
  EXPECT_EQ(next_deadline(a.media), t0_ + 2700ms);
  // The re-offer of 2000 ms alone would have run out at 7000 ms. The warm-up set a resend for 2700
  // ms, so this very late step sends the offer again instead of failing.
  ASSERT_TRUE(step(8000ms));  // a pending resend holds the restart deadline off
  EXPECT_EQ(sent(), offer_bytes());
  feed(answer_payload("typical", 2));
  ASSERT_TRUE(step(8100ms));
  EXPECT_FALSE(active().reoffer);
  // The running receiver is not started again; the new geometry reaches it through this handle,
  // and only for an answer to a re-offer.
  EXPECT_EQ(active().handles.new_group->take(), (media::StreamGeometry{3024, 1964, 2560, 1440, 4}));
}

TEST_F(MediaControlTest, DisplaySizesWaitForTheRequestInFlight) {
  make_active();
  auto& a = the_actor();
  const auto request = [&](std::uint32_t w, std::uint32_t h) {
    ASSERT_TRUE(commands::request_desktop_size(a, DisplayRequest{w, h, 100}, out_));
  };
  request(2560, 1440);
  EXPECT_EQ(sent().size(), 308u);
  ASSERT_TRUE(active().display_asked_at);
  request(1600, 900);  // queued behind the one in flight
  EXPECT_TRUE(sent().empty());
  const auto asked = *active().display_asked_at - t0_;
  // The request is stamped with the real clock, in finer units than milliseconds. Rounding up
  // keeps the later step from landing just short of the two-second limit: a stamp of 1.3 ms
  // rounded down would give 2001 ms, only 1999.7 ms after the request.
  ASSERT_TRUE(step(std::chrono::ceil<std::chrono::milliseconds>(asked) + 1000ms));
  EXPECT_TRUE(sent().empty());
  // The host never restarted: the request lapses and the queued size goes out.
  ASSERT_TRUE(step(std::chrono::ceil<std::chrono::milliseconds>(asked) + 2000ms));
  EXPECT_EQ(sent().size(), 308u);
  EXPECT_EQ(a.last_sent_display_request, (std::pair<std::uint32_t, std::uint32_t>{1600, 900}));

  // A restart with a request in flight re-offers and clears it; a queued size equal to the
  // display last asked for is dropped once nothing is in flight.
  request(1600, 900);
  EXPECT_TRUE(active().queued_size);
  feed(kAnnouncement);
  ASSERT_TRUE(step(30s));
  // The bytes equal the offer alone, so the queued size is not sent along with it; it waits until
  // the re-offer has been answered.
  EXPECT_EQ(sent(), offer_bytes());
  EXPECT_FALSE(active().display_asked_at);
  feed(answer_payload("typical", 2));
  ASSERT_TRUE(step(31s));
  EXPECT_TRUE(sent().empty());
  EXPECT_FALSE(active().queued_size);

  // Without media the size is only stored.
  stop_media(a.media);
  request(1024, 768);
  EXPECT_TRUE(sent().empty());
  EXPECT_EQ(a.display_request, (DisplayRequest{1024, 768, 100}));
}

// Each stall leads to a re-offer, and an answer alone does not reset the count. After three of
// them the next would end the session, but one presented frame in between makes the fourth stall
// count as the first again.
TEST_F(MediaControlTest, ANewlyPresentedFrameResetsTheStallCount) {
  make_active();
  auto now = 2000ms;
  auto stall_and_answer = [&] {
    // The receiver reports a stall through this flag. The step has to use it up, or the step 100
    // ms later would take it for a second stall and send another offer.
    launcher_->handles->stall->store(true);
    ASSERT_TRUE(step(now));
    EXPECT_EQ(sent(), offer_bytes());
    feed(answer_payload("typical", 2));
    ASSERT_TRUE(step(now + 100ms));
    now += 1000ms;
  };
  for (int i = 0; i < 3; ++i) stall_and_answer();
  EXPECT_EQ(active().restarts_in_a_row, 3u);
  launcher_->stats->send_modify([](media::MediaStats& s) { s.frames_presented = 1; });
  stall_and_answer();
  EXPECT_EQ(active().restarts_in_a_row, 1u);
}

TEST_F(MediaControlTest, KeyframeRequestsAndStopping) {
  make_active();
  auto& a = the_actor();
  Command keyframe = command::RequestKeyframe{};
  clipboard::PendingCommandMessage pending;
  ASSERT_TRUE(commands::dispatch(a, keyframe, out_, pending));
  // A keyframe request reaches the receiver as a flag on the shared handles, and stopping reaches
  // it through the token in the same handles.
  EXPECT_TRUE(launcher_->handles->keyframe_request->load());
  stop_media(a.media);
  EXPECT_EQ(a.media.kind(), MediaStateKind::Disabled);
  EXPECT_TRUE(launcher_->handles->token.is_cancelled());
}

// Reports failure for every request, so that an offer cannot be built.
class FailingRandom final : public secure::RandomSource {
 public:
  bool fill(std::span<std::uint8_t>) override { return false; }
};

// Rows end in the error of one reason; each finds its own way there.
struct ErrorRow {
  const char* name;
  // Returns the result of the step that is expected to fail. The fixture is passed in because each
  // row has to bring it into its own starting state.
  std::function<std::expected<void, SessionError>(MediaControlTest&)> run;
  std::string message;
  FailureReason reason;
  // True in the rows whose message includes a detail found at run time, such as the status or the
  // system's error text; rows with a fixed text have false.
  bool show_message;
};

// Leaves the session waiting for an answer to an offer sent at 0 ms, so its deadline is at 5000
// ms.
std::expected<void, SessionError> until_answer(MediaControlTest& t) {
  t.begin();
  if (auto s = t.step(0ms); !s) return s;
  t.feed(kAnnouncement);
  return t.step(0ms);
}

std::expected<void, SessionError> system_ports(MediaControlTest& t, std::uint16_t port) {
  // This has to come before begin, which builds the actor from the config.
  t.config_.media_launcher = nullptr;
  t.begin(false, port);
  return t.step(0ms);
}

// The list is built anew on each call: when the suite is registered, for its size and the test
// names, and again in each test. The rows therefore hold no state between tests.
std::vector<ErrorRow> error_rows() {
  using T = MediaControlTest;
  return {
      {"32 one at a time",
       [](T& t) {
         t.begin();
         (void)t.step(0ms);
         t.feed(kOneAtATime);
         return t.step(10ms);
       },
       "the host already has a High Performance session and allows one at a time", FailureReason::MediaBusy, false},
      {"33 status",
       [](T& t) {
         (void)until_answer(t);
         // The last two bytes are the status, printed in the order they arrive: 0xAB, 0x01 becomes
         // ab01.
         t.feed({0, 3, 0xAB, 0x01});
         return t.step(10ms);
       },
       "the host refused High Performance (status ab01)", FailureReason::MediaRefused, true},
      {"34 no answer",
       [](T& t) {
         (void)until_answer(t);
         // The deadline itself already counts as too late: 4999 ms still passes and 5000 ms fails.
         if (auto early = t.step(4999ms); !early) return early;
         return t.step(5000ms);
       },
       "the host did not answer the High Performance offer in time", FailureReason::MediaRequestTimedOut, false},
      {"35 no announcement",
       [](T& t) {
         t.begin();
         (void)t.step(0ms);
         if (auto early = t.step(9999ms); !early) return early;
         return t.step(10000ms);
       },
       "the host did not start a High Performance display in time", FailureReason::MediaDisplayTimedOut, false},
      {"36 restart unanswered",
       [](T& t) {
         t.make_active();
         t.feed(kAnnouncement);
         (void)t.step(2000ms);
         // The re-offer went out at 2000 ms, so the restart has until 7000 ms.
         if (auto early = t.step(6999ms); !early) return early;
         return t.step(7000ms);
       },
       "the host did not answer the High Performance restart in time", FailureReason::MediaRestartTimedOut, false},
      {"37 unreadable",
       [](T& t) {
         (void)until_answer(t);
         t.feed(answer_payload("corrupt_zlib"));
         return t.step(10ms);
       },
       "the host's High Performance answer could not be read", FailureReason::MediaAnswerUnreadable, false},
      {"37 unreadable while active",
       [](T& t) {
         t.make_active();
         t.feed(answer_payload("corrupt_zlib", 2));
         return t.step(2000ms);
       },
       "the host's High Performance answer could not be read", FailureReason::MediaAnswerUnreadable, false},
      {"38 after a restart",
       [](T& t) {
         t.make_active();
         t.feed(kAnnouncement);
         (void)t.step(2000ms);
         (void)t.sent();
         auto now = 2000ms;
         for (int attempt = 1; attempt <= 15; ++attempt) {
           now += 1000ms;
           t.feed(answer_payload("warm_up", 2));
           if (auto s = t.step(now); !s) return s;
           if (auto s = t.step(now + 200ms); !s) return s;
           // Both steps of the round lie behind this check, so equality means that exactly one
           // offer went out for the warm-up.
           if (t.sent() != t.offer_bytes()) ADD_FAILURE() << "no resend after warm-up " << attempt;
         }
         t.feed(answer_payload("warm_up", 2));
         return t.step(now + 1000ms);
       },
       "the host's High Performance encoder never left warm-up after a restart", FailureReason::VideoEncoderNotStarted,
       false},
      {"39 stream ended",
       [](T& t) {
         t.make_active();
         // Closed stats tell the session that the receiver is gone. This is noticed before waiting
         // messages are read, so the announcement must not produce an offer.
         t.launcher_->stats->close();
         t.feed(kAnnouncement);
         auto result = t.step(2000ms);
         if (!t.sent().empty()) ADD_FAILURE() << "the announcement was read";
         return result;
       },
       "the High Performance stream ended", FailureReason::MediaStreamEnded, false},
      {"40 no recovery",
       [](T& t) {
         t.make_active();
         auto now = 2000ms;
         for (int stall = 1; stall <= 3; ++stall) {
           t.launcher_->handles->stall->store(true);
           if (auto s = t.step(now); !s) return s;
           if (t.sent() != t.offer_bytes()) ADD_FAILURE() << "stall " << stall << " sent no re-offer";
           t.feed(answer_payload("typical", 2));
           if (auto s = t.step(now + 100ms); !s) return s;
           now += 1000ms;
         }
         // Stalls at 2000, 3000 and 4000 ms were each answered but no frame was presented, so this
         // fourth one at 5000 ms finds the limit of three used up.
         t.launcher_->handles->stall->store(true);
         return t.step(now);
       },
       "the High Performance stream did not recover after 3 restarts in a row", FailureReason::MediaNotRecovered(3),
       false},
      {"41 port overflow", [](T& t) { return system_ports(t, 65535); },
       "the High Performance media ports are unavailable: media port overflow", FailureReason::MediaPortsUnavailable,
       true},
      {"41 port in use",
       [](T& t) {
         asio::io_context io;
         // Holds the port until the step has returned, so that the session's own bind to the same
         // number fails.
         asio::ip::udp::socket taken(io, asio::ip::udp::endpoint(asio::ip::udp::v4(), 0));
         return system_ports(t, taken.local_endpoint().port());
       },
       "the High Performance media ports are unavailable: Address already in use", FailureReason::MediaPortsUnavailable,
       true},
      {"42 ports lost",
       [](T& t) {
         (void)until_answer(t);
         auto& ports = t.the_actor().media.as<AwaitingAnswer>()->ports;
         // Cancelled before the handle is dropped, since the check shared by all rows expects
         // opened ports to be cancelled and nothing could reach the token afterwards.
         ports->token.cancel();
         ports.reset();
         t.feed(answer_payload("typical"));
         return t.step(10ms);
       },
       "the High Performance media ports were lost", FailureReason::MediaPortsLost, false},
      {"43 no randomness",
       [](T& t) {
         t.begin();
         secure::set_random_source(std::make_shared<FailingRandom>());
         auto result = t.step(0ms);
         // The source is global, so it is put back before the result is looked at; otherwise later
         // tests would fail for lack of randomness.
         secure::set_random_source(nullptr);
         return result;
       },
       "the High Performance offer could not be built: protocol error: media offer: media decoder: csprng unavailable",
       FailureReason::MediaRequestNotPrepared, true},
      {"44 receiver",
       [](T& t) {
         t.launcher_->start_error = SessionError(SessionErrorKind::Media, "no sockets today");
         (void)until_answer(t);
         t.feed(answer_payload("typical"));
         return t.step(10ms);
       },
       "the High Performance decoder could not start: no sockets today", FailureReason::VideoDecoderFailed, true},
      {"45 no factory",
       [](T& t) {
         // Removed from the actor's own config after the initial state was made, because the first
         // step is what looks for the factory.
         t.begin().config.media_decoders = nullptr;
         return t.step(0ms);
       },
       "no High Performance decoder on this system", FailureReason::NoVideoDecoder, false},
      {"46 no address",
       [](T& t) {
         t.begin().peer.reset();
         return t.step(0ms);
       },
       "the host's address is unknown", FailureReason::HostAddressUnknown, false},
  };
}

// The parameter is an index into error_rows.
class MediaErrorTest : public MediaControlTest, public ::testing::WithParamInterface<std::size_t> {};

TEST_P(MediaErrorTest, EveryReasonWithItsMessageAndFlag) {
  // A copy, because the list it comes from is a temporary that is gone after this line.
  const auto row = error_rows()[GetParam()];
  auto result = row.run(*this);
  ASSERT_FALSE(result) << row.name;
  EXPECT_EQ(result.error().message, row.message) << row.name;
  EXPECT_EQ(result.error().reason, row.reason) << row.name;
  EXPECT_EQ(result.error().show_message, row.show_message) << row.name;
  EXPECT_EQ(result.error().kind, SessionErrorKind::Media) << row.name;
  // Whatever held ports or a receiver let go of them.
  if (launcher_->opened) {
    EXPECT_TRUE(launcher_->ports_cancelled()) << row.name;
  }
}

INSTANTIATE_TEST_SUITE_P(Reasons, MediaErrorTest, ::testing::Range<std::size_t>(0, error_rows().size()),
                         [](const auto& info) {
                           std::string name = error_rows()[info.param].name;
                           // Test names may hold only letters, digits and underscores, so "32 one
                           // at a time" becomes "32_one_at_a_time". Row names must still differ
                           // after this replacement.
                           for (auto& c : name)
                             if (!std::isalnum(static_cast<unsigned char>(c))) c = '_';
                           return name;
                         });

}  // namespace media_control_test
}  // namespace vnc_engine::session::media_control

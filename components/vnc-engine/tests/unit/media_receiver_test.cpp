// The receiver on loopback: packets protected by libsrtp2 as a host would send them reach a
// test decoder; damaged, foreign and oversized datagrams are counted or ignored.
#include "media_test_support.hpp"
#include "runtime/runtime.hpp"
#include "vnc_engine/media/media_receiver.hpp"

#include <srtp2/srtp.h>

#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <map>
#include <thread>

namespace media_receiver_test {

using namespace std::chrono_literals;
using Bytes = std::vector<std::uint8_t>;
using vnc_engine::media::MediaStats;

constexpr std::uint32_t kVideoSsrc = 1000;
constexpr std::uint32_t kAudioSsrc = 77;

secure::SecretBytes blob(std::uint8_t seed) {
  secure::SecretBytes out(46);
  for (std::size_t i = 0; i < out.size(); ++i) out[i] = static_cast<std::uint8_t>(seed + i * 7);
  return out;
}

// libsrtp2 on the host's side of one leg.
class HostSrtp {
 public:
  explicit HostSrtp(const secure::SecretBytes& key) : key_(key.span().begin(), key.span().end()) {
    srtp_init();
    srtp_policy_t policy;
    std::memset(&policy, 0, sizeof policy);
    srtp_crypto_policy_set_aes_cm_256_hmac_sha1_80(&policy.rtp);
    srtp_crypto_policy_set_aes_cm_256_hmac_sha1_80(&policy.rtcp);
    policy.ssrc.type = ssrc_any_outbound;
    policy.key = key_.data();
    policy.allow_repeat_tx = 1;
    EXPECT_EQ(srtp_create(&session_, &policy), srtp_err_status_ok);
  }
  ~HostSrtp() { srtp_dealloc(session_); }

  Bytes rtp(std::uint8_t type, std::uint32_t ssrc, std::uint16_t sequence, std::uint32_t timestamp, bool marker,
            const Bytes& payload) {
    Bytes packet{0x80, static_cast<std::uint8_t>(type | (marker ? 0x80 : 0)), static_cast<std::uint8_t>(sequence >> 8),
                 static_cast<std::uint8_t>(sequence)};
    for (int shift = 24; shift >= 0; shift -= 8) packet.push_back(static_cast<std::uint8_t>(timestamp >> shift));
    for (int shift = 24; shift >= 0; shift -= 8) packet.push_back(static_cast<std::uint8_t>(ssrc >> shift));
    packet.insert(packet.end(), payload.begin(), payload.end());
    int length = static_cast<int>(packet.size());
    packet.resize(packet.size() + SRTP_MAX_TRAILER_LEN);
    EXPECT_EQ(srtp_protect(session_, packet.data(), &length), srtp_err_status_ok);
    packet.resize(static_cast<std::size_t>(length));
    return packet;
  }
  // The client's SRTCP, opened under this leg's key; none when it does not authenticate.
  std::optional<Bytes> open_rtcp(Bytes packet) {
    int length = static_cast<int>(packet.size());
    if (srtp_unprotect_rtcp(session_, packet.data(), &length) != srtp_err_status_ok) return std::nullopt;
    packet.resize(static_cast<std::size_t>(length));
    return packet;
  }

 private:
  Bytes key_;
  srtp_t session_ = nullptr;
};

// What the host's socket holds now, one datagram each.
std::vector<Bytes> datagrams_at(asio::ip::udp::socket& socket) {
  std::vector<Bytes> out;
  socket.non_blocking(true);
  for (;;) {
    Bytes buffer(2048);
    std::error_code error;
    const auto n = socket.receive(asio::buffer(buffer), 0, error);
    if (error) return out;
    buffer.resize(n);
    out.push_back(std::move(buffer));
  }
}

struct Submitted {
  std::vector<Bytes> nal_units;
  std::optional<std::uint16_t> donl;
  bool idr;
};

// Records what it is given and reports every unit with a decoding order number as presented.
class RecordingVideo final : public media_native::VideoDecoder {
 public:
  explicit RecordingVideo(std::shared_ptr<std::vector<Submitted>> log) : log_(std::move(log)) {}
  apple_media::MediaResult<void> configure(const media_native::ParameterSets&) override { return {}; }
  void set_placement(const media_native::TileLayout&) override {}
  apple_media::MediaResult<void> submit(const media_native::VideoAccessUnit& unit) override {
    Submitted s{{}, unit.donl, unit.idr};
    for (auto nal : unit.nal_units) s.nal_units.emplace_back(nal.begin(), nal.end());
    log_->push_back(std::move(s));
    if (unit.donl) pending_.push_back({*unit.donl, unit.tile});
    return {};
  }
  std::optional<media_native::MediaError> take_error() override { return std::nullopt; }
  void drain_feedback(std::vector<media_native::DecodeFeedback>& out) override {
    out.insert(out.end(), pending_.begin(), pending_.end());
    pending_.clear();
  }

 private:
  std::shared_ptr<std::vector<Submitted>> log_;
  std::vector<media_native::DecodeFeedback> pending_;
};

class RecordingAudio final : public media_native::AudioDecoder {
 public:
  explicit RecordingAudio(std::shared_ptr<std::vector<Bytes>> log) : log_(std::move(log)) {}
  apple_media::MediaResult<void> decode(std::span<const std::uint8_t> unit) override {
    log_->emplace_back(unit.begin(), unit.end());
    return {};
  }

 private:
  std::shared_ptr<std::vector<Bytes>> log_;
};

class RecordingFactory final : public vnc_engine::media::MediaDecoderFactory {
 public:
  VideoResult video_decoder_with(const vnc_engine::media::StreamGeometry&, vnc_engine::media::VideoCodec) override {
    return std::make_unique<RecordingVideo>(video);
  }
  std::unique_ptr<media_native::AudioDecoder> audio_decoder() override { return std::make_unique<RecordingAudio>(audio); }
  std::shared_ptr<std::vector<Submitted>> video = std::make_shared<std::vector<Submitted>>();
  std::shared_ptr<std::vector<Bytes>> audio = std::make_shared<std::vector<Bytes>>();
};

// HEVC single-NAL payload: the NAL header, the DONL, the rest.
Bytes hevc_single(std::uint8_t type, std::uint16_t donl, Bytes body) {
  Bytes out{static_cast<std::uint8_t>(type << 1), 1, static_cast<std::uint8_t>(donl >> 8), static_cast<std::uint8_t>(donl)};
  out.insert(out.end(), body.begin(), body.end());
  return out;
}
Bytes nal_of(std::uint8_t type, const Bytes& body) {
  Bytes out{static_cast<std::uint8_t>(type << 1), 1};
  out.insert(out.end(), body.begin(), body.end());
  return out;
}

class MediaReceiverLoopback : public ::testing::Test {
 protected:
  MediaReceiverLoopback() {
    auto started = runtime::Runtime::start({.worker_threads = 1, .thread_name = "media-test", .blocking_threads = 1});
    runtime_ = std::move(*started);
    // The host's two ports side by side on 127.0.0.1; the receiver's on any free ports.
    for (int tries = 0; tries < 50 && !host_video_.is_open(); ++tries) {
      host_audio_ = asio::ip::udp::socket(io_, asio::ip::udp::endpoint(asio::ip::make_address("127.0.0.1"), 0));
      const auto p = host_audio_.local_endpoint().port();
      if (p == 65535) continue;
      std::error_code error;
      asio::ip::udp::socket video(io_);
      video.open(asio::ip::udp::v4());
      video.bind(asio::ip::udp::endpoint(asio::ip::make_address("127.0.0.1"), static_cast<std::uint16_t>(p + 1)), error);
      if (!error) host_video_ = std::move(video);
    }
    EXPECT_TRUE(host_video_.is_open());
    const auto loopback = asio::ip::make_address("127.0.0.1");
    auto audio = vnc_engine::media::bind_udp(runtime_->executor(), loopback, 0);
    auto video = vnc_engine::media::bind_udp(runtime_->executor(), loopback, 0);
    ports_ = vnc_engine::media::MediaPorts{.host = {loopback, host_audio_.local_endpoint().port()},
                                           .audio = std::make_shared<vnc_engine::media::UdpSocket>(std::move(*audio)),
                                           .video = std::make_shared<vnc_engine::media::UdpSocket>(std::move(*video)),
                                           .token = runtime::CancellationToken()};
    offer_.video_ssrc = 5;
    offer_.audio_ssrc = 6;
    offer_.video_receive_key = blob(1);
    offer_.video_send_key = blob(2);
    offer_.audio_receive_key = blob(3);
    offer_.audio_send_key = blob(4);
  }
  ~MediaReceiverLoopback() override {
    ports_.token.cancel();
    runtime_->shutdown(5s);
  }

  void start() {
    auto handles = vnc_engine::media::MediaReceiver::start(
        {.ports = ports_, .layout = {1920, 1080, 1920, 1080, 1}, .keys = offer_, .factory = factory_,
         .audio = factory_->audio_decoder(), .codec = vnc_engine::media::VideoCodec::Hevc,
         .executor = runtime_->executor(), .limits = {}});
    ASSERT_TRUE(handles);
    handles_.emplace(std::move(*handles));
  }
  // The receiver's state without its task, driven on an injected clock.
  std::pair<std::shared_ptr<vnc_engine::media::MediaReceiverState>, vnc_engine::media::MediaHandles> state_of(
      vnc_engine::media::VideoCodec codec, std::uint32_t tiles) {
    vnc_engine::media::ReceiverStart start{.ports = ports_, .layout = {1920, 1080, 1920, 1080, tiles}, .keys = offer_,
                                           .factory = factory_, .audio = nullptr, .codec = codec,
                                           .executor = runtime_->executor(), .limits = {}};
    auto made = vnc_engine::media::MediaReceiverState::make(start);
    EXPECT_TRUE(made);
    return std::move(*made);
  }
  void to_video(const Bytes& datagram, asio::ip::udp::socket& from) {
    from.send_to(asio::buffer(datagram), ports_.video->local_endpoint());
  }
  void to_audio(const Bytes& datagram) { host_audio_.send_to(asio::buffer(datagram), ports_.audio->local_endpoint()); }
  MediaStats wait_for(const std::function<bool(const MediaStats&)>& done) {
    const auto until = std::chrono::steady_clock::now() + 5s;
    MediaStats stats = handles_->stats.borrow();
    while (!done(stats) && std::chrono::steady_clock::now() < until) {
      std::this_thread::sleep_for(5ms);
      stats = handles_->stats.borrow();
    }
    return stats;
  }

  asio::io_context io_;
  asio::ip::udp::socket host_audio_{io_};
  asio::ip::udp::socket host_video_{io_};
  std::unique_ptr<runtime::Runtime> runtime_;
  vnc_engine::media::MediaPorts ports_;
  apple_media::offer::MediaOffer offer_;
  std::shared_ptr<RecordingFactory> factory_ = std::make_shared<RecordingFactory>();
  std::optional<vnc_engine::media::MediaHandles> handles_;
};

TEST_F(MediaReceiverLoopback, UnitsReachTheDecoderAndDamageIsCounted) {
  start();
  HostSrtp video(offer_.video_receive_key);
  const Bytes vps = nal_of(32, {0x0C, 0x01}), sps = nal_of(33, {0x01, 0x60}), pps = nal_of(34, {0xC0}),
              idr = nal_of(19, {0xAF, 0x01, 0x02}), trail = nal_of(1, {0xD0, 0x03});
  // Garbage first: priming goes on until a packet authenticates.
  to_video(Bytes(40, 0x80), host_video_);
  std::this_thread::sleep_for(50ms);
  EXPECT_FALSE(ports_.stop_priming->load());

  std::uint16_t sequence = 100;
  std::uint16_t donl = 0;
  for (const auto& nal : {vps, sps, pps, idr}) {
    const Bytes body(nal.begin() + 2, nal.end());
    to_video(video.rtp(100, kVideoSsrc, sequence++, 0, false, hevc_single(nal[0] >> 1, donl++, body)),
             host_video_);
  }
  // The unit's marker packet, then a second unit.
  to_video(video.rtp(100, kVideoSsrc, sequence++, 0, true, hevc_single(19, donl++, {0xAF, 0x09})), host_video_);
  to_video(video.rtp(100, kVideoSsrc, sequence++, 3000, true, hevc_single(1, donl++, {0xD0, 0x03})), host_video_);
  auto stats = wait_for([](const MediaStats& s) { return s.frames_presented >= 2; });
  EXPECT_EQ(stats.video_packets, 6u);
  EXPECT_EQ(stats.video_auth_failures, 0u);
  EXPECT_EQ(stats.access_units_decoded, 2u);
  EXPECT_EQ(stats.frames_presented, 2u);
  EXPECT_EQ(stats.configure_calls, 1u);
  EXPECT_EQ(stats.incomplete_access_units, 0u);
  EXPECT_TRUE(ports_.stop_priming->load());
  ASSERT_GE(factory_->video->size(), 2u);
  EXPECT_EQ((*factory_->video)[0].nal_units.size(), 5u);
  EXPECT_TRUE((*factory_->video)[0].idr);
  EXPECT_EQ((*factory_->video)[1].nal_units, std::vector<Bytes>{trail});

  // A replay, a datagram cut short by the socket, one from 127.0.0.2 and a foreign payload type.
  const Bytes again = video.rtp(100, kVideoSsrc, sequence, 6000, true, hevc_single(1, donl, {0xD0, 0x04}));
  to_video(again, host_video_);
  to_video(again, host_video_);
  to_video(video.rtp(100, kVideoSsrc, static_cast<std::uint16_t>(sequence + 1), 9000, true, Bytes(10000, 0x11)),
           host_video_);
  asio::ip::udp::socket stranger(io_, asio::ip::udp::endpoint(asio::ip::make_address("127.0.0.2"), 0));
  to_video(video.rtp(100, kVideoSsrc, static_cast<std::uint16_t>(sequence + 2), 12000, true, hevc_single(1, 9, {0xD0})),
           stranger);
  to_video(video.rtp(96, kVideoSsrc, static_cast<std::uint16_t>(sequence + 3), 15000, true, hevc_single(1, 9, {0xD0})),
           host_video_);
  stats = wait_for([](const MediaStats& s) { return s.video_auth_failures >= 2; });
  std::this_thread::sleep_for(100ms);
  stats = handles_->stats.borrow();
  EXPECT_EQ(stats.video_packets, 7u);        // the replayed packet once; nothing from the stranger
  EXPECT_EQ(stats.video_auth_failures, 2u);  // the replay and the truncated datagram
  EXPECT_EQ(stats.frames_presented, 3u);
  EXPECT_GE(stats.ltr_acks, 3u);  // one per presented frame, at the host's video port

  // Everything the client sent on the video leg opens under its send key, as the host reads it;
  // among it one LTR acknowledgement per presented unit, by the unit's first decoding order number.
  HostSrtp reader(offer_.video_send_key);
  std::vector<std::uint16_t> acked;
  for (const auto& datagram : datagrams_at(host_video_)) {
    auto opened = reader.open_rtcp(datagram);
    ASSERT_TRUE(opened) << datagram.size() << " bytes";
    for (std::uint16_t don : {0, 5, 6})
      if (*opened == vnc_engine::media::build_ltr_ack(offer_.video_ssrc, don)) acked.push_back(don);
  }
  EXPECT_EQ(acked, (std::vector<std::uint16_t>{0, 5, 6}));
}

TEST_F(MediaReceiverLoopback, AudioInOrderAndALatePacketDropped) {
  start();
  HostSrtp audio(offer_.audio_receive_key);
  to_audio(audio.rtp(101, kAudioSsrc, 10, 480, false, {0xAA, 0x01}));
  to_audio(audio.rtp(101, kAudioSsrc, 9, 0, false, {0xAA, 0x00}));
  to_audio(audio.rtp(101, kAudioSsrc, 11, 960, false, {0xAA, 0x02}));
  to_audio(audio.rtp(100, kAudioSsrc, 12, 960, false, {0xAA, 0x03}));  // a video type on the audio leg
  const auto stats = wait_for([](const MediaStats& s) { return s.audio_packets + s.audio_late_drops >= 3; });
  EXPECT_EQ(stats.audio_packets, 2u);
  EXPECT_EQ(stats.audio_late_drops, 1u);
  std::this_thread::sleep_for(50ms);
  EXPECT_EQ(*factory_->audio, (std::vector<Bytes>{{0xAA, 0x01}, {0xAA, 0x02}}));
}

TEST_F(MediaReceiverLoopback, CancellingEndsTheTaskAndClosesTheStatistics) {
  start();
  ports_.token.cancel();
  const auto until = std::chrono::steady_clock::now() + 5s;
  while (!handles_->stats.is_closed() && std::chrono::steady_clock::now() < until) std::this_thread::sleep_for(5ms);
  EXPECT_TRUE(handles_->stats.is_closed());
}

// The state on an injected clock, without the task: the watchdog and a new group.
TEST_F(MediaReceiverLoopback, ASilentStreamIsDeadAtTenSecondsAndANewGroupIsAdopted) {
  auto [state, handles] = state_of(vnc_engine::media::VideoCodec::Hevc, 1);
  state->tick_long(0);
  state->tick_long(9500);
  EXPECT_FALSE(handles.stall->load());
  EXPECT_FALSE(handles.stats.borrow().stall);
  state->tick_long(10000);
  EXPECT_TRUE(handles.stall->exchange(false));
  EXPECT_EQ(handles.stats.borrow().stall, vnc_engine::media::MediaStall::Dead);

  handles.new_group->put({2560, 1440, 2560, 1440, 2});
  state->tick_short(10020);
  const auto stats = handles.stats.borrow();
  EXPECT_EQ(stats.backing_width, 2560u);
  EXPECT_EQ(stats.backing_height, 1440u);
  EXPECT_EQ(stats.tile_count, 2u);
  EXPECT_FALSE(handles.new_group->take());
  EXPECT_EQ(state->keyframe_requests().size(), 0u);
}

TEST_F(MediaReceiverLoopback, TilesAreTheFirstRunOfConsecutiveSsrcs) {
  auto made = state_of(vnc_engine::media::VideoCodec::Hevc, 2);
  auto& state = *made.first;
  HostSrtp host(offer_.video_receive_key);
  std::map<std::uint32_t, std::uint16_t> sequences;
  std::uint32_t timestamp = 0;
  auto packets = [&](std::uint32_t ssrc, int count, std::uint64_t now) {
    for (int i = 0; i < count; ++i) {
      auto& sequence = sequences[ssrc];
      auto datagram = host.rtp(100, ssrc, sequence, timestamp += 3000, true, hevc_single(1, sequence, {0xD0, 0x01}));
      ++sequence;
      state.on_video_datagram(datagram, false, now);
    }
  };
  packets(1000, 4, 0);
  packets(1001, 9, 0);
  EXPECT_TRUE(state.tile_ssrcs().empty());
  EXPECT_EQ(state.tile_of(1000), 0);
  EXPECT_EQ(state.tile_of(1001), 1);

  packets(5000, 5, 0);
  packets(1000, 1, 0);
  EXPECT_EQ(state.tile_ssrcs(), (std::vector<std::uint32_t>{1000, 1001}));
  const auto unmapped = state.stats().unmapped_access_units;
  packets(5000, 2, 100);
  EXPECT_EQ(state.stats().unmapped_access_units, unmapped + 2);

  // Two seconds without a decoded unit, and a fresh run: the old set is retired.
  packets(2000, 5, 2500);
  packets(2001, 5, 2500);
  EXPECT_EQ(state.tile_ssrcs(), (std::vector<std::uint32_t>{2000, 2001}));
  EXPECT_EQ(state.retired_ssrcs(), (std::vector<std::uint32_t>{1000, 1001}));
  // Both tiles were asked for a keyframe; tile 1's unit, which made the run, is presented already.
  ASSERT_EQ(state.keyframe_requests().size(), 1u);
  EXPECT_EQ(state.keyframe_requests()[0].tile, 0);
}

// The "RCTL" reports on 20 ms ticks of an injected clock, as the host opens them: none before a
// packet is accepted, then at least 50 ms apart, each from the last packet's timestamp and
// arrival, the packet count and the delay estimate; a new group stops them until the next packet.
TEST_F(MediaReceiverLoopback, ReceiverControlReportsFollowTheAcceptedPackets) {
  auto [state, handles] = state_of(vnc_engine::media::VideoCodec::Hevc, 1);
  HostSrtp host(offer_.video_receive_key);
  const std::uint32_t base = 0x00ABCD00;
  std::uint16_t sequence = 7;
  auto packet = [&](std::uint32_t timestamp, std::uint64_t now) {
    auto datagram = host.rtp(100, kVideoSsrc, sequence, timestamp, true, hevc_single(1, sequence, {0xD0, 0x01}));
    ++sequence;
    state->on_video_datagram(datagram, false, now);
  };
  const std::map<std::uint64_t, std::function<void()>> arrivals = {
      {10, [&] { packet(base, 10); }}, {115, [&] { packet(base + 2400, 115); }}, {270, [&] { packet(base + 4800, 270); }}};
  std::vector<std::uint64_t> ticks;
  for (std::uint64_t now = 0; now <= 300; now += 20) {
    for (const auto& [at, arrive] : arrivals)
      if (at > now - std::min<std::uint64_t>(now, 20) && at <= now && !(now == 0 && at > 0)) arrive();
    if (now == 200) handles.new_group->put({1920, 1080, 1920, 1080, 1});
    state->tick_short(now);
  }

  HostSrtp reader(offer_.video_send_key);
  std::vector<Bytes> reports;
  for (const auto& datagram : datagrams_at(host_video_)) {
    auto opened = reader.open_rtcp(datagram);
    ASSERT_TRUE(opened);
    if (opened->size() == 32 && std::memcmp(opened->data() + 8, "RCTL", 4) == 0) reports.push_back(*opened);
  }
  using vnc_engine::media::RctlFields;
  // 115 ms: 5 ms later than the 100 ms its timestamp gives, so fast 0.5 and slow 0.0005.
  const std::vector<Bytes> expected = {
      build_rctl(offer_.video_ssrc, RctlFields{.last_rtp_timestamp = base, .since_last_packet_ms = 10, .now_ms = 20,
                                               .video_packet_counter = 1}),
      build_rctl(offer_.video_ssrc, RctlFields{.last_rtp_timestamp = base, .since_last_packet_ms = 70, .now_ms = 80,
                                               .video_packet_counter = 1}),
      build_rctl(offer_.video_ssrc, RctlFields{.last_rtp_timestamp = base + 2400, .since_last_packet_ms = 25, .now_ms = 140,
                                               .fast_delay_ms = 0.5, .slow_delay_ms = 0.0005, .video_packet_counter = 2}),
      // The new group at 200 ms; the next packet at 270 ms is the first of its count.
      build_rctl(offer_.video_ssrc, RctlFields{.last_rtp_timestamp = base + 4800, .since_last_packet_ms = 10, .now_ms = 280,
                                               .video_packet_counter = 1}),
  };
  EXPECT_EQ(reports, expected);
  EXPECT_EQ(reports[2][26] << 8 | reports[2][27], 4);  // round(0.4995 / 1000 × 8192)
  EXPECT_EQ(state->stats().rctl_reports, 4u);
}

// With RFB_MEDIA_STATS each other payload type is logged once; with RFB_MEDIA_H264 too, H.264
// packets that come while HEVC is expected are opened and traced, at most 160 of them.
TEST_F(MediaReceiverLoopback, ForeignPayloadTypesAreTracedOnlyWhenAsked) {
  auto capture = std::make_shared<vnc_test::media::LogCapture>();
  logging::add_sink(capture);
  logging::set_filter(logging::Filter::parse("vnc_engine::media=debug"));
  HostSrtp host(offer_.video_receive_key);
  {
    auto [state, handles] = state_of(vnc_engine::media::VideoCodec::Hevc, 1);
    for (std::uint16_t sequence = 0; sequence < 2; ++sequence) {
      auto datagram = host.rtp(96, kVideoSsrc, sequence, 0, true, {1, 2});
      state->on_video_datagram(datagram, false, 0);
    }
  }
  EXPECT_EQ(capture->take(), std::vector<std::string>{});

  vnc_test::media::ScopedEnv stats("RFB_MEDIA_STATS", "");
  vnc_test::media::ScopedEnv h264("RFB_MEDIA_H264", "1");
  auto [state, handles] = state_of(vnc_engine::media::VideoCodec::Hevc, 1);
  Bytes long_payload(200);
  for (std::size_t i = 0; i < long_payload.size(); ++i) long_payload[i] = static_cast<std::uint8_t>(i);
  auto send = [&](Bytes datagram) { state->on_video_datagram(datagram, false, 0); };
  send(host.rtp(96, kVideoSsrc, 100, 0, true, {1, 2}));
  send(host.rtp(96, kVideoSsrc, 101, 0, true, {1, 2}));
  send(host.rtp(123, 0xABC, 102, 90000, true, {0x65, 0x00, 0x01, 0xFF}));
  send(host.rtp(123, 0xABC, 103, 93000, false, long_payload));
  Bytes forged = host.rtp(123, 0xABC, 104, 96000, true, {0x65});
  forged.back() ^= 1;
  send(forged);
  for (std::uint16_t sequence = 105; sequence < 300; ++sequence) send(host.rtp(123, 0xABC, sequence, 0, true, {0x41}));

  const auto lines = capture->take();
  logging::remove_sink(capture);
  logging::set_filter(logging::Filter());
  ASSERT_GE(lines.size(), 5u);
  EXPECT_EQ(lines[0], "video socket: RTP payload type 96 ignored");
  EXPECT_EQ(lines[1], "video socket: RTP payload type 123 ignored");
  EXPECT_EQ(lines[2], "h264 pt123: ssrc=0x00000abc seq=102 ts=90000 marker=true len=4 head=650001ff");
  EXPECT_EQ(lines[3], "h264 pt123: ssrc=0x00000abc seq=103 ts=93000 marker=false len=200 head=000102030405060708090a0b0c0d0e0f1011121314151617");
  EXPECT_EQ(lines[4], "h264 pt123: video-key unprotect failed: AuthenticationFailed");
  EXPECT_EQ(lines.size(), 2u + 160u);
  EXPECT_EQ(state->stats().video_packets, 0u);
  EXPECT_EQ(state->stats().video_auth_failures, 0u);
}

// The watchdog's parameter-set figures of an H.264 stream: one entry per SSRC whose config
// packet was read; H.264 has no VPS.
TEST_F(MediaReceiverLoopback, H264ParameterSetsAreCountedBySsrc) {
  auto [state, handles] = state_of(vnc_engine::media::VideoCodec::H264, 2);
  state->tick_long(0);
  EXPECT_TRUE(handles.stats.borrow().have_vps);
  EXPECT_FALSE(handles.stats.borrow().have_sps);
  HostSrtp host(offer_.video_receive_key);
  // A config packet: its type 18 header, then an "avc1" sample entry with one SPS and one PPS.
  const auto box = [](const char* type, Bytes content) {
    const auto size = content.size() + 8;
    Bytes out{0, 0, static_cast<std::uint8_t>(size >> 8), static_cast<std::uint8_t>(size), static_cast<std::uint8_t>(type[0]),
              static_cast<std::uint8_t>(type[1]), static_cast<std::uint8_t>(type[2]), static_cast<std::uint8_t>(type[3])};
    out.insert(out.end(), content.begin(), content.end());
    return out;
  };
  Bytes entry(78, 0);
  const Bytes avcc = box("avcC", {1, 0x64, 0, 0x28, 0xFF, 0xE1, 0, 3, 0x67, 1, 2, 1, 0, 2, 0x68, 9});
  entry.insert(entry.end(), avcc.begin(), avcc.end());
  Bytes config{18, 0, 0, 0};
  const Bytes avc1 = box("avc1", entry);
  config.insert(config.end(), avc1.begin(), avc1.end());
  for (std::uint32_t ssrc : {kVideoSsrc, kVideoSsrc + 1}) {
    auto datagram = host.rtp(123, ssrc, 1, 0, false, config);
    state->on_video_datagram(datagram, false, 10);
  }
  state->tick_long(500);
  const auto stats = handles.stats.borrow();
  EXPECT_TRUE(stats.have_vps);
  EXPECT_TRUE(stats.have_sps);
  EXPECT_EQ(stats.pps_count, 2u);
}

}  // namespace media_receiver_test

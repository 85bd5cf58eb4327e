// The receiver on loopback against the scripted media sender: ffmpeg's streams, packetised and
// protected as the host does it, go through the receiver into a decoder on plain libavcodec whose
// frames must equal ffmpeg's framemd5 of the same streams; the sender's damage table shows what
// each kind of loss or disorder costs, and that the picture is exact again after the next IDR.
#include "aac_eld_units.hpp"
#include "logging/log.hpp"
#include "media_sender.hpp"
#include "runtime/runtime.hpp"
#include "test_decoders.hpp"
#include "vnc_engine/media/media_receiver.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <map>
#include <ostream>
#include <thread>
#include <utility>

namespace vnc_media_receiver_test {

using namespace std::chrono_literals;
using media_sender::Bytes;
using media_sender::Damage;
using media_sender::Fault;
using media_sender::Packets;
using vnc_engine::media::MediaStats;
using vnc_media_test::Band;
using vnc_media_test::band_of;
using vnc_media_test::DecodeLog;
using vnc_media_test::Factory;

secure::SecretBytes blob(std::uint8_t seed) {
  const auto key = media_sender::test_key(seed);
  secure::SecretBytes out(key.size());
  std::copy(key.begin(), key.end(), out.span().begin());
  return out;
}
// The offer's side of what the sender's test keys hold.
apple_media::offer::MediaOffer test_offer() {
  apple_media::offer::MediaOffer offer;
  offer.video_ssrc = media_sender::test_client_video_ssrc;
  offer.audio_ssrc = media_sender::test_client_audio_ssrc;
  offer.video_receive_key = blob(1);
  offer.video_send_key = blob(2);
  offer.audio_receive_key = blob(3);
  offer.audio_send_key = blob(4);
  return offer;
}

struct Stream {
  const char* name;
  media_sender::Codec codec;
  std::vector<const char*> bands;
};

const Stream kH264 = {"H.264 4:2:0", media_sender::Codec::H264, {"h264_420.h264"}};
const Stream kHevc = {"HEVC 4:2:0", media_sender::Codec::Hevc, {"hevc_420.hevc"}};
const Stream kH264Bands = {"H.264 4:4:4 in 2 bands", media_sender::Codec::H264, {"h264_444_0.h264", "h264_444_1.h264"}};
const Stream kHevcBands = {"HEVC 4:4:4 in 4 bands", media_sender::Codec::Hevc,
                           {"hevc_444_0.hevc", "hevc_444_1.hevc", "hevc_444_2.hevc", "hevc_444_3.hevc"}};

struct Row {
  const char* name;
  const Stream* stream;
  std::vector<Damage> damage;
  std::uint64_t incomplete = 0;     // incomplete_access_units
  std::uint64_t auth_failures = 0;  // video_auth_failures
  bool picture_lost = false;        // frames differ until a keyframe request brings the next IDR
};

void PrintTo(const Row& row, std::ostream* out) { *out << row.stream->name << ": " << row.name; }

// Unit 5 of the band: a P picture of many packets, well before the IDR at 30.
Damage at_unit_5(Packets packets, Fault fault, std::size_t by = 0, std::size_t band = 0) {
  return {.unit = 5, .band = band, .packets = packets, .fault = fault, .by = by};
}

std::vector<Row> rows() {
  std::vector<Row> out;
  for (const Stream* stream : {&kH264, &kHevc}) {
    out.push_back({"clean", stream, {}});
    out.push_back({"a packet lost inside a fragment", stream, {at_unit_5(Packets::InsideFragment, Fault::Lose)}, 1, 0, true});
    out.push_back({"a lost unit", stream, {at_unit_5(Packets::All, Fault::Lose)}, 0, 0, true});
    out.push_back({"a lost marker packet", stream, {at_unit_5(Packets::Marker, Fault::Lose)}, 1, 0, true});
    out.push_back({"reordered within a unit", stream, {at_unit_5(Packets::First, Fault::Delay, 2)}});
    // The unit's marker packet comes after the next unit's first packet.
    out.push_back({"reordered across units", stream, {at_unit_5(Packets::Marker, Fault::Delay, 1)}});
    out.push_back({"a duplicate", stream, {at_unit_5(Packets::InsideFragment, Fault::Duplicate)}, 0, 1});
    out.push_back({"a replay 100 packets later", stream, {at_unit_5(Packets::First, Fault::Replay, 100)}, 0, 1});
  }
  out.push_back({"clean", &kH264Bands, {}});
  out.push_back({"clean", &kHevcBands, {}});
  out.push_back({"a packet lost inside a fragment of band 1", &kH264Bands,
                 {at_unit_5(Packets::InsideFragment, Fault::Lose, 0, 1)}, 1, 0, true});
  out.push_back({"a packet lost inside a fragment of band 2", &kHevcBands,
                 {at_unit_5(Packets::InsideFragment, Fault::Lose, 0, 2)}, 1, 0, true});
  return out;
}

class SenderFixture : public ::testing::Test {
 protected:
  SenderFixture() {
    runtime_ = std::move(*runtime::Runtime::start({.worker_threads = 1, .thread_name = "media-test", .blocking_threads = 1}));
    offer_ = test_offer();
    const auto loopback = asio::ip::make_address("127.0.0.1");
    auto audio = vnc_engine::media::bind_udp(runtime_->executor(), loopback, 0);
    auto video = vnc_engine::media::bind_udp(runtime_->executor(), loopback, 0);
    ports_ = vnc_engine::media::MediaPorts{.host = {},
                                           .audio = std::make_shared<vnc_engine::media::UdpSocket>(std::move(*audio)),
                                           .video = std::make_shared<vnc_engine::media::UdpSocket>(std::move(*video)),
                                           .token = runtime::CancellationToken()};
    sender_.emplace(media_sender::Config{.client_audio_port = ports_.audio->local_endpoint().port(),
                                         .client_video_port = ports_.video->local_endpoint().port(),
                                         .client_video_ssrc = offer_.video_ssrc,
                                         .client_audio_ssrc = offer_.audio_ssrc,
                                         .keys = media_sender::test_keys()});
    ports_.host = {loopback, sender_->audio_port()};
  }
  ~SenderFixture() override {
    ports_.token.cancel();
    runtime_->shutdown(5s);
  }

  void start(const Stream& stream) {
    auto factory = std::make_shared<Factory>(log_);
    const auto tiles = static_cast<std::uint32_t>(stream.bands.size());
    auto handles = vnc_engine::media::MediaReceiver::start(
        {.ports = ports_, .layout = {1920, 1080, 1920, 1080, tiles}, .keys = offer_, .factory = factory,
         .audio = factory->audio_decoder(),
         .codec = stream.codec == media_sender::Codec::H264 ? vnc_engine::media::VideoCodec::H264
                                                            : vnc_engine::media::VideoCodec::Hevc,
         .executor = runtime_->executor(), .limits = {}});
    ASSERT_TRUE(handles);
    handles_.emplace(std::move(*handles));
    // The receiver's socket buffer is no larger than the machine allows: the sender waits for
    // the receiver to take what it sent before it sends more.
    sender_->set_pace([this](std::uint64_t video, std::uint64_t) {
      wait_for([&](const MediaStats& s) { return s.video_packets + s.video_auth_failures >= video; });
    });
  }

  MediaStats wait_for(const std::function<bool(const MediaStats&)>& done, std::chrono::seconds bound = 30s) {
    const auto until = std::chrono::steady_clock::now() + bound;
    MediaStats stats = handles_->stats.borrow();
    while (!done(stats) && std::chrono::steady_clock::now() < until) {
      std::this_thread::sleep_for(2ms);
      stats = handles_->stats.borrow();
    }
    return stats;
  }

  std::unique_ptr<runtime::Runtime> runtime_;
  apple_media::offer::MediaOffer offer_;
  vnc_engine::media::MediaPorts ports_;
  std::optional<media_sender::MediaSender> sender_;
  std::shared_ptr<DecodeLog> log_ = std::make_shared<DecodeLog>();
  std::optional<vnc_engine::media::MediaHandles> handles_;
};

class ReceiverAgainstSender : public SenderFixture, public ::testing::WithParamInterface<Row> {};

TEST_P(ReceiverAgainstSender, FramesEqualTheSourceAndDamageCostsWhatItShould) {
  const Row& row = GetParam();
  std::vector<Band> bands;
  media_sender::Video video;
  video.codec = row.stream->codec;
  for (const char* name : row.stream->bands) {
    bands.push_back(band_of(name, row.stream->codec));
    ASSERT_EQ(bands.back().units.size(), 60u) << name << ": run the vnc_media_streams fixture";
    ASSERT_EQ(bands.back().md5.size(), 60u) << name;
    video.bands.push_back(bands.back().units);
  }
  std::vector<std::uint8_t> config;
  const auto audio = media_test::encode_sine(200, &config);
  EXPECT_EQ(config, (std::vector<std::uint8_t>{0xF8, 0xE6, 0x50, 0x00}));
  start(*row.stream);

  sender_->play(video, audio, row.damage);
  const auto delivered = sender_->units_delivered();
  const auto stats = wait_for([&](const MediaStats& s) {
    return s.access_units_decoded + s.incomplete_access_units + s.unmapped_access_units >= delivered &&
           s.audio_packets >= audio.size();
  });
  EXPECT_TRUE(sender_->collect(
      [&](const auto& f) {
        std::lock_guard lock(log_->mutex);
        return f.ltr_acks.size() >= log_->frames.size();
      },
      30));
  std::lock_guard lock(log_->mutex);
  const auto& feedback = sender_->feedback();
  for (const auto& text : feedback.violations) ADD_FAILURE() << "sender: " << text;

  EXPECT_EQ(stats.incomplete_access_units, row.incomplete);
  EXPECT_EQ(stats.video_auth_failures, row.auth_failures);
  EXPECT_EQ(stats.unmapped_access_units, 0u);
  EXPECT_EQ(stats.decode_failures, 0u);
  EXPECT_EQ(stats.access_units_decoded, log_->submitted.size());

  // Every unit the decoder got is whole: exactly the NAL units that went out for it.
  std::map<std::uint16_t, const media_sender::SentUnit*> by_don;
  for (const auto& unit : sender_->sent()) by_don[unit.don] = &unit;
  for (const auto& submitted : log_->submitted) {
    ASSERT_TRUE(submitted.donl);
    const auto* sent = by_don.at(*submitted.donl);
    EXPECT_EQ(submitted.tile, sent->band);
    EXPECT_TRUE(submitted.nal_units == sent->expected) << "band " << sent->band << " unit " << sent->source;
  }
  // Each frame of a unit the damage did not reach equals ffmpeg's; each is acknowledged once.
  std::size_t exact = 0, exact_after_damage = 0;
  for (const auto& frame : log_->frames) {
    const auto* sent = by_don.at(frame.donl);
    if (sent->damaged) continue;
    EXPECT_EQ(frame.md5, bands[sent->band].md5[sent->source]) << "band " << sent->band << " frame " << sent->source;
    ++exact;
    if (!row.damage.empty() && sent->idr && sent->source > row.damage[0].unit && sent->band == row.damage[0].band)
      ++exact_after_damage;
  }
  auto acked = feedback.ltr_acks;
  std::vector<std::uint16_t> presented;
  for (const auto& frame : log_->frames) presented.push_back(frame.donl);
  std::sort(acked.begin(), acked.end());
  std::sort(presented.begin(), presented.end());
  EXPECT_EQ(acked, presented);
  EXPECT_TRUE(log_->audio == audio) << log_->audio.size() << " audio units of " << audio.size();

  if (row.picture_lost) {
    EXPECT_GE(feedback.jumps, 1u) << "no keyframe request reached the sender after the damage";
    EXPECT_GE(exact_after_damage, 1u) << "no exact IDR after the damage";
  } else {
    // Nothing lost: every unit that went out was decoded, each frame exact.
    EXPECT_EQ(log_->frames.size(), sender_->sent().size());
    EXPECT_EQ(exact, sender_->sent().size());
    if (row.stream->bands.size() == 1) {
      EXPECT_EQ(feedback.jumps, 0u);
    }
  }
  EXPECT_GE(feedback.receiver_reports, 1u);

  // The watchdog's parameter-set figures: H.264 counts the bands whose config packet was read.
  const std::uint32_t sets = row.stream->codec == media_sender::Codec::H264 ? static_cast<std::uint32_t>(bands.size()) : 1;
  const auto figures = wait_for([&](const MediaStats& s) { return s.have_sps && s.pps_count == sets; }, 5s);
  EXPECT_TRUE(figures.have_vps);
  EXPECT_TRUE(figures.have_sps);
  EXPECT_EQ(figures.pps_count, sets);
}

INSTANTIATE_TEST_SUITE_P(Rows, ReceiverAgainstSender, ::testing::ValuesIn(rows()),
                         [](const ::testing::TestParamInfo<Row>& info) {
                           std::string name = std::to_string(info.index) + "_" + info.param.stream->name + "_" + info.param.name;
                           for (auto& c : name)
                             if (!std::isalnum(static_cast<unsigned char>(c))) c = '_';
                           return name;
                         });

// The client's reports over a longer run: its receiver reports echo our sender reports, its own
// sender report comes every tenth report interval, and its receiver control reports keep coming,
// each in the layouts the host reads.
TEST_F(SenderFixture, ReportsEchoTheSendersReports) {
  media_sender::Video video;
  video.codec = media_sender::Codec::H264;
  video.bands = {band_of("h264_420.h264", media_sender::Codec::H264).units};
  start(kH264);
  sender_->play(video, media_test::encode_sine(200), {});
  EXPECT_TRUE(sender_->collect(
      [](const auto& f) { return f.sender_reports >= 1 && f.echoed_reports >= 2 && f.rctl >= 10; }, 30));
  const auto& feedback = sender_->feedback();
  for (const auto& text : feedback.violations) ADD_FAILURE() << "sender: " << text;
  EXPECT_GE(feedback.audio_receiver_reports, 1u);
  EXPECT_GE(feedback.audio_echoed_reports, 1u);
}

// Counts the receiver's lines with one message.
class MessageCount final : public logging::Sink {
 public:
  explicit MessageCount(std::string message) : message_(std::move(message)) {}
  void write(const logging::Record& record) override {
    if (record.message == message_) ++count;
  }
  std::atomic<int> count{0};

 private:
  std::string message_;
};

// The watchdog in real time. The stream over and the host's reports going on, the receiver sees
// a still screen: one DEBUG line, no stall. Once the reports stop too, the stream is dead 10 s
// after the last of them, the stall flag raised then and again 5 s later.
TEST_F(SenderFixture, AStillScreenIsQuietAndASilentHostIsDead) {
  auto quiet = std::make_shared<MessageCount>("media video quiet: no packets while the host's reports continue (a still screen)");
  logging::add_sink(quiet);
  logging::set_filter(logging::Filter::parse("info,vnc_engine::media=debug"));
  media_sender::Video video;
  video.codec = media_sender::Codec::H264;
  auto units = band_of("h264_420.h264", media_sender::Codec::H264).units;
  units.resize(10);
  video.bands = {units};
  start(kH264);
  sender_->play(video, {}, {});

  const auto until = std::chrono::steady_clock::now() + 60s;
  MediaStats stats;
  do {
    sender_->send_reports();
    stats = wait_for([](const MediaStats& s) { return s.video_packet_age_ms >= 5500; }, 1s);
  } while (stats.video_packet_age_ms < 5500 && std::chrono::steady_clock::now() < until);
  EXPECT_GE(stats.video_packet_age_ms, 5500u);
  EXPECT_LT(stats.video_report_age_ms, 10000u);
  EXPECT_FALSE(stats.stall);
  EXPECT_FALSE(handles_->stall->load());
  EXPECT_EQ(quiet->count.load(), 1);

  stats = wait_for([](const MediaStats& s) { return s.stall == vnc_engine::media::MediaStall::Dead; }, 30s);
  EXPECT_EQ(stats.stall, vnc_engine::media::MediaStall::Dead);
  EXPECT_GE(stats.video_report_age_ms, 10000u);
  EXPECT_TRUE(handles_->stall->exchange(false));
  const auto again = std::chrono::steady_clock::now() + 30s;
  while (!handles_->stall->load() && std::chrono::steady_clock::now() < again) std::this_thread::sleep_for(10ms);
  EXPECT_TRUE(handles_->stall->load());
  logging::set_filter(logging::Filter());
  logging::remove_sink(quiet);
}

// The client's side of run_namespaces.sh, where the host is another network stack: the ports
// are the host's P and P + 1, bound and primed as a session does it, and the host learns them
// from the priming. Skipped when run on its own.
TEST(AcrossNamespaces, ThePortsArePAndPPlusOneAndTheStreamArrivesWhole) {
  const char* host = std::getenv("VNC_MEDIA_HOST");
  if (!host) GTEST_SKIP() << "run by run_namespaces.sh, with the host in a network namespace of its own";
  auto runtime = std::move(*runtime::Runtime::start({.worker_threads = 1, .thread_name = "media-test", .blocking_threads = 1}));
  const auto offer = test_offer();
  const auto launcher = vnc_engine::media::system_launcher();
  auto ports = launcher->open_ports(runtime->executor(), {asio::ip::make_address(host), 5900}, runtime::CancellationToken());
  ASSERT_TRUE(ports) << ports.error().message;
  EXPECT_EQ(ports->audio->local_endpoint().port(), 5900);
  EXPECT_EQ(ports->video->local_endpoint().port(), 5901);
  launcher->prime(runtime->executor(), *ports);

  auto log = std::make_shared<DecodeLog>();
  auto factory = std::make_shared<Factory>(log);
  auto handles = vnc_engine::media::MediaReceiver::start(
      {.ports = *ports, .layout = {1920, 1080, 1920, 1080, 1}, .keys = offer, .factory = factory,
       .audio = factory->audio_decoder(), .codec = vnc_engine::media::VideoCodec::H264,
       .executor = runtime->executor(), .limits = {}});
  ASSERT_TRUE(handles);
  const auto band = band_of("h264_420.h264", media_sender::Codec::H264);
  const auto audio = media_test::encode_sine(200);
  const auto until = std::chrono::steady_clock::now() + 90s;
  auto arrived = [&] {
    std::lock_guard lock(log->mutex);
    return log->frames.size() >= band.md5.size() && log->audio.size() >= audio.size();
  };
  while (!arrived() && std::chrono::steady_clock::now() < until) std::this_thread::sleep_for(10ms);

  EXPECT_TRUE(ports->stop_priming->load());
  EXPECT_GE(ports->pinhole_sends->load(), 2u);
  std::lock_guard lock(log->mutex);
  ASSERT_EQ(log->frames.size(), band.md5.size());
  for (std::size_t i = 0; i < log->frames.size(); ++i) {
    EXPECT_EQ(log->frames[i].donl, i);  // the band's units are numbered from 0
    EXPECT_EQ(log->frames[i].md5, band.md5[i]) << "frame " << i;
  }
  EXPECT_TRUE(log->audio == audio) << log->audio.size() << " audio units";
  ports->token.cancel();
  runtime->shutdown(5s);
}

}  // namespace vnc_media_receiver_test

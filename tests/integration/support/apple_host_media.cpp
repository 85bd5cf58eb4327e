// The scripted Apple host's High Performance play. After the sign-in and the rekey it announces
// a stream, reads the client's keys, SSRCs and codecs out of its offer, answers a warm-up and then
// a 1920 x 1080 picture in one tile, and plays AAC-ELD and the stream of the codec the offer
// asks for (HEVC 4:4:4 when it offers HEVC, else H.264 4:2:0) with the media sender. Then, in the
// restarts play, each step printed as it is reached:
//  - it restarts (an announcement, the stored offer again, an answer) and plays on new SSRCs; in
//    the program's play (a HOLD_FILE named) that play is a steady one with sound, then a lost
//    packet, and the IDR that the client's keyframe request brings must be shown;
//  - it stalls: packets that carry no picture until the client re-offers; after the answer the
//    pictures come again on new SSRCs;
//  - it stalls three more times, answering each re-offer but sending no picture, and waits for
//    the client to leave at the fourth stall without a fourth re-offer.
// In the display play it holds the first play's last picture until the client's display
// configuration asks for a size it has a stream of, restarts at that size, plays that stream and
// holds its last picture until HOLD_FILE appears.
// A unit the client does not show, an offer other than the stored one or a report that breaks
// its layout fails the play.
#include "apple_host_media.hpp"

#include "aac_eld_units.hpp"
#include "apple_host_steps.hpp"
#include "apple_media/offer.hpp"
#include "apple_media/plist.hpp"
#include "apple_media/proto.hpp"
#include "media_host_steps.hpp"
#include "media_sender.hpp"

#include <sys/socket.h>
#include <zlib.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <filesystem>
#include <functional>
#include <iostream>
#include <optional>
#include <thread>

namespace apple_host {
namespace {

using namespace vnc_test;
using namespace std::chrono_literals;

constexpr std::uint16_t kWidth = 1920;
constexpr std::uint16_t kHeight = 1080;
constexpr std::size_t kKeyBlob = 46;

void note(const std::string& line) { std::cout << line << std::endl; }

// Field `field` of the stream offer inside a negotiator plist: a stream's description.
std::optional<Bytes> offered_description(std::span<const std::uint8_t> plist, std::uint32_t field) {
  const apple_media::MediaLimits limits;
  const auto top = apple_media::plist::parse(plist, limits);
  if (!top || !top->dictionary()) return std::nullopt;
  for (const auto& entry : *top->dictionary()) {
    if (entry.key != "avcMediaStreamNegotiatorMediaBlob" || !entry.value.bytes()) continue;
    const auto offer = apple_media::offer::inflate_blob(*entry.value.bytes(), limits.max_inflated_bytes);
    if (!offer) return std::nullopt;
    apple_media::proto::FieldReader fields(*offer);
    for (auto f = fields.next(); f && *f; f = fields.next())
      if ((*f)->number == field && (*f)->bytes()) return Bytes((*f)->bytes()->begin(), (*f)->bytes()->end());
  }
  return std::nullopt;
}

struct Description {
  std::optional<std::uint32_t> ssrc;  // field 1
  bool hevc = false;                  // a codec entry (field 3) of kind 14 (its field 4)
};

Description read_description(std::span<const std::uint8_t> bytes) {
  Description out;
  apple_media::proto::FieldReader fields(bytes);
  for (auto f = fields.next(); f && *f; f = fields.next()) {
    if ((*f)->number == 1 && (*f)->varint()) out.ssrc = static_cast<std::uint32_t>(*(*f)->varint());
    if ((*f)->number != 3 || !(*f)->bytes()) continue;
    apple_media::proto::FieldReader entry(*(*f)->bytes());
    for (auto e = entry.next(); e && *e; e = entry.next()) {
      const auto* kind = (*e)->varint();
      if ((*e)->number == 4 && kind && *kind == 14) out.hevc = true;
    }
  }
  return out;
}

struct Offered {
  std::uint32_t video_ssrc = 0;
  std::uint32_t audio_ssrc = 0;
  media_sender::Codec codec = media_sender::Codec::H264;
  media_sender::Keys keys;
};

// The offer's layout: the audio keys at 36 and 82, its plist at 128; the video keys after it,
// then the video plist.
std::optional<Offered> read_offer(const Bytes& offer) {
  if (offer.size() < 220) return std::nullopt;
  const std::size_t a = std::size_t{offer[10]} << 8 | offer[11], v = std::size_t{offer[12]} << 8 | offer[13];
  if (offer.size() != 220 + a + v) return std::nullopt;
  const auto blob = [&](std::size_t at) {
    return Bytes(offer.begin() + static_cast<std::ptrdiff_t>(at), offer.begin() + static_cast<std::ptrdiff_t>(at + kKeyBlob));
  };
  const std::span<const std::uint8_t> bytes(offer);
  const auto audio = offered_description(bytes.subspan(128, a), 3);
  const auto video = offered_description(bytes.subspan(220 + a, v), 5);
  if (!audio || !video) return std::nullopt;
  const auto audio_read = read_description(*audio), video_read = read_description(*video);
  if (!audio_read.ssrc || !video_read.ssrc) return std::nullopt;
  return Offered{.video_ssrc = *video_read.ssrc,
                 .audio_ssrc = *audio_read.ssrc,
                 .codec = video_read.hevc ? media_sender::Codec::Hevc : media_sender::Codec::H264,
                 .keys = {.video_to_client = blob(174 + a),
                          .video_from_client = blob(128 + a),
                          .audio_to_client = blob(82),
                          .audio_from_client = blob(36)}};
}

// The stream of `codec` in the folder `streams`: 1920 x 1080, or the one of `size`.
std::string stream_path(const std::string& streams, media_sender::Codec codec,
                        std::optional<std::pair<std::uint32_t, std::uint32_t>> size = std::nullopt) {
  const std::string name = codec == media_sender::Codec::Hevc ? "hevc_444" : "h264_420";
  const std::string at = size ? "_" + std::to_string(size->first) + "x" + std::to_string(size->second) : "";
  return streams + "/" + name + at + (codec == media_sender::Codec::Hevc ? ".hevc" : ".h264");
}

// A media-init answer (kind 2) whose video answer gives the picture size and tiles; 0 x 0 is a
// warm-up answer.
Bytes answer(std::uint32_t width, std::uint32_t height, std::uint32_t tiles) {
  Bytes video, message;
  apple_media::proto::put_varint_field(4, width, video);
  apple_media::proto::put_varint_field(5, height, video);
  apple_media::proto::put_varint_field(6, tiles, video);
  apple_media::proto::put_bytes_field(5, video, message);
  uLongf size = compressBound(static_cast<uLong>(message.size()));
  Bytes deflated(size);
  if (compress2(deflated.data(), &size, message.data(), static_cast<uLong>(message.size()), 6) != Z_OK) return {};
  deflated.resize(size);
  const apple_media::plist::Entry entries[] = {
      {"avcMediaStreamNegotiatorMediaBlob", {deflated}},
      {"avcMediaStreamNegotiatorMode", {std::uint64_t{7}}},
  };
  const auto plist = apple_media::plist::write_dictionary(entries);
  if (!plist) return {};
  return cat({{0, 2, 0, 0, 0, 2, 0, 0}, *plist});
}

// A unit of one filler NAL unit in `codec`: packets that carry no picture.
media_sender::Unit filler_unit(media_sender::Codec codec) {
  if (codec == media_sender::Codec::Hevc) return {{38 << 1, 1, 0xFF, 0xFF, 0xFF, 0x80}};
  return {{12, 0xFF, 0xFF, 0xFF, 0x80}};
}

// Filler on `ssrc`, a unit every 100 ms on a thread of its own, until stopped: an encoder that
// has stalled while its packets go on.
class Filler {
 public:
  Filler(media_sender::MediaSender& sender, media_sender::Codec codec, std::uint32_t ssrc) : sender_(sender) {
    thread_ = std::thread([this, codec, ssrc] {
      media_sender::Video video{.codec = codec, .bands = {std::vector(6000, filler_unit(codec))}, .first_ssrc = ssrc};
      auto next = std::chrono::steady_clock::now();
      sender_.set_pace({});
      sender_.set_round_hook([&] {
        next += 100ms;
        std::this_thread::sleep_until(next);
        return !stop_.load();
      });
      try {
        sender_.play(video, {}, {});
      } catch (const std::exception& e) {
        error_ = e.what();
      }
      sender_.set_round_hook({});
    });
  }
  ~Filler() { stop(); }
  Filler(const Filler&) = delete;
  Filler& operator=(const Filler&) = delete;

  // Empty, or what went wrong.
  std::string stop() {
    stop_ = true;
    if (thread_.joinable()) thread_.join();
    return error_;
  }

 private:
  media_sender::MediaSender& sender_;
  std::atomic<bool> stop_{false};
  std::string error_;
  std::thread thread_;
};

// Plays `units` on `ssrc` (with `audio`), sending on only while the client has shown all but the
// last two of its units, or, where `own_rate` says so, a picture every 1/30 s as a host sends
// them, whatever the client shows (its sound then comes at its own pace); true once the client
// has shown every unit. The wait comes between units: a unit held half sent while the client
// decodes (HEVC 4:4:4 in software, seen) is given up as incomplete after the receiver's 200 ms.
bool play_pictures(media_sender::MediaSender& sender, media_sender::Codec codec, const std::vector<media_sender::Unit>& units,
                   std::uint32_t ssrc, const std::vector<Bytes>& audio, bool own_rate = false) {
  const std::size_t acked = sender.feedback().ltr_acks.size(), sent = sender.sent().size();
  const auto shown = [&](std::size_t behind) {
    return [&, behind](const media_sender::Feedback& f) { return f.ltr_acks.size() - acked + behind >= sender.sent().size() - sent; };
  };
  auto next = std::chrono::steady_clock::now();
  if (!own_rate)
    sender.set_round_hook([&] {
      (void)sender.collect(shown(2), 20);
      return true;
    });
  else
    sender.set_round_hook([&] {
      next += std::chrono::microseconds(1'000'000 / 30);
      std::this_thread::sleep_until(next);
      return true;
    });
  sender.play({.codec = codec, .bands = {units}, .first_ssrc = ssrc}, audio, {});
  sender.set_pace({});
  sender.set_round_hook({});
  const bool all = sender.collect(shown(0), 30);
  note("shown " + std::to_string(sender.feedback().ltr_acks.size() - acked) + " of " +
       std::to_string(sender.sent().size() - sent) + " units from SSRC " + std::to_string(ssrc));
  return all;
}

// The restarted stream looped at 30 pictures a second: kSteadyUnits with sound, then one packet
// lost inside a fragment of a P picture. The steady part is printed with the wall-clock times it
// covers, for the test to set beside the client's statistics; the client's keyframe request
// brings the next IDR, which it must show.
std::string play_steady_then_lose(media_sender::MediaSender& sender, media_sender::Codec codec,
                                  const std::vector<media_sender::Unit>& stream, std::uint32_t ssrc) {
  constexpr std::size_t kSteadyUnits = 180, kLostUnit = 190, kUnits = 240;
  std::vector<media_sender::Unit> units;
  while (units.size() < kUnits) units.push_back(stream[units.size() % stream.size()]);
  const auto audio = media_test::encode_sine(static_cast<int>(kSteadyUnits * 10 / 3));
  const std::size_t first = sender.sent().size(), acked = sender.feedback().ltr_acks.size();
  const auto wall = [] {
    return std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::system_clock::now().time_since_epoch()).count();
  };
  const std::uint64_t video_before = sender.video_bytes_sent(), audio_before = sender.audio_bytes_sent();
  const auto started = wall();
  auto next = std::chrono::steady_clock::now();
  std::size_t rounds = 0;
  sender.set_round_hook([&] {
    next += std::chrono::microseconds(1'000'000 / 30);
    std::this_thread::sleep_until(next);
    if (++rounds == kSteadyUnits)
      note("steady play from " + std::to_string(started) + " to " + std::to_string(wall()) + " ns: " +
           std::to_string(kSteadyUnits) + " pictures, video " + std::to_string(sender.video_bytes_sent() - video_before) +
           " bytes, audio " + std::to_string(sender.audio_bytes_sent() - audio_before) + " bytes");
    return true;
  });
  sender.play({.codec = codec, .bands = {units}, .first_ssrc = ssrc}, audio,
              {{.unit = kLostUnit, .packets = media_sender::Packets::InsideFragment, .fault = media_sender::Fault::Lose}});
  sender.set_round_hook({});
  const auto& sent = sender.sent();
  const auto keyframe = std::find_if(sent.begin() + static_cast<std::ptrdiff_t>(first), sent.end(),
                                     [](const media_sender::SentUnit& u) { return u.idr && u.source > kLostUnit; });
  if (keyframe == sent.end()) return "no IDR went out after the lost packet";
  const std::uint16_t don = keyframe->don;
  const std::size_t source = keyframe->source;
  const auto shown = [don, acked](const media_sender::Feedback& f) {
    return std::find(f.ltr_acks.begin() + static_cast<std::ptrdiff_t>(acked), f.ltr_acks.end(), don) != f.ltr_acks.end();
  };
  if (!sender.collect(shown, 30)) return "the client did not show the IDR after the lost packet";
  note("shown the IDR of unit " + std::to_string(source) + " after the packet lost in unit " + std::to_string(kLostUnit) +
       "; " + std::to_string(sender.feedback().keyframe_requests.size()) + " keyframe requests so far");
  return "";
}

// Answers a re-offer with the picture and waits until the client has taken the new group: its
// receiver reports then name no tile until the new SSRCs have come. Pictures sent before that
// could be dropped with the old group's buffers.
bool answer_restart(media_sender::MediaSender& sender, const std::function<void(const Bytes&)>& announce, const Bytes& picture) {
  const std::size_t before = sender.feedback().reports_without_blocks;
  announce(picture);
  return sender.collect([&](const media_sender::Feedback& f) { return f.reports_without_blocks > before; }, 20);
}

// Until `done` holds, `seconds` at most, with a sender report every half second, so that the
// client sees a still screen, not a dead stream.
bool hold_while(media_sender::MediaSender& sender, const std::function<bool()>& done, int seconds) {
  auto report = std::chrono::steady_clock::now();
  return sender.collect(
      [&](const media_sender::Feedback&) {
        if (std::chrono::steady_clock::now() >= report) {
          sender.send_reports();
          report += 500ms;
        }
        return done();
      },
      seconds);
}

bool hold_until(media_sender::MediaSender& sender, const std::string& hold) {
  return hold_while(sender, [&] { return std::filesystem::exists(hold); }, 60);
}

// A negotiated session: what both plays go on with.
struct Negotiated {
  asio::ip::tcp::socket& socket;
  media::ClientStream& client;
  const std::function<void(const Bytes&)>& write;     // a server message, sealed
  const std::function<void(const Bytes&)>& announce;  // a media-init payload
  const Bytes& offer;
  media_sender::MediaSender& sender;
  media_sender::Codec codec;
};

std::string report_violations(const media_sender::MediaSender& sender) {
  for (const auto& text : sender.feedback().violations) note("violation: " + text);
  return sender.feedback().violations.empty() ? "" : "the client's reports broke their layouts";
}

std::string play_restarts(Negotiated& s, const std::vector<media_sender::Unit>& units, const Bytes& picture,
                          const std::string& hold) {
  auto& sender = s.sender;
  const std::vector<media_sender::Unit> first_group(units.begin(), units.begin() + 30);
  if (!play_pictures(sender, s.codec, units, 1000, media_test::encode_sine(200), !hold.empty()))
    return "the client did not show every unit";
  if (!hold.empty()) {
    note("holding the last picture");
    if (!hold_until(sender, hold)) return "no " + hold + " within a minute";
    note("released");
  }

  s.announce(media::kAnnouncement);
  if (s.client.offer(s.socket) != s.offer) return "the restart was not answered with the stored offer";
  if (!answer_restart(sender, s.announce, picture)) return "the client did not take the restarted stream";
  if (hold.empty()) {
    if (!play_pictures(sender, s.codec, first_group, 2000, {})) return "the client did not show the restarted stream";
  } else if (auto wrong = play_steady_then_lose(sender, s.codec, units, 2000); !wrong.empty()) {
    return wrong;
  }
  note("restart adopted");

  {
    Filler filler(sender, s.codec, 3000);
    const auto again = s.client.offer(s.socket);
    if (auto wrong = filler.stop(); !wrong.empty()) return wrong;
    if (again != s.offer) return "the stall was not re-offered with the stored offer";
  }
  if (!answer_restart(sender, s.announce, picture)) return "the client did not take the stream after the stall";
  note("stall re-offered");
  if (!play_pictures(sender, s.codec, first_group, 4000, {})) return "the client did not show the stream after the stall";
  note("recovered after the stall");

  for (std::uint32_t stall = 1; stall <= 3; ++stall) {
    Filler filler(sender, s.codec, 5000 + stall);
    const auto again = s.client.offer(s.socket);
    if (auto wrong = filler.stop(); !wrong.empty()) return wrong;
    if (again != s.offer) return "stall " + std::to_string(stall) + " was not re-offered with the stored offer";
    s.announce(picture);
    note("stall " + std::to_string(stall) + " re-offered; answered without a picture");
  }
  {
    Filler filler(sender, s.codec, 5004);
    try {
      if (s.client.offer(s.socket)) return "a fourth re-offer";
    } catch (const std::exception&) {
      // the client left
    }
    if (auto wrong = filler.stop(); !wrong.empty()) return wrong;
  }
  note("the client left at the fourth stall");
  return report_violations(sender);
}

// The client's display configurations, read on a thread of their own while the held picture's
// reports go on, until one asks for a size that `streams` has a stream of (90 s at most).
std::optional<std::pair<std::uint32_t, std::uint32_t>> await_display(Negotiated& s, const std::string& streams) {
  std::optional<std::pair<std::uint32_t, std::uint32_t>> asked;
  std::atomic<bool> ended{false};
  std::thread reader([&] {
    try {
      while (auto mode = s.client.display_mode(s.socket)) {
        note("display configuration " + std::to_string(mode->first) + "x" + std::to_string(mode->second));
        if (std::filesystem::exists(stream_path(streams, s.codec, *mode))) {
          asked = mode;
          break;
        }
      }
    } catch (const std::exception& e) {
      note(std::string("reading the display configuration: ") + e.what());
    }
    ended = true;
  });
  // The reader waits on the socket; shutting it down is what ends that wait in time.
  if (!hold_while(s.sender, [&] { return ended.load(); }, 90)) ::shutdown(s.socket.native_handle(), SHUT_RDWR);
  reader.join();
  return asked;
}

std::string play_display_change(Negotiated& s, const std::vector<media_sender::Unit>& units, const std::string& streams,
                                const std::string& hold) {
  if (!play_pictures(s.sender, s.codec, units, 1000, {})) return "the client did not show every unit";
  note("holding the last picture until a display configuration");
  const auto size = await_display(s, streams);
  if (!size) return "no display configuration of a size with a stream";
  const auto path = stream_path(streams, s.codec, *size);
  const auto resized = media_sender::read_stream(path, s.codec);
  if (resized.empty()) return "no units in " + path;
  const Bytes picture = answer(size->first, size->second, 1);
  if (picture.empty()) return "the answer could not be made";
  // A host's framebuffer follows its display: the client places its picture by that size.
  constexpr std::int32_t kDesktopSize = -223;
  s.write(cat({{0, 0}, u16(1), u16(0), u16(0), u16(static_cast<std::uint16_t>(size->first)),
               u16(static_cast<std::uint16_t>(size->second)), u32(static_cast<std::uint32_t>(kDesktopSize))}));

  s.announce(media::kAnnouncement);
  if (s.client.offer(s.socket) != s.offer) return "the restart was not answered with the stored offer";
  if (!answer_restart(s.sender, s.announce, picture)) return "the client did not take the stream at the new size";
  if (!play_pictures(s.sender, s.codec, resized, 2000, media_test::encode_sine(200)))
    return "the client did not show the stream at the new size";
  note("restarted at " + std::to_string(size->first) + "x" + std::to_string(size->second) + "; holding its last picture");
  if (!hold_until(s.sender, hold)) return "no " + hold + " within a minute";
  note("released");
  return report_violations(s.sender);
}

std::string stream_media(asio::ip::tcp::socket& socket, std::shared_ptr<Bytes> wrapping, const std::string& address,
                         std::uint16_t port, const std::string& streams, const std::string& hold, Play play) {
  const Rekey keys;
  auto to_client = keys.to_client();
  asio::write(socket, asio::buffer(keys.update(*wrapping)));
  if (auto skipped = skip_to_acknowledgement(socket); !skipped.empty()) return skipped;
  media::ClientStream client(keys.from_client());
  const std::function<void(const Bytes&)> write = [&](const Bytes& message) {
    asio::write(socket, asio::buffer(to_client.seal(message)));
  };
  const std::function<void(const Bytes&)> announce = [&](const Bytes& payload) { write(media::media_rect(payload)); };
  const Bytes picture = answer(kWidth, kHeight, 1);
  if (picture.empty()) return "the answer could not be made";

  announce(media::kAnnouncement);
  const auto offer = client.offer(socket);
  if (!offer) return "no offer after the announcement";
  const auto offered = read_offer(*offer);
  if (!offered) return "an offer whose keys and SSRCs do not read";
  const auto stream = stream_path(streams, offered->codec);
  note(std::string("offer read; playing ") + (offered->codec == media_sender::Codec::Hevc ? "HEVC 4:4:4" : "H.264 4:2:0"));
  const auto units = media_sender::read_stream(stream, offered->codec);
  if (units.size() < 60) return "a stream of fewer than 60 units: " + stream;
  media_sender::MediaSender sender({.host_address = address,
                                    .host_port = port,
                                    .client_address = "0.0.0.0",
                                    .client_video_ssrc = offered->video_ssrc,
                                    .client_audio_ssrc = offered->audio_ssrc,
                                    .keys = offered->keys});
  announce(answer(0, 0, 1));
  if (client.offer(socket) != offer) return "the warm-up was not answered with the same offer";
  announce(picture);
  if (!sender.wait_for_client(30)) return "no priming from the client";
  note("answered and primed");

  Negotiated session{socket, client, write, announce, *offer, sender, offered->codec};
  if (play == Play::DisplayChange) return play_display_change(session, units, streams, hold);
  return play_restarts(session, units, picture, hold);
}

}  // namespace

std::vector<Step> high_performance_play(const std::string& account, const std::string& password,
                                        const std::string& address, std::uint16_t port, const std::string& streams,
                                        const std::string& hold, Play play) {
  if (!hold.empty()) std::filesystem::remove(hold);
  auto wrapping = std::make_shared<Bytes>();
  const Bytes server_name = cat({apple_prefix(3, {9, 10, 16, 21, 28, 29}), text("iMac")});
  return {send(banner(3, 889)),
          expect(banner(3, 889)),
          send({1, 30}),
          expect({30}),
          dh_exchange(account, password, wrapping),
          custom([](asio::ip::tcp::socket&) {
            note("signed in");
            return std::string();
          }),
          send(u32(0)),
          expect({0xC1}),
          send(server_init(kWidth, kHeight, server_name)),
          custom([=](asio::ip::tcp::socket& socket) { return stream_media(socket, wrapping, address, port, streams, hold, play); }),
          stall()};
}

}  // namespace apple_host

/*
 * Plays video access units and audio units to one client as SRTP over a pair of UDP sockets, and
 * checks the SRTCP that comes back. play() works in rounds: a unit from each band is packetised,
 * protected and put through the damage rows, the bands' queues go out interleaved, and audio
 * follows up to the same moment. Feedback is polled between sends, and a keyframe request read
 * there makes the band jump to a later IDR in a following round. What was sent is remembered, so
 * that acknowledgements and reports can be compared with it. Client mistakes collect as violation
 * texts, while setup and protection failures throw.
 */
#include "media_sender.hpp"

#include "annex_b_file.hpp"

#include <srtp2/srtp.h>

#include <arpa/inet.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <stdexcept>
#include <utility>

namespace media_sender {
namespace {

// RTP payload types: seven bits each, because rtp() puts the marker in the top bit of the same
// byte.
constexpr std::uint8_t kH264Type = 123;
constexpr std::uint8_t kHevcType = 100;
constexpr std::uint8_t kAudioType = 101;
// Samples in one audio unit on the 48000 Hz clock, so each unit lasts 480 / 48000 s = 10 ms.
constexpr std::uint32_t kAudioFrame = 480;
// Video packets sent between two looks at the feedback and calls of the pace hook.
constexpr std::size_t kPaceEvery = 16;
// Sender reports go out in rounds 0, 10, 20 and so on, and once more when a play ends.
constexpr std::size_t kReportEveryRounds = 10;
// Each band numbers its units in a range of its own, so that an acknowledgement names one unit.
constexpr std::uint16_t kDonSpacing = 8192;

// Appends the low 16 bits in network order and drops the rest: 0x12345 is written as 23 45.
void put16(Bytes& out, std::uint32_t v) {
  out.push_back(static_cast<std::uint8_t>(v >> 8));
  out.push_back(static_cast<std::uint8_t>(v));
}
void put32(Bytes& out, std::uint32_t v) {
  put16(out, v >> 16);
  put16(out, v & 0xFFFF);
}
// Big-endian reads without a bounds check, so the caller must already know that the bytes are
// there.
std::uint32_t be16(const Bytes& b, std::size_t at) { return static_cast<std::uint32_t>(b[at] << 8 | b[at + 1]); }
std::uint32_t be32(const Bytes& b, std::size_t at) { return be16(b, at) << 16 | be16(b, at + 2); }
bool zero(const Bytes& b, std::size_t at, std::size_t n) {
  return std::all_of(b.begin() + static_cast<std::ptrdiff_t>(at), b.begin() + static_cast<std::ptrdiff_t>(at + n),
                     [](std::uint8_t v) { return v == 0; });
}

bool is_idr(Codec codec, const Unit& unit) {
  return std::any_of(unit.begin(), unit.end(), [&](const Bytes& nal) {
    if (nal.empty()) return false;
    if (codec == Codec::H264) return (nal[0] & 0x1F) == 5;
    const unsigned type = (nal[0] >> 1) & 0x3F;
    return type >= 16 && type <= 21;
  });
}

// Takes dotted IPv4 text only; a host name throws, as nothing is looked up.
sockaddr_in address_of(const std::string& text, std::uint16_t port) {
  sockaddr_in out{};
  out.sin_family = AF_INET;
  out.sin_port = htons(port);
  if (inet_pton(AF_INET, text.c_str(), &out.sin_addr) != 1) throw std::runtime_error("not an IPv4 address: " + text);
  return out;
}

// Returns -1 when the port cannot be had, so that the constructor can try another pair. Port 0
// lets the system choose.
int bound_socket(const std::string& address, std::uint16_t port) {
  const int fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  const auto at = address_of(address, port);
  if (fd < 0 || ::bind(fd, reinterpret_cast<const sockaddr*>(&at), sizeof at) != 0) {
    if (fd >= 0) ::close(fd);
    return -1;
  }
  return fd;
}

// Asks the socket itself, because after a bind to port 0 only the system knows the number.
std::uint16_t port_of(int fd) {
  sockaddr_in at{};
  socklen_t length = sizeof at;
  ::getsockname(fd, reinterpret_cast<sockaddr*>(&at), &length);
  return ntohs(at.sin_port);
}

// One libsrtp2 context for one direction of one leg. The 46 bytes are a 32-byte AES-256 master key
// and its 14-byte salt, and the static makes srtp_init run once per process.
srtp_t session(const Bytes& key, bool outbound) {
  static const bool initialised = srtp_init() == srtp_err_status_ok;
  if (!initialised || key.size() != 46) throw std::runtime_error("libsrtp2 cannot start, or a key blob is not 46 bytes");
  srtp_policy_t policy;
  std::memset(&policy, 0, sizeof policy);
  srtp_crypto_policy_set_aes_cm_256_hmac_sha1_80(&policy.rtp);
  srtp_crypto_policy_set_aes_cm_256_hmac_sha1_80(&policy.rtcp);
  // Matching any SSRC lets one context serve all bands of a play, and the new SSRCs of the next
  // play too.
  policy.ssrc.type = outbound ? ssrc_any_outbound : ssrc_any_inbound;
  policy.key = const_cast<std::uint8_t*>(key.data());
  policy.window_size = 128;
  // Allows srtp_protect to take a sequence number it has already used. Duplicated and replayed
  // packets do not need this, as they resend bytes that are already protected.
  policy.allow_repeat_tx = 1;
  srtp_t made = nullptr;
  if (srtp_create(&made, &policy) != srtp_err_status_ok) throw std::runtime_error("srtp_create failed");
  return made;
}

// The parameter sets in an "avc1" sample entry with its "avcC" record.
Bytes sample_entry(const Unit& sps, const Unit& pps) {
  // The box starts with a size of 0, which is filled in once the parameter sets are in. Both lists
  // must hold something, and the first SPS needs at least four bytes, since its profile,
  // compatibility and level bytes are copied here.
  Bytes avcc;
  put32(avcc, 0);
  avcc.insert(avcc.end(), {'a', 'v', 'c', 'C', 1, sps[0][1], sps[0][2], sps[0][3], 0xFF});
  // The upper three bits are reserved ones and the lower five are the count, so a single SPS gives
  // 0xE1.
  avcc.push_back(static_cast<std::uint8_t>(0xE0 | sps.size()));
  for (const auto& s : sps) {
    put16(avcc, static_cast<std::uint32_t>(s.size()));
    avcc.insert(avcc.end(), s.begin(), s.end());
  }
  avcc.push_back(static_cast<std::uint8_t>(pps.size()));
  for (const auto& p : pps) {
    put16(avcc, static_cast<std::uint32_t>(p.size()));
    avcc.insert(avcc.end(), p.begin(), p.end());
  }
  // The size counts the box's own eight header bytes, and is written over the placeholder with the
  // highest byte first.
  const auto avcc_size = static_cast<std::uint32_t>(avcc.size());
  for (int i = 0; i < 4; ++i) avcc[i] = static_cast<std::uint8_t>(avcc_size >> (24 - 8 * i));

  Bytes entry;
  // 86 is the 4-byte size, the 4-byte type and the 78 bytes of fixed visual fields, which stay
  // zero apart from the data reference index.
  put32(entry, static_cast<std::uint32_t>(86 + avcc.size()));
  entry.insert(entry.end(), {'a', 'v', 'c', '1'});
  Bytes visual(78, 0);
  visual[7] = 1;  // data reference index
  entry.insert(entry.end(), visual.begin(), visual.end());
  entry.insert(entry.end(), avcc.begin(), avcc.end());
  return entry;
}

}  // namespace

// Each Unit returned is one access unit, the list of NAL units that make up a picture.
std::vector<Unit> read_stream(const std::string& path, Codec codec) {
  return bitstream_test::access_units(bitstream_test::split_units(bitstream_test::read_file(path)), codec == Codec::Hevc);
}

// The video port must be the audio port plus one. With port 0 the system picks the audio port, and
// if its neighbour is taken both are given up and a new pair is tried, up to 64 times. A port
// named in the config gets a single try.
MediaSender::MediaSender(Config config) : config_(std::move(config)) {
  for (int tries = 0; tries < 64 && video_socket_ < 0; ++tries) {
    audio_socket_ = bound_socket(config_.host_address, config_.host_port);
    if (audio_socket_ < 0) break;
    host_port_ = port_of(audio_socket_);
    // 65535 has no port after it, so that pick counts as a failed try.
    if (host_port_ != 65535) video_socket_ = bound_socket(config_.host_address, static_cast<std::uint16_t>(host_port_ + 1));
    if (video_socket_ < 0) {
      ::close(audio_socket_);
      audio_socket_ = -1;
      if (config_.host_port != 0) break;
    }
  }
  if (video_socket_ < 0) throw std::runtime_error("the sender's two ports could not be bound");
  // A client port of 0 stays open here; poll_feedback() fills in the address from the first
  // datagram on that leg.
  client_audio_ = address_of(config_.client_address, config_.client_audio_port);
  client_video_ = address_of(config_.client_address, config_.client_video_port);
  video_out_ = session(config_.keys.video_to_client, true);
  video_in_ = session(config_.keys.video_from_client, false);
  audio_out_ = session(config_.keys.audio_to_client, true);
  audio_in_ = session(config_.keys.audio_from_client, false);
}

MediaSender::~MediaSender() {
  for (auto* s : {video_out_, video_in_, audio_out_, audio_in_})
    if (s) srtp_dealloc(s);
  ::close(audio_socket_);
  ::close(video_socket_);
}

// Builds the 12-byte RTP header (0x80 is version 2 with no extras), adds the payload and protects
// the whole in place.
Bytes MediaSender::rtp(std::uint8_t type, std::uint32_t ssrc, std::uint16_t sequence, std::uint32_t timestamp,
                       bool marker, const Bytes& payload, srtp_ctx_t_* out) {
  Bytes packet{0x80, static_cast<std::uint8_t>(type | (marker ? 0x80 : 0))};
  put16(packet, sequence);
  put32(packet, timestamp);
  put32(packet, ssrc);
  packet.insert(packet.end(), payload.begin(), payload.end());
  int length = static_cast<int>(packet.size());
  // srtp_protect writes its authentication tag behind the payload, so the buffer needs spare room
  // first and is cut to the true length afterwards.
  packet.resize(packet.size() + SRTP_MAX_TRAILER_LEN);
  if (srtp_protect(out, packet.data(), &length) != srtp_err_status_ok) throw std::runtime_error("srtp_protect failed");
  packet.resize(static_cast<std::size_t>(length));
  return packet;
}

// The payloads of one unit, in sending order; H.264 parameter sets leave the unit for a config
// packet in front of it.
std::vector<Bytes> MediaSender::packetise(const Video& video, std::size_t band, const Unit& unit, SentUnit& record, std::optional<Bytes>& config) {
  auto& state = bands_[band];
  const std::size_t max = config_.max_payload;
  std::vector<Bytes> payloads;
  if (video.codec == Codec::H264) {
    // Types 7 and 8 are the parameter sets; they never travel among the unit's own payloads.
    Unit sps, pps, rest;
    for (const auto& nal : unit) {
      const unsigned type = nal[0] & 0x1F;
      (type == 7 ? sps : type == 8 ? pps : rest).push_back(nal);
    }
    // The stored pair changes only when a unit brings both kinds, so an SPS and a PPS from
    // different units are not mixed.
    if (!sps.empty() && !pps.empty()) {
      state.sps = sps;
      state.pps = pps;
    }
    // The parameter sets go before every IDR, whether or not the stream repeats them there.
    if (record.idr && !state.sps.empty()) {
      Bytes body{0x60 | 18, 0, 0, 0};
      const auto entry = sample_entry(state.sps, state.pps);
      body.insert(body.end(), entry.begin(), entry.end());
      config = std::move(body);
      // Set only when a config packet is made, so the units after it expect the parameter sets
      // that the client was last given.
      state.parameter_sets = state.sps;
      state.parameter_sets.insert(state.parameter_sets.end(), state.pps.begin(), state.pps.end());
    }
    // An H.264 unit uses one DON for all its NAL units, whereas the HEVC path below uses one for
    // each.
    const std::uint16_t don = state.don++;
    record.don = don;
    // What a receiver should end up with for this unit: the parameter sets in force, then the
    // remaining NAL units in order.
    record.expected = state.parameter_sets;
    record.expected.insert(record.expected.end(), rest.begin(), rest.end());
    for (const auto& nal : rest) {
      // The DON adds two bytes behind the NAL header. With a maximum of 1200, a NAL unit of 1198
      // bytes still goes whole and one of 1199 is split.
      if (nal.size() + 2 <= max) {
        Bytes p{nal[0]};
        put16(p, don);
        p.insert(p.end(), nal.begin() + 1, nal.end());
        payloads.push_back(std::move(p));
        continue;
      }
      // Starts behind the one-byte NAL header, which is not copied: its upper three bits go into
      // the first byte of each fragment and its type into the second.
      for (std::size_t at = 1; at < nal.size();) {
        // Four bytes go to the two header bytes and the DON, which every fragment repeats. With a
        // maximum of 1200, a NAL unit of 3000 bytes gives pieces of 1196, 1196 and 607.
        const std::size_t n = std::min(max - 4, nal.size() - at);
        const bool start = at == 1, end = at + n == nal.size();
        // For a NAL header of 0x65 the first byte is 0x7D, and the second is 0x85 at the start,
        // 0x05 in the middle and 0x45 at the end.
        Bytes p{static_cast<std::uint8_t>((nal[0] & 0xE0) | 29),
                static_cast<std::uint8_t>((start ? 0x80 : 0) | (end ? 0x40 : 0) | (nal[0] & 0x1F))};
        put16(p, don);
        p.insert(p.end(), nal.begin() + static_cast<std::ptrdiff_t>(at), nal.begin() + static_cast<std::ptrdiff_t>(at + n));
        payloads.push_back(std::move(p));
        at += n;
      }
    }
    return payloads;
  }
  // The unit goes by the DON of its first NAL unit, and an acknowledgement has to name that one.
  record.don = state.don;
  record.expected = unit;
  // Small NAL units travel together in aggregation packets, large ones in fragments.
  std::size_t i = 0;
  while (i < unit.size()) {
    // The 4 is the two-byte payload header and the DON; each NAL unit put in costs two more bytes
    // for its length.
    std::size_t j = i, size = 4;
    while (j < unit.size() && size + 2 + unit[j].size() <= max) size += 2 + unit[j++].size();
    // A NAL unit that finds no partner gains nothing from aggregation, so it drops through to the
    // single and fragment forms.
    if (j - i >= 2) {
      Bytes p{static_cast<std::uint8_t>(48 << 1), unit[i][1]};
      put16(p, state.don);
      for (std::size_t k = i; k < j; ++k) {
        put16(p, static_cast<std::uint32_t>(unit[k].size()));
        p.insert(p.end(), unit[k].begin(), unit[k].end());
      }
      // Only the first DON is written and the others follow by counting, so the counter must move
      // by the number packed: three NAL units from 8192 leave it at 8195.
      state.don = static_cast<std::uint16_t>(state.don + (j - i));
      payloads.push_back(std::move(p));
      i = j;
      continue;
    }
    const auto& nal = unit[i++];
    const std::uint16_t donl = state.don++;
    if (nal.size() + 2 <= max) {
      Bytes p{nal[0], nal[1]};
      put16(p, donl);
      p.insert(p.end(), nal.begin() + 2, nal.end());
      payloads.push_back(std::move(p));
      continue;
    }
    // Skips the two-byte HEVC header, which the receiver rebuilds from the fragment's three header
    // bytes.
    for (std::size_t at = 2; at < nal.size();) {
      // Five bytes go to the two-byte payload header, the fragment header and the DON.
      const std::size_t n = std::min(max - 5, nal.size() - at);
      const bool start = at == 2, end = at + n == nal.size();
      // The mask 0x81 keeps the bits around the type and 49 takes the type's place; the real type
      // moves to the low six bits of the third byte.
      Bytes p{static_cast<std::uint8_t>((nal[0] & 0x81) | (49 << 1)), nal[1],
              static_cast<std::uint8_t>((start ? 0x80 : 0) | (end ? 0x40 : 0) | ((nal[0] >> 1) & 0x3F))};
      put16(p, donl);
      p.insert(p.end(), nal.begin() + static_cast<std::ptrdiff_t>(at), nal.begin() + static_cast<std::ptrdiff_t>(at + n));
      payloads.push_back(std::move(p));
      at += n;
    }
  }
  return payloads;
}

// A failed send is noted as a violation and the play goes on.
void MediaSender::send_to(int socket, const sockaddr_in& to, const Bytes& datagram) {
  if (::sendto(socket, datagram.data(), datagram.size(), 0, reinterpret_cast<const sockaddr*>(&to), sizeof to) < 0)
    violation(std::string("a datagram to the client could not be sent: ") + std::strerror(errno));
}

// The RTP header stays readable after protection, so the timestamp can be taken from byte 4:
// 0x00012C00 gives the key 0x012C. try_emplace keeps the time of the first packet with that key,
// the earliest moment check_rctl() can accept.
void MediaSender::send_video(const Packet& packet) {
  // Bits 8 to 23 of the RTP timestamp, as a receiver control report names the last packet.
  first_sent_.try_emplace(static_cast<std::uint16_t>(be32(packet.datagram, 4) >> 8), std::chrono::steady_clock::now());
  send_to(video_socket_, client_video_, packet.datagram);
  ++video_sent_;
  video_bytes_sent_ += packet.datagram.size();
  pace();
}

// Runs on every 16th video packet, so feedback is read in the middle of a round too. A jump asked
// for here waits until play() next picks a unit for the band.
void MediaSender::pace() {
  if (++since_pace_ < kPaceEvery) return;
  since_pace_ = 0;
  poll_feedback(0);
  if (pace_) pace_(video_sent_, audio_sent_);
}

// Counts one sent packet against each held packet of the band and sends those that reach zero. A
// packet held with 3 goes out right after the third later one. Released packets are not counted
// themselves, so one release does not set off another.
void MediaSender::after_band_packet(std::size_t band) {
  auto& deferred = bands_[band].deferred;
  std::vector<Packet> due;
  for (auto it = deferred.begin(); it != deferred.end();) {
    if (--it->left == 0) {
      due.push_back(std::move(it->packet));
      it = deferred.erase(it);
    } else {
      ++it;
    }
  }
  for (const auto& packet : due) send_video(packet);
}

void MediaSender::play(const Video& video, const std::vector<Bytes>& audio, const std::vector<Damage>& damage) {
  codec_ = video.codec;
  // Reports on the last play's SSRCs may still be under way when the next play starts;
  // check_report_blocks() passes over the ones listed here.
  for (std::size_t b = 0; b < bands_.size(); ++b) earlier_ssrcs_.push_back(first_ssrc_ + static_cast<std::uint32_t>(b));
  first_ssrc_ = video.first_ssrc;
  frame_ticks_ = video.frame_ticks;
  // A play starts every band afresh, with its sequence numbers, report counts and held packets
  // reset. The audio counters and the record of sent units carry on.
  bands_.assign(video.bands.size(), BandState{});
  for (std::size_t b = 0; b < bands_.size(); ++b) {
    bands_[b].sequence = config_.first_sequence;
    // Band 1 starts at 8192, band 2 at 16384 and so on.
    bands_[b].don = static_cast<std::uint16_t>(b * kDonSpacing);
  }
  const std::uint8_t type = video.codec == Codec::H264 ? kH264Type : kHevcType;
  std::size_t audio_next = 0;
  // A round is one unit from each band that still has some. The loop ends when no band has any
  // left, or when the round hook returns false.
  for (std::size_t round = 0;; ++round) {
    poll_feedback(0);
    // Each band's packets of this round, damage applied.
    std::vector<std::vector<Outgoing>> queues(bands_.size());
    bool any = false;
    for (std::size_t b = 0; b < bands_.size(); ++b) {
      auto& state = bands_[b];
      const auto& units = video.bands[b];
      // The search starts at the next unit, so an IDR already sent is not sent again. With next at
      // 12 and an IDR at 30, units 12 to 29 are skipped; with no IDR ahead, the band simply goes
      // on. Either way the request is used up.
      if (state.jump) {
        const auto idr = std::find_if(units.begin() + static_cast<std::ptrdiff_t>(state.next), units.end(),
                                      [&](const Unit& u) { return is_idr(video.codec, u); });
        if (idr != units.end()) state.next = static_cast<std::size_t>(idr - units.begin());
        state.jump = false;
      }
      if (state.next >= units.size()) continue;
      any = true;
      const std::size_t source = state.next++;
      const Unit& unit = units[source];
      // The timestamp follows the place in the stream and not the number of units sent, so a jump
      // moves the clock as well. Unit 30 at 1500 ticks has 45000, half a second at 90 kHz.
      const auto timestamp = static_cast<std::uint32_t>(source * video.frame_ticks);
      const std::uint32_t ssrc = video.first_ssrc + static_cast<std::uint32_t>(b);
      SentUnit record;
      record.band = b;
      record.source = source;
      record.idr = is_idr(video.codec, unit);
      std::optional<Bytes> config;
      const auto payloads = packetise(video, b, unit, record, config);
      // An IDR needs no earlier picture, so losses before it stop mattering. This must come before
      // the damage rows, which may damage the IDR itself.
      if (record.idr) state.damaged = false;
      // Each packet takes its sequence number here, before it is known whether it will be sent, so
      // a lost one leaves a gap that the client can see. The report counters include it too.
      auto protect = [&](const Bytes& payload, bool marker) {
        auto datagram = rtp(type, ssrc, state.sequence, timestamp, marker, payload, video_out_);
        // The wrap count stands above the 16-bit number: one wrap and sequence 5 make 65541.
        // Reports from the client are checked against the highest of these.
        const std::uint32_t extended = state.rollover << 16 | state.sequence;
        if (!state.any_sent || extended > state.highest_extended) state.highest_extended = extended;
        state.any_sent = true;
        if (++state.sequence == 0) ++state.rollover;
        ++state.packets;
        state.octets += static_cast<std::uint32_t>(payload.size());
        return datagram;
      };
      // Goes first in the queue and outside the loop below, so no damage row can touch it.
      if (config) queues[b].push_back({{b, protect(*config, false)}, 0});
      // Which packet of the unit a damage row means.
      auto inside_fragment = [&]() -> std::size_t {
        // Looks for a fragment with neither the start nor the end flag. A unit without one gives
        // its middle packet, such as index 2 of 5.
        for (std::size_t i = 0; i < payloads.size(); ++i) {
          const auto& p = payloads[i];
          const bool fu = video.codec == Codec::H264 ? (p[0] & 0x1F) == 29 : ((p[0] >> 1) & 0x3F) == 49;
          const std::uint8_t flags = video.codec == Codec::H264 ? p[1] : p[2];
          if (fu && (flags & 0xC0) == 0) return i;
        }
        return payloads.size() / 2;
      };
      bool delivered = false;
      for (std::size_t i = 0; i < payloads.size(); ++i) {
        Packet packet{b, protect(payloads[i], i + 1 == payloads.size())};
        bool send = true;
        std::size_t replay = 0;
        // Rows name a unit by its place in the stream, so those for units skipped by a jump never
        // apply. Several rows may hit the same packet.
        for (const auto& d : damage) {
          if (d.band != b || d.unit != source) continue;
          const bool hit = d.packets == Packets::All || (d.packets == Packets::First && i == 0) ||
                           (d.packets == Packets::Marker && i + 1 == payloads.size()) ||
                           (d.packets == Packets::InsideFragment && i == inside_fragment());
          if (!hit) continue;
          switch (d.fault) {
            case Fault::Lose:
              // The loss marks this unit and, through the band, those after it up to the next IDR.
              send = false;
              record.damaged = true;
              state.damaged = true;
              break;
            case Fault::Duplicate:
              // The extra copy has the same bytes and sequence number, and the usual one follows
              // it in the queue.
              queues[b].push_back({packet, 0});
              break;
            case Fault::Replay:
              replay = d.by;
              break;
            case Fault::Delay:
              // A late packet still arrives, so the unit counts as delivered and is not marked as
              // damaged.
              send = false;
              queues[b].push_back({packet, d.by});
              delivered = true;
              break;
          }
        }
        if (send) {
          queues[b].push_back({packet, 0});
          delivered = true;
        }
        if (replay > 0) queues[b].push_back({std::move(packet), replay});
      }
      // Later pictures build on the broken one, so they are marked as well, even when all their
      // own packets went out.
      if (state.damaged) record.damaged = true;
      if (delivered) ++units_delivered_;
      // The size before the push below is this unit's own index. A damaged IDR is not waited for,
      // so the next keyframe request can still cause a jump.
      if (record.idr && !record.damaged) state.unacknowledged_idr = static_cast<std::uint16_t>(sent_.size());
      unit_of_don_[record.don] = sent_.size();
      sent_.push_back(std::move(record));
    }
    if (!any) break;
    // The bands' packets interleaved, as a host sends its tiles side by side. A packet held
    // back goes out after the given number of its band's later packets.
    std::vector<std::size_t> at(queues.size(), 0);
    for (bool more = true; more;) {
      more = false;
      // Takes one packet from each band in turn until the queues are empty; a held packet uses up
      // its turn without being sent.
      for (std::size_t b = 0; b < queues.size(); ++b) {
        if (at[b] >= queues[b].size()) continue;
        more = true;
        auto& next = queues[b][at[b]++];
        if (next.defer > 0) {
          bands_[b].deferred.push_back({next.defer, std::move(next.packet)});
          continue;
        }
        send_video(next.packet);
        after_band_packet(b);
      }
    }
    // Audio in step with the pictures.
    const double video_seconds = static_cast<double>((round + 1) * video.frame_ticks) / 90000.0;
    while (audio_next < audio.size() && static_cast<double>(audio_next * kAudioFrame) / 48000.0 < video_seconds)
      send_audio(audio[audio_next++]);
    if (round % kReportEveryRounds == 0) send_reports();
    // Stopping here ends only the pictures; held packets, the remaining audio and the last reports
    // still go out below.
    if (round_hook_ && !round_hook_()) break;
  }
  // Releases packets whose band ran out of later packets before their count reached zero.
  for (auto& state : bands_)
    for (auto& d : std::exchange(state.deferred, {})) send_video(d.packet);
  // A jump to an IDR shortens the pictures, not the sound.
  while (audio_next < audio.size()) send_audio(audio[audio_next++]);
  send_reports();
  if (pace_) pace_(video_sent_, audio_sent_);
}

// One unit fills one packet, with the marker always set. Sequence and timestamp run on from one
// play to the next.
void MediaSender::send_audio(const Bytes& unit) {
  const auto datagram = rtp(kAudioType, config_.audio_ssrc, audio_sequence_, audio_timestamp_, true, unit, audio_out_);
  audio_highest_ = audio_rollover_ << 16 | audio_sequence_;
  if (++audio_sequence_ == 0) ++audio_rollover_;
  audio_timestamp_ += kAudioFrame;
  send_to(audio_socket_, client_audio_, datagram);
  ++audio_sent_;
  audio_bytes_sent_ += datagram.size();
}

void MediaSender::send_reports() {
  const auto now = std::chrono::system_clock::now().time_since_epoch();
  // NTP time counts from 1900 and the system clock from 1970; the constant is the number of
  // seconds between them.
  const auto seconds = static_cast<std::uint32_t>(std::chrono::duration_cast<std::chrono::seconds>(now).count() + 2208988800LL);
  const auto nanos = std::chrono::duration_cast<std::chrono::nanoseconds>(now).count() % 1000000000;
  // Scales nanoseconds to 1/2^32 s, so half a second gives 0x80000000. The 64-bit product cannot
  // overflow, as nanos is below 2^30.
  const auto fraction = static_cast<std::uint32_t>((static_cast<std::uint64_t>(nanos) << 32) / 1000000000ULL);
  auto report = [&](std::uint32_t ssrc, std::uint32_t timestamp, std::uint64_t packets, std::uint64_t octets,
                    srtp_t out, int socket, const sockaddr_in& to, std::vector<std::uint32_t>& lsr) {
    // A sender report without blocks. Its length field counts 32-bit words less one, so 6 means 28
    // bytes.
    Bytes packet{0x80, 200, 0, 6};
    put32(packet, ssrc);
    put32(packet, seconds);
    put32(packet, fraction);
    put32(packet, timestamp);
    put32(packet, static_cast<std::uint32_t>(packets));
    put32(packet, static_cast<std::uint32_t>(octets));
    int length = static_cast<int>(packet.size());
    // SRTCP adds a four-byte index besides the authentication trailer.
    packet.resize(packet.size() + SRTP_MAX_TRAILER_LEN + 4);
    if (srtp_protect_rtcp(out, packet.data(), &length) != srtp_err_status_ok) {
      violation("srtp_protect_rtcp failed");
      return;
    }
    packet.resize(static_cast<std::size_t>(length));
    // The middle 32 bits of the NTP time, which a receiver echoes as its LSR: seconds 0x12345678
    // and fraction 0x9ABCDEF0 give 0x56789ABC. They are kept so that check_report_blocks() can
    // look the echo up.
    lsr.push_back(seconds << 16 | fraction >> 16);
    send_to(socket, to, packet);
  };
  for (std::size_t b = 0; b < bands_.size(); ++b) {
    auto& state = bands_[b];
    // A band that has sent nothing has no stream to report on yet.
    if (!state.any_sent) continue;
    report(first_ssrc_ + static_cast<std::uint32_t>(b), static_cast<std::uint32_t>(state.next * frame_ticks_),
           state.packets, state.octets, video_out_, video_socket_, client_video_, state.report_lsr);
  }
  if (audio_sent_ > 0)
    report(config_.audio_ssrc, audio_timestamp_, audio_sent_, 0, audio_out_, audio_socket_, client_audio_, audio_lsr_);
}

// True once both client ports are known, at once if the config named them; otherwise it waits for
// a first datagram on each leg.
bool MediaSender::wait_for_client(int seconds) {
  return collect([this](const Feedback&) { return client_audio_.sin_port != 0 && client_video_.sin_port != 0; }, seconds);
}

// A fixed, repeatable pattern: seed 1 gives 31, 38, 45 and so on, wrapping at 256.
Bytes test_key(std::uint8_t seed) {
  Bytes out(46);
  for (std::size_t i = 0; i < out.size(); ++i) out[i] = static_cast<std::uint8_t>(seed * 31 + i * 7);
  return out;
}

Keys test_keys() { return {test_key(1), test_key(2), test_key(3), test_key(4)}; }

// The condition is tested before the clock, so feedback from the last poll still counts. The wait
// can run about 50 ms over.
bool MediaSender::collect(const std::function<bool(const Feedback&)>& done, int seconds) {
  const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
  while (!done(feedback_)) {
    if (std::chrono::steady_clock::now() >= until) return false;
    poll_feedback(50);
  }
  return true;
}

void MediaSender::poll_feedback(int timeout_ms) {
  pollfd fds[2] = {{video_socket_, POLLIN, 0}, {audio_socket_, POLLIN, 0}};
  if (::poll(fds, 2, timeout_ms) <= 0) return;
  for (int leg = 0; leg < 2; ++leg) {
    const bool video_leg = leg == 0;
    // Empties the socket without blocking, since poll() reports only that something is there and
    // not how much.
    for (;;) {
      Bytes buffer(2048);
      sockaddr_in from{};
      socklen_t length = sizeof from;
      const auto got = ::recvfrom(fds[leg].fd, buffer.data(), buffer.size(), MSG_DONTWAIT,
                                  reinterpret_cast<sockaddr*>(&from), &length);
      if (got < 0) break;
      buffer.resize(static_cast<std::size_t>(got));
      auto& client = video_leg ? client_video_ : client_audio_;
      // The first sender on a leg becomes the client for the rest of the session, if its port was
      // not given.
      if (client.sin_port == 0) client = from;
      // A single byte cannot be SRTCP; it is counted and kept away from decryption.
      if (buffer.size() == 1) {
        ++feedback_.priming;
        continue;
      }
      on_compound(std::move(buffer), video_leg);
    }
  }
}

// Capped at 64 texts, so that a fault repeated in every packet cannot fill the memory.
void MediaSender::violation(std::string text) {
  if (feedback_.violations.size() < 64) feedback_.violations.push_back(std::move(text));
}

// Opens one SRTCP datagram and walks the RTCP packets inside it. A length that cannot be followed
// ends the walk, while a wrong field is noted and the walk goes on.
void MediaSender::on_compound(Bytes packet, bool video_leg) {
  int length = static_cast<int>(packet.size());
  if (srtp_unprotect_rtcp(video_leg ? video_in_ : audio_in_, packet.data(), &length) != srtp_err_status_ok)
    return violation(std::string(video_leg ? "video" : "audio") + " leg: SRTCP that does not open, " +
                     std::to_string(packet.size()) + " bytes");
  packet.resize(static_cast<std::size_t>(length));
  const std::uint32_t own = video_leg ? config_.client_video_ssrc : config_.client_audio_ssrc;
  const std::string leg = video_leg ? "video leg: " : "audio leg: ";
  bool after_sender_report = false;
  for (std::size_t at = 0; at < packet.size();) {
    if (packet.size() - at < 8) return violation(leg + "a packet shorter than 8 bytes");
    const std::uint8_t first = packet[at], type = packet[at + 1];
    // The length field is in words less one: 6 means 28 bytes, which is also the step to the next
    // packet.
    const std::size_t count = first & 0x1F, words = be16(packet, at + 2), size = 4 * (words + 1);
    if ((first & 0xE0) != 0x80) return violation(leg + "version or padding bits " + std::to_string(first));
    if (at + size > packet.size()) return violation(leg + "a length past the compound's end");
    const std::uint32_t sender = be32(packet, at + 4);
    // Whatever comes next must be a receiver report; the check after the loop covers a sender
    // report that ends the compound.
    if (after_sender_report && type != 201) violation(leg + "a sender report not followed by a receiver report");
    after_sender_report = false;
    if (type == 201) {
      if (words != 1 + 6 * count) violation(leg + "receiver report length " + std::to_string(words));
      if (sender != own) violation(leg + "receiver report from SSRC " + std::to_string(sender));
      ++(video_leg ? feedback_.receiver_reports : feedback_.audio_receiver_reports);
      if (video_leg && count == 0) ++feedback_.reports_without_blocks;
      check_report_blocks(packet, at, std::min(count, (size - 8) / 24), video_leg);
    } else if (type == 200 && video_leg) {
      // The client sends no media, so its packet and octet counts, the last eight bytes, must be
      // zero.
      if (size != 28 || count != 0 || sender != own || !zero(packet, at + 20, 8))
        violation(leg + "sender report layout");
      ++feedback_.sender_reports;
      after_sender_report = true;
    } else if (type == 204 && video_leg && count == 0 && sender == own) {
      if (words == 3 && be32(packet, at + 8) == 5 && be16(packet, at + 12) == 0) {
        const auto don = static_cast<std::uint16_t>(be16(packet, at + 14));
        feedback_.ltr_acks.push_back(don);
        const auto unit = unit_of_don_.find(don);
        if (unit == unit_of_don_.end()) {
          violation(leg + "an acknowledgement of DON " + std::to_string(don) + ", which no unit had");
        } else {
          auto& state = bands_[sent_[unit->second].band];
          // An acknowledgement of the awaited IDR, or of any later unit of its band, shows that
          // the client got past it, so the next keyframe request counts again.
          if (state.unacknowledged_idr && unit->second >= *state.unacknowledged_idr) state.unacknowledged_idr.reset();
        }
      } else if (words == 7 && std::memcmp(&packet[at + 8], "RCTL", 4) == 0 && be32(packet, at + 12) == 0x85000004 &&
                 zero(packet, at + 18, 4) && be16(packet, at + 30) == 60000) {
        check_rctl(packet, at);
      } else {
        violation(leg + "an application packet of neither layout");
      }
    } else if (type == 192 && video_leg && words == 2 && be32(packet, at + 8) == 0x0F000220 &&
               sender - own < bands_.size()) {
      // The distance from the client's own SSRC is the band. The subtraction is unsigned, so a
      // smaller SSRC turns into a huge number and fails the same comparison.
      on_keyframe_request(sender - own);
    } else if (type == 192 && video_leg && words == 1 && sender - first_ssrc_ < bands_.size()) {
      on_keyframe_request(sender - first_ssrc_);  // the last word of a keyframe compound
    } else if (type == 206 && video_leg && ((count == 4 && words == 4 && zero(packet, at + 8, 4) &&
                                              be32(packet, at + 12) - first_ssrc_ < bands_.size()) ||
                                             (count == 1 && words == 2 && be32(packet, at + 8) - first_ssrc_ < bands_.size()))) {
      // The full intra request and picture loss indication of a keyframe compound.
    } else {
      violation(leg + "an unexpected packet of type " + std::to_string(type) + ", length " + std::to_string(words));
    }
    at += size;
  }
  if (after_sender_report) violation(leg + "a sender report not followed by a receiver report");
}

void MediaSender::check_report_blocks(const Bytes& packet, std::size_t at, std::size_t count, bool video_leg) {
  const std::string leg = video_leg ? "video leg: " : "audio leg: ";
  // A video report has either no blocks, as before anything arrived, or exactly one for each band.
  if (video_leg && count != 0 && count != bands_.size()) violation(leg + std::to_string(count) + " report blocks");
  if (!video_leg && count > 1) violation(leg + std::to_string(count) + " report blocks");
  for (std::size_t k = 0; k < count; ++k) {
    const std::size_t block = at + 8 + 24 * k;
    const std::uint32_t ssrc = be32(packet, block), highest = be32(packet, block + 8), lsr = be32(packet, block + 16);
    const std::vector<std::uint32_t>* sent_lsr = &audio_lsr_;
    std::uint32_t sent_highest = audio_highest_;
    if (video_leg) {
      if (std::find(earlier_ssrcs_.begin(), earlier_ssrcs_.end(), ssrc) != earlier_ssrcs_.end()) continue;
      // Blocks must come in band order, so block k can be checked against band k's own numbers.
      if (ssrc != first_ssrc_ + k) {
        violation(leg + "block " + std::to_string(k) + " names SSRC " + std::to_string(ssrc));
        continue;
      }
      sent_lsr = &bands_[k].report_lsr;
      sent_highest = bands_[k].highest_extended;
    } else if (ssrc != config_.audio_ssrc) {
      violation(leg + "a block names SSRC " + std::to_string(ssrc));
      continue;
    }
    ++feedback_.report_blocks;
    if (!zero(packet, block + 4, 4) || !zero(packet, block + 12, 4)) violation(leg + "loss or jitter fields not 0");
    if (highest > sent_highest)
      violation(leg + "extended highest sequence " + std::to_string(highest) + " above the " +
                std::to_string(sent_highest) + " sent");
    if (lsr != 0 && std::find(sent_lsr->begin(), sent_lsr->end(), lsr) == sent_lsr->end())
      violation(leg + "an LSR that no sender report carried");
    else if (lsr != 0)
      ++(video_leg ? feedback_.echoed_reports : feedback_.audio_echoed_reports);
    // An LSR of 0 means that no sender report has been received, which leaves nothing to measure a
    // delay from.
    if (lsr == 0 && be32(packet, block + 20) != 0) violation(leg + "a delay since no report");
  }
}

// Checks one RCTL packet against what was really sent: its timestamp bits, the age it gives the
// last packet, its packet count and its distance from the one before.
void MediaSender::check_rctl(const Bytes& packet, std::size_t at) {
  ++feedback_.rctl;
  const std::string leg = "video leg: RCTL ";
  const auto timestamp_bits = static_cast<std::uint16_t>(be16(packet, at + 16));
  const auto since_packet_ms = be16(packet, at + 22), time = be16(packet, at + 24), counter = be16(packet, at + 28);
  if (video_sent_ == 0) violation(leg + "before any video packet was sent");
  // The last packet it accepted came no earlier than the first packet we sent with its timestamp.
  const auto first = first_sent_.find(timestamp_bits);
  if (first == first_sent_.end()) {
    violation(leg + "naming timestamp bits " + std::to_string(timestamp_bits) + ", which no packet carried");
  } else {
    const auto sent_ago =
        std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - first->second).count();
    // Allows 2 ms for rounding: for a packet first sent 10 ms ago, an age of 12 passes and 13 does
    // not.
    if (since_packet_ms > sent_ago + 2)
      violation(leg + "saying the last packet came " + std::to_string(since_packet_ms) + " ms ago, sent " +
                std::to_string(sent_ago) + " ms ago");
  }
  if (counter >> 12 != 0) violation(leg + "flags " + std::to_string(counter >> 12));
  // The count has only 12 bits, so it can be compared with the total only until 4096 packets are
  // out.
  if (video_sent_ < 4096 && (counter & 0xFFF) > video_sent_)
    violation(leg + "counting " + std::to_string(counter & 0xFFF) + " packets of " + std::to_string(video_sent_) + " sent");
  // At least 50 ms apart, in 1/1024 s; a time that goes back is a receiver started afresh.
  if (last_rctl_time_) {
    // The 16-bit subtraction survives a wrap: from 65530 to 60 is 66. The limit of 51 is just
    // under 50 ms.
    const auto apart = static_cast<std::uint16_t>(time - *last_rctl_time_);
    if (apart < 51) violation(leg + std::to_string(apart) + "/1024 s after the one before");
  }
  last_rctl_time_ = static_cast<std::uint16_t>(time);
}

// Every request is recorded, even one that leads to no jump, so that the feedback shows all the
// client asked for.
void MediaSender::on_keyframe_request(std::size_t band) {
  feedback_.keyframe_requests.push_back(band);
  if (band >= bands_.size()) return;
  auto& state = bands_[band];
  // Until the client shows the last IDR, that IDR is the answer already on its way.
  if (state.unacknowledged_idr || state.jump) return;
  // Only sets the flag; play() looks for the IDR when it next picks a unit for this band. Further
  // requests are not counted as jumps until then.
  state.jump = true;
  ++feedback_.jumps;
}

}  // namespace media_sender

// A scripted High Performance media sender: the host's side of both UDP legs. It packetises
// elementary streams the way the host does (H.264 config packets, single NAL units and
// fragments with a decoding order number; HEVC with DONL in every packet, aggregation and
// fragments; AAC-ELD units), protects them with libsrtp2, sends sender reports, follows a table
// of damage (loss, duplicates, replays, delays) and answers a keyframe request by jumping to the
// band's next IDR, when it has one. Everything the client sends back is opened and checked against the RTCP
// layouts the client must use; what does not match is kept as a violation text.
#pragma once

#include <netinet/in.h>

#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

struct srtp_ctx_t_;

namespace media_sender {

using Bytes = std::vector<std::uint8_t>;
using Unit = std::vector<Bytes>;  // an access unit's NAL units, each with its header, no start code

enum class Codec { H264, Hevc };

// An Annex B file cut into access units.
std::vector<Unit> read_stream(const std::string& path, Codec codec);

// Band k of the picture goes on SSRC first_ssrc + k.
struct Video {
  Codec codec = Codec::Hevc;
  std::vector<std::vector<Unit>> bands;
  std::uint32_t first_ssrc = 1000;
  std::uint32_t frame_ticks = 3000;  // 90 kHz clock, 30 frames a second
};

enum class Fault { Lose, Duplicate, Replay, Delay };
// Which packets of a unit: its first, one in the middle of a fragmented NAL unit, its marker
// packet, or all of them.
enum class Packets { First, InsideFragment, Marker, All };

// Applied to the unit of source index `unit` of band `band` when it is sent. Delay sends the
// packet after `by` later packets of its band; Replay sends it once more after `by` later packets.
struct Damage {
  std::size_t unit = 0;
  std::size_t band = 0;
  Packets packets = Packets::First;
  Fault fault = Fault::Lose;
  std::size_t by = 0;
};

// The 46-byte key blobs (key then salt), as the client's offer holds them.
struct Keys {
  Bytes video_to_client;
  Bytes video_from_client;
  Bytes audio_to_client;
  Bytes audio_from_client;
};

// What the two sides of a test agree on beforehand in place of an offer: keys made from the
// seeds 1 to 4, in the order of `Keys`, and the client's two SSRCs.
Bytes test_key(std::uint8_t seed);
Keys test_keys();
inline constexpr std::uint32_t test_client_video_ssrc = 0x51;
inline constexpr std::uint32_t test_client_audio_ssrc = 0x52;

struct Config {
  std::string host_address = "127.0.0.1";
  std::uint16_t host_port = 0;  // audio here, video on the next port; 0: any free pair
  std::string client_address = "127.0.0.1";
  // Learnt from the client's first datagram on each leg when 0.
  std::uint16_t client_audio_port = 0;
  std::uint16_t client_video_port = 0;
  std::uint32_t client_video_ssrc = 0;
  std::uint32_t client_audio_ssrc = 0;
  std::uint32_t audio_ssrc = 77;
  std::uint16_t first_sequence = 65000;  // near the wrap, so that the rollover counter moves
  std::size_t max_payload = 1200;
  Keys keys;
};

// A unit as it went out: the client's decoder must see exactly these NAL units for it (for
// H.264 the parameter sets of the band's last config packet in front).
struct SentUnit {
  std::size_t band = 0;
  std::size_t source = 0;  // index in the band's stream
  std::uint16_t don = 0;   // H.264: the unit's number; HEVC: its first DONL
  bool idr = false;
  bool damaged = false;    // a packet of it was lost, or the band was damaged since its last IDR
  Unit expected;
};

// What came back from the client, sorted by kind.
struct Feedback {
  std::size_t receiver_reports = 0;        // video leg
  std::size_t reports_without_blocks = 0;  // video leg: the client has no tiles (yet, or since a new group)
  std::size_t audio_receiver_reports = 0;  // audio leg
  std::size_t report_blocks = 0;           // blocks that named one of our streams
  std::size_t echoed_reports = 0;          // video blocks whose LSR is one of our sender reports
  std::size_t audio_echoed_reports = 0;
  std::size_t sender_reports = 0;
  std::size_t rctl = 0;
  std::vector<std::uint16_t> ltr_acks;
  std::vector<std::size_t> keyframe_requests;  // band of each request, as it came
  std::size_t jumps = 0;                       // requests answered with the next IDR
  std::size_t priming = 0;                     // one-byte datagrams
  std::vector<std::string> violations;
};

class MediaSender {
 public:
  explicit MediaSender(Config config);
  ~MediaSender();
  MediaSender(const MediaSender&) = delete;
  MediaSender& operator=(const MediaSender&) = delete;

  std::uint16_t audio_port() const { return host_port_; }
  std::uint16_t video_port() const { return static_cast<std::uint16_t>(host_port_ + 1); }

  // Called after every few packets with the datagrams put on the wire so far, video and audio,
  // RTP only; the loopback tests wait there until the receiver has taken them.
  using Pace = std::function<void(std::uint64_t video, std::uint64_t audio)>;
  void set_pace(Pace pace) { pace_ = std::move(pace); }
  // Called after every round; play ends there when it returns false.
  using RoundHook = std::function<bool()>;
  void set_round_hook(RoundHook hook) { round_hook_ = std::move(hook); }

  // Sends the bands round by round, each band's packets interleaved with the others', the audio
  // units in step (480 samples each at 48 kHz), a sender report per stream every ten rounds.
  // Played again, it goes on from the streams before, as a host does after a restart: the
  // client may still report on their SSRCs for a while.
  void play(const Video& video, const std::vector<Bytes>& audio, const std::vector<Damage>& damage);
  // A sender report for each stream played so far, as play sends them every ten rounds.
  void send_reports();
  // Until the client's first datagram on each leg has named its ports (they were 0 in the
  // config); false after `seconds`.
  bool wait_for_client(int seconds);
  // Reads what the client sends until `done` holds or `seconds` pass; false on the time limit.
  bool collect(const std::function<bool(const Feedback&)>& done, int seconds);

  const Feedback& feedback() const { return feedback_; }
  const std::vector<SentUnit>& sent() const { return sent_; }
  // Units of which at least one packet was delivered.
  std::size_t units_delivered() const { return units_delivered_; }
  // Bytes of the RTP datagrams put on the wire so far, as the client's statistics count them.
  std::uint64_t video_bytes_sent() const { return video_bytes_sent_; }
  std::uint64_t audio_bytes_sent() const { return audio_bytes_sent_; }

 private:
  struct Packet {
    std::size_t band;
    Bytes datagram;  // protected
  };
  struct Deferred {
    std::size_t left;
    Packet packet;
  };
  // A packet of a round's queue; one with `defer` is held back that many of its band's packets.
  struct Outgoing {
    Packet packet;
    std::size_t defer = 0;
  };
  struct BandState {
    std::size_t next = 0;          // source index of the next unit
    std::uint16_t sequence = 0;
    std::uint16_t don = 0;
    std::uint64_t packets = 0;
    std::uint64_t octets = 0;
    std::uint32_t highest_extended = 0;
    std::uint32_t rollover = 0;
    bool any_sent = false;
    std::optional<std::uint16_t> unacknowledged_idr;  // the DON of the last IDR sent, until acked
    bool jump = false;
    bool damaged = false;
    Unit sps, pps;        // H.264: the stream's last
    Unit parameter_sets;  // H.264: SPS then PPS of the last config packet
    std::vector<std::uint32_t> report_lsr;
    std::vector<Deferred> deferred;
  };

  std::vector<Bytes> packetise(const Video& video, std::size_t band, const Unit& unit, SentUnit& record,
                               std::optional<Bytes>& config);
  Bytes rtp(std::uint8_t type, std::uint32_t ssrc, std::uint16_t sequence, std::uint32_t timestamp, bool marker,
            const Bytes& payload, srtp_ctx_t_* session);
  void send_video(const Packet& packet);
  void send_audio(const Bytes& unit);
  void send_to(int socket, const sockaddr_in& to, const Bytes& datagram);
  void after_band_packet(std::size_t band);
  void poll_feedback(int timeout_ms);
  void on_compound(Bytes datagram, bool video_leg);
  void check_report_blocks(const Bytes& packet, std::size_t at, std::size_t count, bool video_leg);
  void check_rctl(const Bytes& packet, std::size_t at);
  void on_keyframe_request(std::size_t band);
  void violation(std::string text);
  void pace();

  Config config_;
  int audio_socket_ = -1;
  int video_socket_ = -1;
  std::uint16_t host_port_ = 0;
  sockaddr_in client_audio_{};
  sockaddr_in client_video_{};
  srtp_ctx_t_* video_out_ = nullptr;
  srtp_ctx_t_* video_in_ = nullptr;
  srtp_ctx_t_* audio_out_ = nullptr;
  srtp_ctx_t_* audio_in_ = nullptr;
  Codec codec_ = Codec::Hevc;
  std::uint32_t first_ssrc_ = 0;
  std::vector<std::uint32_t> earlier_ssrcs_;
  std::uint32_t frame_ticks_ = 0;
  std::vector<BandState> bands_;
  std::map<std::uint16_t, std::size_t> unit_of_don_;  // into sent_
  std::vector<SentUnit> sent_;
  std::size_t units_delivered_ = 0;
  std::uint16_t audio_sequence_ = 10;
  std::uint32_t audio_timestamp_ = 0;
  std::uint32_t audio_highest_ = 0;
  std::uint32_t audio_rollover_ = 0;
  std::vector<std::uint32_t> audio_lsr_;
  std::uint64_t video_sent_ = 0;
  std::uint64_t audio_sent_ = 0;
  std::uint64_t video_bytes_sent_ = 0;
  std::uint64_t audio_bytes_sent_ = 0;
  std::uint64_t since_pace_ = 0;
  std::map<std::uint16_t, std::chrono::steady_clock::time_point> first_sent_;  // by RTP timestamp bits 8-23
  std::optional<std::uint16_t> last_rctl_time_;
  Feedback feedback_;
  Pace pace_;
  RoundHook round_hook_;
};

}  // namespace media_sender

// The receiving task of one High Performance stream: both legs, SRTP and SRTCP, the reorder
// buffer, tiles and parameter sets, the decoders, feedback and statistics. One task owns it;
// every entry point takes "now", milliseconds since the task started, so tests can drive it.
#pragma once

#include "apple_media/h264.hpp"
#include "apple_media/parameter_sets.hpp"
#include "apple_media/reorder.hpp"
#include "apple_media/srtp.hpp"
#include "apple_media/ssrc_run.hpp"
#include "vnc_engine/media/receiver.hpp"
#include "vnc_engine/media/receiver_control.hpp"
#include "vnc_engine/media/rtcp.hpp"
#include "vnc_engine/media/watchdog.hpp"

#include <bitset>
#include <chrono>
#include <memory>
#include <optional>
#include <span>
#include <utility>
#include <vector>

namespace vnc_engine::media {

inline constexpr std::size_t receive_buffer_size = 9216;

class MediaLeg {
 public:
  static apple_media::MediaResult<MediaLeg> make(std::shared_ptr<UdpSocket> socket, asio::ip::udp::endpoint host,
                                                 std::uint32_t own_ssrc, std::span<const std::uint8_t> send_key,
                                                 std::span<const std::uint8_t> receive_key);

  // Protects and sends one RTCP compound; false when it did not go.
  bool send_report(std::span<const std::uint8_t> compound);
  // The sender reports of an SRTCP packet from the host, recorded; how many there were.
  std::size_t receive_rtcp(std::span<std::uint8_t> packet, std::chrono::steady_clock::time_point arrival);

  // A new stream group's senders start their SRTCP indexes afresh.
  void clear_replay() { receiver_.clear_replay(); }
  const asio::ip::udp::endpoint& host() const { return host_; }
  std::uint32_t own_ssrc() const { return own_ssrc_; }
  const SenderReportTable<std::chrono::steady_clock::time_point>& reports() const { return reports_; }

 private:
  MediaLeg(std::shared_ptr<UdpSocket> socket, asio::ip::udp::endpoint host, std::uint32_t own_ssrc,
           apple_media::srtp::SrtcpSender sender, apple_media::srtp::SrtcpReceiver receiver)
      : socket_(std::move(socket)), host_(std::move(host)), own_ssrc_(own_ssrc), sender_(std::move(sender)),
        receiver_(std::move(receiver)) {}

  std::shared_ptr<UdpSocket> socket_;
  asio::ip::udp::endpoint host_;
  std::uint32_t own_ssrc_;
  apple_media::srtp::SrtcpSender sender_;
  apple_media::srtp::SrtcpReceiver receiver_;
  SenderReportTable<std::chrono::steady_clock::time_point> reports_;
  std::vector<std::uint8_t> protected_;
  bool failing_ = false;
};

class MediaReceiverState {
 public:
  // Everything the task needs, before it runs; the handles are the session's side.
  static std::expected<std::pair<std::shared_ptr<MediaReceiverState>, MediaHandles>, session_core::error::SessionError>
  make(ReceiverStart& start);

  // A datagram of the video socket from the host's address. `truncated`: longer than the buffer.
  void on_video_datagram(std::span<std::uint8_t> datagram, bool truncated, std::uint64_t now);
  void on_audio_datagram(std::span<std::uint8_t> datagram, bool truncated);
  // The 20 ms work: a new group, the drain, the tiles, feedback to the host.
  void tick_short(std::uint64_t now);
  // The 500 ms work: the watchdog and the periodic reports.
  void tick_long(std::uint64_t now);
  // Keyframe requests and LTR acknowledgements that are due.
  void send_feedback(std::uint64_t now);

  void drain_video(std::uint64_t now);
  void maintain_tile_streams(std::uint64_t now);
  void adopt_new_group(std::uint64_t now);
  void request_keyframe(bool one_tile, std::uint8_t tile, std::uint64_t now);
  std::optional<std::uint8_t> tile_of(std::uint32_t ssrc) const;

  const MediaStats& stats() const { return stats_; }
  const std::vector<std::uint32_t>& tile_ssrcs() const { return tiles_; }
  const std::vector<std::uint32_t>& retired_ssrcs() const { return retired_; }
  const std::vector<TileKeyframeRequest>& keyframe_requests() const { return keyframes_; }
  MediaLeg& video_leg() { return video_leg_; }
  MediaLeg& audio_leg() { return audio_leg_; }
  std::shared_ptr<UdpSocket> video_socket() const { return ports_.video; }
  std::shared_ptr<UdpSocket> audio_socket() const { return ports_.audio; }
  const runtime::CancellationToken& token() const { return ports_.token; }

  MediaReceiverState(MediaPorts ports, MediaLeg audio_leg, MediaLeg video_leg, apple_media::srtp::SrtpReceiver video_srtp,
                     std::optional<apple_media::srtp::SrtpReceiver> audio_srtp,
                     std::unique_ptr<media_native::VideoDecoder> video, std::unique_ptr<media_native::AudioDecoder> audio,
                     StreamGeometry layout, VideoCodec codec, const apple_media::MediaLimits& limits);
  // The session sees the stream end.
  ~MediaReceiverState() { watch_.close(); }
  MediaReceiverState(const MediaReceiverState&) = delete;
  MediaReceiverState& operator=(const MediaReceiverState&) = delete;

 private:
  std::optional<std::uint16_t> h264_packet(std::uint32_t ssrc, std::uint16_t sequence, std::span<const std::uint8_t> payload);
  void adopt_tile_streams(std::vector<std::uint32_t> set, std::uint64_t now);
  void update_hevc_sets(const apple_media::reorder::AccessUnit& unit);
  void reset_packet_timing();
  void send_ltr_acks();
  void send_keyframe_requests(std::uint64_t now);
  void send_rctl(std::uint64_t now);
  // Video packets of another payload type, traced when the environment asks for it.
  void trace_foreign_type(std::span<std::uint8_t> datagram, bool truncated, std::uint8_t type);
  Bytes video_receiver_report(std::chrono::steady_clock::time_point at) const;
  Bytes audio_receiver_report(std::chrono::steady_clock::time_point at) const;
  void publish();

  MediaPorts ports_;
  MediaLeg audio_leg_;
  MediaLeg video_leg_;
  apple_media::srtp::SrtpReceiver video_srtp_;
  std::optional<apple_media::srtp::SrtpReceiver> audio_srtp_;
  std::unique_ptr<media_native::VideoDecoder> video_;
  std::unique_ptr<media_native::AudioDecoder> audio_;
  StreamGeometry layout_;
  VideoCodec codec_;

  runtime::Watch<MediaStats> watch_{MediaStats{}};
  MediaHandles shared_;
  MediaStats stats_;
  StreamTiming timing_;

  apple_media::reorder::Reorderer reorder_;
  std::vector<std::pair<std::uint32_t, std::vector<std::vector<std::uint8_t>>>> h264_sets_;
  apple_media::ParameterSets hevc_sets_;
  std::uint64_t generation_ = 0;
  std::uint64_t configured_generation_ = 0;
  std::vector<std::uint32_t> tiles_;
  bool tiles_chosen_ = false;
  std::vector<apple_media::SsrcCount> counts_;
  std::vector<std::uint32_t> retired_;
  std::vector<TileKeyframeRequest> keyframes_;
  std::vector<apple_media::DecodeFeedback> feedback_;
  std::vector<std::uint16_t> ltr_pending_;
  bool first_frame_logged_ = false;
  std::optional<std::pair<std::uint32_t, std::uint16_t>> last_audio_;
  ReceiverControl control_;
  std::bitset<128> foreign_types_;
  std::uint32_t h264_traces_ = 0;
  bool keyframe_compound_ = false;
  bool ltr_enabled_ = true;
  std::uint8_t fir_sequence_ = 0;
  std::uint64_t long_ticks_ = 0;
  std::chrono::steady_clock::time_point started_ = std::chrono::steady_clock::now();
};

}  // namespace vnc_engine::media

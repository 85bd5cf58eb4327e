// What the receiver's "RCTL" reports tell the host: when the last video packet arrived, how many
// have, and how much the packets queue on the way, estimated from their 24 kHz RTP timestamps
// against their arrival by a fast and a slow smoothed offset.
#pragma once

#include "vnc_engine/media/rtcp.hpp"

#include <cstdint>
#include <optional>
#include <utility>
#include <vector>

namespace vnc_engine::media {

class DelayEstimator {
 public:
  static constexpr std::size_t timestamp_capacity = 16;
  // Further from the estimates than this, the stream has jumped: start again from this packet.
  static constexpr double restart_beyond_ms = 30000;

  // Only the first packet of each timestamp of an SSRC counts.
  void on_packet(std::uint32_t ssrc, std::uint32_t timestamp, std::uint64_t now);
  void reset() { *this = {}; }

  double fast() const { return fast_; }
  double slow() const { return slow_; }

 private:
  struct Base {
    std::uint64_t arrival = 0;
    std::uint32_t timestamp = 0;
  };

  std::vector<std::pair<std::uint32_t, std::uint32_t>> last_timestamps_;  // SSRC, RTP timestamp
  std::optional<Base> base_;
  double fast_ = 0;
  double slow_ = 0;
};

class ReceiverControl {
 public:
  // A video packet that passed SRTP, at now (milliseconds since the receiver started).
  void on_video_packet(std::uint32_t ssrc, std::uint32_t timestamp, std::uint64_t now);
  // A new tile set or stream group: the packets are counted and timed afresh.
  void reset_packet_timing();
  // The report a 20 ms tick sends, if one is due: after the first packet, at least 50 ms apart.
  // Taking it counts as sending it, whether or not it goes out.
  std::optional<RctlFields> take_due(std::uint64_t now);

  const DelayEstimator& delay() const { return delay_; }

 private:
  struct LastPacket {
    std::uint32_t timestamp = 0;
    std::uint64_t arrival = 0;
  };

  std::optional<LastPacket> last_packet_;
  std::uint32_t packet_counter_ = 0;
  DelayEstimator delay_;
  std::optional<std::uint64_t> last_report_;
};

}  // namespace vnc_engine::media

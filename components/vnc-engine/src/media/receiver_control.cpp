#include "vnc_engine/media/receiver_control.hpp"

#include <algorithm>
#include <cmath>

namespace vnc_engine::media {

namespace {

constexpr double kVideoClockHz = 24000;

}  // namespace

void DelayEstimator::on_packet(std::uint32_t ssrc, std::uint32_t timestamp, std::uint64_t now) {
  auto seen = std::find_if(last_timestamps_.begin(), last_timestamps_.end(), [&](const auto& e) { return e.first == ssrc; });
  if (seen != last_timestamps_.end()) {
    if (seen->second == timestamp) return;
    seen->second = timestamp;
  } else {
    if (last_timestamps_.size() >= timestamp_capacity) last_timestamps_.erase(last_timestamps_.begin());
    last_timestamps_.emplace_back(ssrc, timestamp);
  }
  const auto restart = [&] {
    base_ = Base{now, timestamp};
    fast_ = 0;
    slow_ = 0;
  };
  if (!base_) return restart();
  const std::uint64_t elapsed = std::min<std::uint64_t>(now > base_->arrival ? now - base_->arrival : 0, UINT32_MAX);
  const std::uint32_t ticks = timestamp - base_->timestamp;
  const double offset = static_cast<double>(elapsed) - static_cast<double>(ticks) * 1000 / kVideoClockHz;
  if (std::abs(offset - fast_) > restart_beyond_ms || std::abs(offset - slow_) > restart_beyond_ms) return restart();
  fast_ = 0.9 * fast_ + 0.1 * offset;
  slow_ = 0.9999 * slow_ + 0.0001 * offset;
  // The slow estimate follows the least delay seen: a queue only adds to it.
  slow_ = std::min(slow_, fast_);
}

void ReceiverControl::on_video_packet(std::uint32_t ssrc, std::uint32_t timestamp, std::uint64_t now) {
  last_packet_ = LastPacket{timestamp, now};
  ++packet_counter_;
  delay_.on_packet(ssrc, timestamp, now);
}

void ReceiverControl::reset_packet_timing() {
  last_packet_.reset();
  packet_counter_ = 0;
  delay_.reset();
}

std::optional<RctlFields> ReceiverControl::take_due(std::uint64_t now) {
  if (!last_packet_) return std::nullopt;
  if (last_report_ && now - std::min(now, *last_report_) < rctl_spacing_ms) return std::nullopt;
  last_report_ = now;
  return RctlFields{.last_rtp_timestamp = last_packet_->timestamp,
                    .since_last_packet_ms = now - std::min(now, last_packet_->arrival),
                    .now_ms = now,
                    .fast_delay_ms = delay_.fast(),
                    .slow_delay_ms = delay_.slow(),
                    .video_packet_counter = packet_counter_};
}

}  // namespace vnc_engine::media

// The RTCP the receiver sends on its legs (reports, "RCTL", LTR acknowledgements, keyframe
// requests), when it sends them, and the host's sender reports it reads back.
#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <span>
#include <utility>
#include <vector>

namespace vnc_engine::media {

using Bytes = std::vector<std::uint8_t>;

struct ReportBlock {
  std::uint32_t ssrc = 0;
  std::uint32_t extended_highest = 0;
  std::uint32_t lsr = 0;
  std::uint32_t dlsr = 0;
};

struct RctlFields {
  std::uint32_t last_rtp_timestamp = 0;
  std::uint64_t since_last_packet_ms = 0;
  std::uint64_t now_ms = 0;
  double fast_delay_ms = 0;
  double slow_delay_ms = 0;
  std::uint32_t video_packet_counter = 0;
};

inline constexpr std::size_t max_report_blocks = 31;

// At most 31 blocks; the rest are left out.
Bytes build_receiver_report(std::uint32_t sender_ssrc, std::span<const ReportBlock> blocks);
Bytes build_sender_report(std::uint32_t sender_ssrc, std::uint32_t ntp_seconds, std::uint32_t ntp_fraction,
                          std::uint32_t rtp_timestamp);
Bytes build_rctl(std::uint32_t sender_ssrc, const RctlFields& fields);
Bytes build_ltr_ack(std::uint32_t sender_ssrc, std::uint16_t don);
Bytes build_pli(std::uint32_t sender_ssrc, std::uint32_t media_ssrc);
Bytes build_fir(std::uint32_t sender_ssrc, std::uint32_t target_ssrc, std::uint8_t sequence);
Bytes build_keyframe_compound(std::uint32_t sender_ssrc, std::uint32_t media_ssrc, std::uint8_t sequence);
// Sent three times in a row when compound requests are off.
Bytes build_single_keyframe_request(std::uint32_t own_ssrc, std::uint8_t tile);

// The NTP timestamp of a wall-clock instant; before 1970 it reads as 1970.
std::pair<std::uint32_t, std::uint32_t> ntp_timestamp(std::chrono::system_clock::time_point wall);
// The client's 24 kHz video clock since the receiver started.
std::uint32_t sender_rtp_timestamp(std::chrono::nanoseconds since_start);
// Delay since a sender report in 1/65536 s.
std::uint32_t dlsr(std::chrono::nanoseconds since_report);

// What a 500 ms tick sends besides the video receiver report (ticks count from 1).
struct PeriodicReports {
  bool sender_report = false;  // ahead of the video receiver report, in one compound
  bool audio_report = false;
};
PeriodicReports periodic_reports(std::uint64_t tick);

inline constexpr std::uint64_t rctl_spacing_ms = 50;

struct TileKeyframeRequest {
  std::optional<std::uint64_t> last_request{};
  std::uint64_t wanted_since = 0;
  std::uint32_t attempts = 0;
  std::uint8_t tile = 0;
};

// Every 150 ms for the first 20 attempts, then every second.
bool keyframe_request_due(const TileKeyframeRequest& request, std::uint64_t now);

struct SenderReport {
  std::uint32_t ssrc = 0;
  std::uint32_t ntp_seconds = 0;
  std::uint32_t ntp_fraction = 0;
};

// The sender reports of an RTCP compound, walked until a packet does not fit.
std::vector<SenderReport> sender_reports_in(std::span<const std::uint8_t> compound);

// The last sender report heard from each SSRC on a leg, at most 64.
template <class Instant>
class SenderReportTable {
 public:
  static constexpr std::size_t capacity = 64;

  struct Entry {
    std::uint32_t ssrc = 0;
    std::uint32_t lsr = 0;
    Instant arrival{};
  };

  void record(const SenderReport& report, Instant arrival) {
    const auto lsr = static_cast<std::uint32_t>(std::uint64_t{report.ntp_seconds} * 65536 + report.ntp_fraction / 65536);
    for (auto& entry : entries_)
      if (entry.ssrc == report.ssrc) {
        entry = {report.ssrc, lsr, arrival};
        return;
      }
    if (entries_.size() < capacity) {
      entries_.push_back({report.ssrc, lsr, arrival});
      return;
    }
    auto* oldest = &entries_.front();
    for (auto& entry : entries_)
      if (entry.arrival < oldest->arrival) oldest = &entry;
    *oldest = {report.ssrc, lsr, arrival};
  }

  const Entry* find(std::uint32_t ssrc) const {
    for (const auto& entry : entries_)
      if (entry.ssrc == ssrc) return &entry;
    return nullptr;
  }

  const std::vector<Entry>& entries() const { return entries_; }

 private:
  std::vector<Entry> entries_;
};

}  // namespace vnc_engine::media

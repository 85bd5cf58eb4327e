// The receiver's 500 ms watchdog: refreshes the ages and decoder flags of MediaStats, tells a
// dead stream from a stalled decoder and a still screen, and says when to raise the stall flag.
#pragma once

#include "vnc_engine/media/stats.hpp"

#include <cstdint>
#include <optional>

namespace vnc_engine::media {

// Milliseconds since the receiver started; kept by the receive and video paths.
struct StreamTiming {
  std::optional<std::uint64_t> last_video_packet{};
  std::optional<std::uint64_t> video_run_start{};
  std::optional<std::uint64_t> last_video_report{};
  std::optional<std::uint64_t> last_stall_signal{};
  std::uint64_t stream_start = 0;  // a new group sets it again
  std::optional<std::uint64_t> first_submit{};
  std::uint64_t last_progress = 0;
  std::uint64_t last_presented = 0;
  bool ever_presented = false;
  bool quiet_logged = false;
};

struct ParameterSetSummary {
  bool have_vps = false;
  bool have_sps = false;
  std::uint64_t pps_count = 0;
};

inline constexpr std::uint64_t dead_after_ms = 10000;
inline constexpr std::uint64_t decode_stall_after_ms = 5000;
inline constexpr std::uint64_t stall_signal_every_ms = 5000;

// True when the stall flag is to be raised now; the caller publishes the record.
bool watchdog_tick(MediaStats& stats, StreamTiming& timing, const ParameterSetSummary& sets, std::uint64_t pinhole_sends,
                   std::uint64_t now);

}  // namespace vnc_engine::media

#include "vnc_engine/media/watchdog.hpp"

#include "logging/log.hpp"

#include <algorithm>

namespace vnc_engine::media {

namespace {

constexpr std::string_view kWatchdogLog = "vnc_engine::media";

std::uint64_t since(std::uint64_t now, std::uint64_t then) { return now > then ? now - then : 0; }

}  // namespace

bool watchdog_tick(MediaStats& stats, StreamTiming& t, const ParameterSetSummary& sets, std::uint64_t pinhole_sends,
                   std::uint64_t now) {
  stats.have_vps = sets.have_vps;
  stats.have_sps = sets.have_sps;
  stats.pps_count = static_cast<std::uint32_t>(std::min<std::uint64_t>(sets.pps_count, UINT32_MAX));
  stats.pinhole_sends = pinhole_sends;
  stats.last_progress_age_ms = since(now, t.last_progress);
  stats.last_presented_age_ms = t.ever_presented ? since(now, t.last_presented)
                                : t.first_submit  ? since(now, *t.first_submit)
                                                  : stats.last_progress_age_ms;

  const std::uint64_t packet_age = since(now, t.last_video_packet.value_or(t.stream_start));
  const std::uint64_t report_age = since(now, t.last_video_report.value_or(t.stream_start));
  stats.video_packet_age_ms = packet_age;
  stats.video_report_age_ms = report_age;
  std::uint64_t decode_age = 0;
  if (t.video_run_start)
    decode_age = since(now, t.ever_presented ? std::max(*t.video_run_start, t.last_presented) : *t.video_run_start);

  const auto previous = stats.stall;
  if (packet_age >= dead_after_ms && report_age >= dead_after_ms) {
    stats.stall = MediaStall::Dead;
    if (!previous)
      logging::warn(kWatchdogLog, "media stream dead: no video packet and no host report on the video leg",
                    {{"packet_age_ms", packet_age}, {"report_age_ms", report_age}, {"frames_presented", stats.frames_presented}});
  } else if (packet_age < decode_stall_after_ms && decode_age >= decode_stall_after_ms) {
    stats.stall = MediaStall::Decode;
    if (!previous)
      logging::warn(kWatchdogLog, "media video decode stalled: packets arrive but no frame presented within the stall window",
                    {{"presented_age_ms", stats.last_presented_age_ms},
                     {"decode_age_ms", decode_age},
                     {"ever_presented", t.ever_presented},
                     {"access_units", stats.access_units_decoded},
                     {"frames_presented", stats.frames_presented},
                     {"decode_failures", stats.decode_failures},
                     {"configure_failures", stats.configure_failures},
                     {"last_error", stats.last_decoder_error.value_or("")}});
  } else {
    stats.stall.reset();
    if (previous) logging::debug(kWatchdogLog, "media video resumed after a stall");
  }

  if (!stats.stall && packet_age >= decode_stall_after_ms && report_age < dead_after_ms && t.last_video_packet) {
    if (!t.quiet_logged)
      logging::debug(kWatchdogLog, "media video quiet: no packets while the host's reports continue (a still screen)",
                     {{"packet_age_ms", packet_age}, {"report_age_ms", report_age}});
    t.quiet_logged = true;
  } else {
    t.quiet_logged = false;
  }

  if (!stats.stall) {
    t.last_stall_signal.reset();
    return false;
  }
  if (t.last_stall_signal && since(now, *t.last_stall_signal) < stall_signal_every_ms) return false;
  t.last_stall_signal = now;
  return true;
}

}  // namespace vnc_engine::media

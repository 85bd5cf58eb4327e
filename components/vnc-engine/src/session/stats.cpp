#include "vnc_engine/session/stats.hpp"

#include <limits>
#include <tuple>

namespace vnc_engine::session::stats {

namespace {

constexpr std::uint64_t kMax = std::numeric_limits<std::uint64_t>::max();

std::uint64_t elapsed_micros(Clock::time_point from, Clock::time_point to) {
  if (to <= from) return 0;
  return static_cast<std::uint64_t>(std::chrono::duration_cast<std::chrono::microseconds>(to - from).count());
}

std::uint64_t count_of(const std::vector<session_core::EncodingCount>& list, std::int32_t encoding) {
  for (const auto& entry : list) {
    if (entry.encoding == encoding) return entry.count;
  }
  return 0;
}

}  // namespace

bool is_pixel_encoding(std::int32_t encoding) {
  return (encoding >= 0 && encoding <= 16) || encoding == 1000 || encoding == 1001 || encoding == 1002 ||
         encoding == 1011;
}

std::uint64_t per_second(std::uint64_t current, std::uint64_t baseline, std::uint64_t elapsed) {
  if (elapsed == 0 || current <= baseline) return 0;
  const unsigned __int128 rate = static_cast<unsigned __int128>(current - baseline) * 1'000'000u / elapsed;
  return rate > kMax ? kMax : static_cast<std::uint64_t>(rate);
}

std::array<std::uint64_t, 3> media_counters(const vnc_engine::media::MediaStats& stats) {
  return {stats.video_bytes, stats.audio_bytes, stats.frames_presented};
}

RateMeter::RateMeter(const session_core::SessionSnapshot& snapshot, std::uint64_t bytes_written,
                     Clock::time_point now) {
  rebase(snapshot, bytes_written, now);
}

void RateMeter::rebase(const session_core::SessionSnapshot& snapshot, std::uint64_t bytes_written,
                       Clock::time_point now) {
  at_ = now;
  bytes_received_ = snapshot.bytes_received;
  bytes_written_ = bytes_written;
  decode_micros_ = snapshot.decode_micros;
  encoding_stats_ = snapshot.encoding_stats;
  media_stats_ = snapshot.media_stats;
}

bool RateMeter::tick(session_core::SessionSnapshot& snapshot, std::uint64_t bytes_written, Clock::time_point now) {
  const auto media_totals = [](const std::optional<vnc_engine::media::MediaStats>& stats) {
    return stats ? std::optional(media_counters(*stats)) : std::nullopt;
  };
  const bool totals_moved = snapshot.bytes_received != bytes_received_ || bytes_written != bytes_written_ ||
                            snapshot.decode_micros != decode_micros_ || snapshot.encoding_stats != encoding_stats_ ||
                            media_totals(snapshot.media_stats) != media_totals(media_stats_);
  const auto figures_before = std::tuple(snapshot.receive_rate, snapshot.send_rate, snapshot.decode_load,
                                         snapshot.media_rates, snapshot.recent_encodings);
  const std::uint64_t elapsed = elapsed_micros(at_, now);
  snapshot.receive_rate = per_second(snapshot.bytes_received, bytes_received_, elapsed);
  snapshot.send_rate = per_second(bytes_written, bytes_written_, elapsed);
  snapshot.decode_load = per_second(snapshot.decode_micros, decode_micros_, elapsed);

  if (snapshot.media_stats) {
    // Media that started since the last tick is rated from zero.
    const auto current = media_counters(*snapshot.media_stats);
    const auto baseline = media_stats_ ? media_counters(*media_stats_) : std::array<std::uint64_t, 3>{};
    snapshot.media_rates = std::array<std::uint64_t, 3>{per_second(current[0], baseline[0], elapsed),
                                                        per_second(current[1], baseline[1], elapsed),
                                                        per_second(current[2], baseline[2], elapsed)};
  } else {
    snapshot.media_rates.reset();
  }

  std::vector<session_core::EncodingCount> recent;
  for (const auto& entry : snapshot.encoding_stats) {
    if (!is_pixel_encoding(entry.encoding)) continue;
    const std::uint64_t before = count_of(encoding_stats_, entry.encoding);
    if (entry.count > before) recent.push_back({entry.count - before, entry.encoding});
  }
  // A quiet second keeps the last list, so the panel does not blank between updates.
  if (!recent.empty()) snapshot.recent_encodings = std::move(recent);

  rebase(snapshot, bytes_written, now);
  return totals_moved || figures_before != std::tie(snapshot.receive_rate, snapshot.send_rate, snapshot.decode_load,
                                                    snapshot.media_rates, snapshot.recent_encodings);
}

}  // namespace vnc_engine::session::stats

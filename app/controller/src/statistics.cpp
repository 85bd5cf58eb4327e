#include "velmarquin/app/statistics.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <limits>

namespace velmarquin::app {
namespace {

using Wide = unsigned __int128;

std::int32_t saturated_wide(Wide value) {
  constexpr auto kMax = static_cast<Wide>(std::numeric_limits<std::int32_t>::max());
  return static_cast<std::int32_t>(value > kMax ? kMax : value);
}

}  // namespace

std::string format_share_summary(std::vector<ShareEntry> entries) {
  std::ranges::stable_sort(entries, [](const ShareEntry& a, const ShareEntry& b) { return a.count > b.count; });
  Wide total = 0;
  for (const auto& entry : entries) total += entry.count;
  if (total == 0) return {};
  std::string out;
  for (const auto& entry : entries) {
    const auto percent = static_cast<std::uint64_t>((Wide{entry.count} * 100 + total / 2) / total);
    if (!out.empty()) out += ", ";
    out += fmt::format("{} {}%", entry.name, percent);
  }
  return out;
}

std::int32_t saturated_i32(std::uint64_t value) { return saturated_wide(value); }

std::int32_t kbit_per_second(std::uint64_t bytes_per_second) { return saturated_wide(Wide{bytes_per_second} * 8 / 1000); }

SessionStatistics media_statistics(const MediaFigures& media) {
  SessionStatistics s;
  s.kind = SessionStatistics::Kind::HighPerformance;
  const Wide tiles = media.tiles == 0 ? 1 : media.tiles;
  s.tiles = saturated_i32(media.tiles);
  s.frame_rate = saturated_wide((Wide{media.units_per_second} + tiles / 2) / tiles);
  s.video_kbps = kbit_per_second(media.video_bytes_per_second);
  s.audio_kbps = kbit_per_second(media.audio_bytes_per_second);
  s.keyframe_requests = saturated_i32(media.keyframe_requests);
  s.incomplete_units = saturated_i32(media.incomplete_units);
  s.h264 = media.h264;
  s.has_audio = media.audio_active;
  s.width = saturated_i32(media.picture_width);
  s.height = saturated_i32(media.picture_height);
  return s;
}

SessionStatistics vnc_statistics(const TrafficFigures& traffic, std::uint64_t decode_micros_per_second) {
  SessionStatistics s;
  s.kind = SessionStatistics::Kind::Vnc;
  s.width = saturated_i32(traffic.width);
  s.height = saturated_i32(traffic.height);
  s.received_kbps = saturated_i32(traffic.received_bytes_per_second / 125);
  s.sent_kbps = saturated_i32(traffic.sent_bytes_per_second / 125);
  s.decode_ms_per_second = saturated_i32(decode_micros_per_second / 1000);
  s.codecs = format_share_summary(traffic.mix);
  return s;
}

SessionStatistics rdp_statistics(const TrafficFigures& traffic, const std::optional<SoundFormat>& sound) {
  SessionStatistics s;
  s.kind = SessionStatistics::Kind::Rdp;
  s.width = saturated_i32(traffic.width);
  s.height = saturated_i32(traffic.height);
  s.received_kbps = saturated_i32(traffic.received_bytes_per_second / 125);
  s.sent_kbps = saturated_i32(traffic.sent_bytes_per_second / 125);
  s.codecs = format_share_summary(traffic.mix);
  if (sound) {
    s.has_audio = true;
    s.audio_sample_rate = saturated_i32(sound->sample_rate);
    s.audio_channels = saturated_i32(sound->channels);
  }
  return s;
}

}  // namespace velmarquin::app

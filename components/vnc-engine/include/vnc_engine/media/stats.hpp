// What the High Performance receiver counts and publishes; the session copies it into its
// snapshot and the negotiation reads its stall.
#pragma once

#include "media_native/decoder.hpp"

#include <cstdint>
#include <optional>
#include <string>

namespace vnc_engine::media {

enum class MediaStall : std::uint8_t { Decode = 0, Dead = 1 };

// Counters saturate; ages are milliseconds.
struct MediaStats {
  media_native::VideoCodec codec = media_native::VideoCodec::Hevc;
  std::uint64_t video_packets = 0;
  std::uint64_t video_bytes = 0;
  std::uint64_t video_auth_failures = 0;
  std::uint64_t access_units_decoded = 0;
  std::uint64_t incomplete_access_units = 0;
  std::uint64_t keyframe_requests = 0;
  std::uint64_t decode_failures = 0;
  bool have_vps = false;
  bool have_sps = false;
  std::uint32_t pps_count = 0;
  std::uint64_t configure_calls = 0;
  std::uint64_t configure_failures = 0;
  std::uint64_t idr_access_units = 0;
  std::uint64_t unmapped_access_units = 0;
  std::uint64_t ltr_acks = 0;
  std::uint64_t rctl_reports = 0;
  std::optional<std::string> last_decoder_error{};
  std::uint64_t pinhole_sends = 0;
  std::uint64_t adoptions = 0;
  std::uint64_t last_progress_age_ms = 0;
  std::uint64_t frames_presented = 0;
  std::uint64_t last_presented_age_ms = 0;
  std::uint64_t video_packet_age_ms = 0;
  std::uint64_t video_report_age_ms = 0;
  std::optional<MediaStall> stall{};
  std::uint32_t backing_width = 0;
  std::uint32_t backing_height = 0;
  std::uint32_t tile_count = 0;
  std::uint64_t audio_packets = 0;
  std::uint64_t audio_bytes = 0;
  std::uint64_t audio_auth_failures = 0;
  std::uint64_t audio_decode_failures = 0;
  std::uint64_t audio_late_drops = 0;
  std::uint64_t video_sender_reports = 0;
  std::uint64_t audio_sender_reports = 0;

  friend bool operator==(const MediaStats&, const MediaStats&) = default;
};

// "MediaStats { codec: Hevc, video_packets: 0, ..., audio_sender_reports: 0 }", as the stall
// event logs it.
std::string variant_form(const MediaStats& stats);

// Adds without wrapping.
inline void add_saturating(std::uint64_t& counter, std::uint64_t amount) {
  counter = amount > UINT64_MAX - counter ? UINT64_MAX : counter + amount;
}

}  // namespace vnc_engine::media

#include "vnc_engine/media/stats.hpp"

#include <fmt/format.h>

namespace vnc_engine::media {

namespace {

std::string quoted(const std::string& text) {
  std::string out = "\"";
  for (const char c : text) {
    if (c == '"' || c == '\\') out += '\\';
    out += c;
  }
  return out + '"';
}

}  // namespace

std::string variant_form(const MediaStats& s) {
  const auto flag = [](bool value) { return value ? "true" : "false"; };
  const char* codec = s.codec == media_native::VideoCodec::H264 ? "H264" : "Hevc";
  const std::string error = s.last_decoder_error ? "Some(" + quoted(*s.last_decoder_error) + ")" : "None";
  const char* stall = !s.stall ? "None" : *s.stall == MediaStall::Dead ? "Some(Dead)" : "Some(Decode)";
  std::string out = fmt::format(
      "MediaStats {{ codec: {}, video_packets: {}, video_bytes: {}, video_auth_failures: {}, access_units_decoded: {}, "
      "incomplete_access_units: {}, keyframe_requests: {}, decode_failures: {}, have_vps: {}, have_sps: {}, "
      "pps_count: {}, configure_calls: {}, configure_failures: {}, idr_access_units: {}, unmapped_access_units: {}, "
      "ltr_acks: {}, rctl_reports: {}, last_decoder_error: {}, ",
      codec, s.video_packets, s.video_bytes, s.video_auth_failures, s.access_units_decoded, s.incomplete_access_units,
      s.keyframe_requests, s.decode_failures, flag(s.have_vps), flag(s.have_sps), s.pps_count, s.configure_calls,
      s.configure_failures, s.idr_access_units, s.unmapped_access_units, s.ltr_acks, s.rctl_reports, error);
  out += fmt::format(
      "pinhole_sends: {}, adoptions: {}, last_progress_age_ms: {}, frames_presented: {}, last_presented_age_ms: {}, "
      "video_packet_age_ms: {}, video_report_age_ms: {}, stall: {}, backing_width: {}, backing_height: {}, "
      "tile_count: {}, audio_packets: {}, audio_bytes: {}, audio_auth_failures: {}, audio_decode_failures: {}, "
      "audio_late_drops: {}, video_sender_reports: {}, audio_sender_reports: {} }}",
      s.pinhole_sends, s.adoptions, s.last_progress_age_ms, s.frames_presented, s.last_presented_age_ms,
      s.video_packet_age_ms, s.video_report_age_ms, stall, s.backing_width, s.backing_height, s.tile_count,
      s.audio_packets, s.audio_bytes, s.audio_auth_failures, s.audio_decode_failures, s.audio_late_drops,
      s.video_sender_reports, s.audio_sender_reports);
  return out;
}

}  // namespace vnc_engine::media

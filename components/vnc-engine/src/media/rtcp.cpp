#include "vnc_engine/media/rtcp.hpp"

#include <algorithm>
#include <cmath>

namespace vnc_engine::media {

namespace {

void put(Bytes& out, std::uint64_t value, unsigned width) {
  for (unsigned i = width; i-- > 0;) out.push_back(static_cast<std::uint8_t>(value >> (8 * i)));
}

// Version 2, no padding, the count or format in the low bits.
void header(Bytes& out, std::uint8_t count, std::uint8_t type, std::uint16_t words_minus_one) {
  out.push_back(static_cast<std::uint8_t>(0x80 | count));
  out.push_back(type);
  put(out, words_minus_one, 2);
}

void append(Bytes& out, const Bytes& more) { out.insert(out.end(), more.begin(), more.end()); }

constexpr std::uint8_t kSenderReport = 200;
constexpr std::uint8_t kReceiverReport = 201;
constexpr std::uint8_t kApplication = 204;
constexpr std::uint8_t kPayloadFeedback = 206;
constexpr std::uint8_t kKeyframeRequest = 192;

}  // namespace

Bytes build_receiver_report(std::uint32_t sender_ssrc, std::span<const ReportBlock> blocks) {
  const auto n = static_cast<std::uint8_t>(std::min(blocks.size(), max_report_blocks));
  Bytes out;
  out.reserve(8 + 24u * n);
  header(out, n, kReceiverReport, static_cast<std::uint16_t>(1 + 6 * n));
  put(out, sender_ssrc, 4);
  for (std::size_t k = 0; k < n; ++k) {
    put(out, blocks[k].ssrc, 4);
    put(out, 0, 4);
    put(out, blocks[k].extended_highest, 4);
    put(out, 0, 4);
    put(out, blocks[k].lsr, 4);
    put(out, blocks[k].dlsr, 4);
  }
  return out;
}

Bytes build_sender_report(std::uint32_t sender_ssrc, std::uint32_t ntp_seconds, std::uint32_t ntp_fraction,
                          std::uint32_t rtp_timestamp) {
  Bytes out;
  header(out, 0, kSenderReport, 6);
  for (const std::uint32_t word : {sender_ssrc, ntp_seconds, ntp_fraction, rtp_timestamp, 0u, 0u}) put(out, word, 4);
  return out;
}

Bytes build_rctl(std::uint32_t sender_ssrc, const RctlFields& f) {
  Bytes out;
  header(out, 0, kApplication, 7);
  put(out, sender_ssrc, 4);
  for (const char c : {'R', 'C', 'T', 'L'}) out.push_back(static_cast<std::uint8_t>(c));
  for (const std::uint8_t b : {0x85, 0x00, 0x00, 0x04}) out.push_back(b);
  put(out, (f.last_rtp_timestamp >> 8) & 0xFFFF, 2);
  put(out, 0, 4);
  put(out, std::min<std::uint64_t>(f.since_last_packet_ms, 65535), 2);
  put(out, f.now_ms * 128 / 125 % 65536, 2);
  const double delay = std::round(std::max(f.fast_delay_ms - f.slow_delay_ms, 0.0) / 1000 * 8192);
  put(out, static_cast<std::uint64_t>(std::clamp(delay, 0.0, 65535.0)), 2);
  put(out, f.video_packet_counter % 4096, 2);
  put(out, 60000, 2);
  return out;
}

Bytes build_ltr_ack(std::uint32_t sender_ssrc, std::uint16_t don) {
  Bytes out;
  header(out, 0, kApplication, 3);
  put(out, sender_ssrc, 4);
  put(out, 5, 4);
  put(out, don, 4);
  return out;
}

Bytes build_pli(std::uint32_t sender_ssrc, std::uint32_t media_ssrc) {
  Bytes out;
  header(out, 1, kPayloadFeedback, 2);
  put(out, sender_ssrc, 4);
  put(out, media_ssrc, 4);
  return out;
}

Bytes build_fir(std::uint32_t sender_ssrc, std::uint32_t target_ssrc, std::uint8_t sequence) {
  Bytes out;
  header(out, 4, kPayloadFeedback, 4);
  put(out, sender_ssrc, 4);
  put(out, 0, 4);
  put(out, target_ssrc, 4);
  out.push_back(sequence);
  put(out, 0, 3);
  return out;
}

Bytes build_keyframe_compound(std::uint32_t sender_ssrc, std::uint32_t media_ssrc, std::uint8_t sequence) {
  Bytes out = build_receiver_report(sender_ssrc, {});
  append(out, build_fir(sender_ssrc, media_ssrc, sequence));
  append(out, build_pli(sender_ssrc, media_ssrc));
  header(out, 0, kKeyframeRequest, 1);
  put(out, media_ssrc, 4);
  return out;
}

Bytes build_single_keyframe_request(std::uint32_t own_ssrc, std::uint8_t tile) {
  Bytes out;
  header(out, 0, kKeyframeRequest, 2);
  put(out, static_cast<std::uint32_t>(own_ssrc + tile), 4);
  for (const std::uint8_t b : {0x0F, 0x00, 0x02, 0x20}) out.push_back(b);
  return out;
}

std::pair<std::uint32_t, std::uint32_t> ntp_timestamp(std::chrono::system_clock::time_point wall) {
  constexpr std::uint64_t kNtpToUnix = 2208988800u;
  const auto since_epoch = std::chrono::duration_cast<std::chrono::nanoseconds>(wall.time_since_epoch()).count();
  if (since_epoch < 0) return {static_cast<std::uint32_t>(kNtpToUnix), 0};
  const auto ns = static_cast<std::uint64_t>(since_epoch);
  const std::uint64_t seconds = ns / 1'000'000'000u;
  const std::uint64_t fraction = (ns % 1'000'000'000u) * (std::uint64_t{1} << 32) / 1'000'000'000u;
  return {static_cast<std::uint32_t>(seconds + kNtpToUnix), static_cast<std::uint32_t>(fraction)};
}

namespace {

std::uint32_t scaled_seconds(std::chrono::nanoseconds elapsed, std::uint64_t per_second) {
  if (elapsed.count() <= 0) return 0;
  const unsigned __int128 value = static_cast<unsigned __int128>(elapsed.count()) * per_second / 1'000'000'000u;
  return value > 0xFFFFFFFFu ? 0xFFFFFFFFu : static_cast<std::uint32_t>(value);
}

}  // namespace

std::uint32_t sender_rtp_timestamp(std::chrono::nanoseconds since_start) { return scaled_seconds(since_start, 24000); }

std::uint32_t dlsr(std::chrono::nanoseconds since_report) { return scaled_seconds(since_report, 65536); }

PeriodicReports periodic_reports(std::uint64_t tick) { return {tick % 10 == 0, tick % 2 == 0}; }

bool keyframe_request_due(const TileKeyframeRequest& request, std::uint64_t now) {
  if (!request.last_request) return true;
  const std::uint64_t since = now > *request.last_request ? now - *request.last_request : 0;
  return since >= (request.attempts < 20 ? 150u : 1000u);
}

std::vector<SenderReport> sender_reports_in(std::span<const std::uint8_t> compound) {
  std::vector<SenderReport> out;
  std::size_t offset = 0;
  while (compound.size() - offset >= 4 && (compound[offset] & 0xC0) == 0x80) {
    const std::size_t words = static_cast<std::size_t>(compound[offset + 2] << 8 | compound[offset + 3]);
    const std::size_t length = 4 * (words + 1);
    if (length > compound.size() - offset) break;
    if (compound[offset + 1] == kSenderReport && words > 5) {
      const auto word = [&](std::size_t at) {
        return std::uint32_t{compound[at]} << 24 | std::uint32_t{compound[at + 1]} << 16 | std::uint32_t{compound[at + 2]} << 8 |
               compound[at + 3];
      };
      out.push_back({word(offset + 4), word(offset + 8), word(offset + 12)});
    }
    offset += length;
  }
  return out;
}

}  // namespace vnc_engine::media

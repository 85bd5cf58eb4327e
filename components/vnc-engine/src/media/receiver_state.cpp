// What the receiving task does with each datagram and tick.
#include "apple_media/hevc.hpp"
#include "apple_media/rtp.hpp"
#include "logging/log.hpp"
#include "vnc_engine/media/media_receiver.hpp"
#include "vnc_engine/media/trace.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <cstdlib>

namespace vnc_engine::media {
namespace {

constexpr std::string_view kReceiverLog = "vnc_engine::media";
constexpr std::uint8_t kH264Type = 123;
constexpr std::uint8_t kHevcType = 100;
constexpr std::uint8_t kAudioType = 101;
constexpr std::uint64_t kTileMinimumPackets = 5;
constexpr std::uint64_t kTileSearchAfterMs = 2000;
constexpr std::uint64_t kNewRunAfterMs = 1001;
constexpr std::size_t kMaxCountedSsrcs = 64;
constexpr std::size_t kMaxH264Sets = 64;
constexpr std::uint32_t kMaxH264Traces = 160;

using Clock = std::chrono::steady_clock;
using session_core::error::SessionError;
using session_core::error::SessionErrorKind;

std::string detail_of(const apple_media::MediaErrorKind& error) {
  if (error.variant() == apple_media::MediaErrorKind::Variant::AuthenticationFailed) return "srtp authentication";
  if (error.variant() == apple_media::MediaErrorKind::Variant::Replay) return "srtp replay";
  return error.context();
}

SessionError media_failure(const apple_media::MediaErrorKind& error) {
  return SessionError(SessionErrorKind::Protocol, "media: " + error.text());
}

bool rtp_version_2(std::span<const std::uint8_t> datagram) {
  return datagram.size() >= 2 && datagram[0] >= 0x80 && datagram[0] <= 0xBF;
}
bool is_rtcp(std::span<const std::uint8_t> datagram) { return (datagram[1] & 0x60) == 0x40; }

ReportBlock block_for(std::uint32_t ssrc, const apple_media::srtp::SrtpReceiver& srtp, const MediaLeg& leg,
                      Clock::time_point at) {
  ReportBlock block{.ssrc = ssrc, .extended_highest = apple_media::srtp::find_stream(srtp, ssrc).value_or(0)};
  if (const auto* report = leg.reports().find(ssrc)) {
    block.lsr = report->lsr;
    block.dlsr = dlsr(at - report->arrival);
  }
  return block;
}

}  // namespace

apple_media::MediaResult<MediaLeg> MediaLeg::make(std::shared_ptr<UdpSocket> socket, asio::ip::udp::endpoint host,
                                                  std::uint32_t own_ssrc, std::span<const std::uint8_t> send_key,
                                                  std::span<const std::uint8_t> receive_key) {
  auto sender = apple_media::srtp::SrtcpSender::from_key_blob(send_key, true);
  if (!sender) return std::unexpected(sender.error());
  auto receiver = apple_media::srtp::SrtcpReceiver::from_key_blob(receive_key);
  if (!receiver) return std::unexpected(receiver.error());
  return MediaLeg(std::move(socket), std::move(host), own_ssrc, std::move(*sender), std::move(*receiver));
}

bool MediaLeg::send_report(std::span<const std::uint8_t> compound) {
  if (!sender_.protect(compound, protected_)) return false;
  std::error_code error;
  if (socket_) socket_->send_to(asio::buffer(protected_), host_, 0, error);
  const auto server = host_.address().to_string() + ":" + std::to_string(host_.port());
  if (error) {
    if (!failing_) logging::warn(kReceiverLog, "media reports cannot be sent to the host", {{"server", server}, {"error", error.message()}});
    failing_ = true;
    return false;
  }
  if (failing_) logging::debug(kReceiverLog, "media reports reach the host again", {{"server", server}});
  failing_ = false;
  return true;
}

std::size_t MediaLeg::receive_rtcp(std::span<std::uint8_t> packet, Clock::time_point arrival) {
  auto length = receiver_.unprotect(packet);
  if (!length) return 0;
  const auto reports = sender_reports_in(packet.first(*length));
  for (const auto& report : reports) reports_.record(report, arrival);
  return reports.size();
}

MediaReceiverState::MediaReceiverState(MediaPorts ports, MediaLeg audio_leg, MediaLeg video_leg,
                                       apple_media::srtp::SrtpReceiver video_srtp,
                                       std::optional<apple_media::srtp::SrtpReceiver> audio_srtp,
                                       std::unique_ptr<media_native::VideoDecoder> video,
                                       std::unique_ptr<media_native::AudioDecoder> audio, StreamGeometry layout,
                                       VideoCodec codec, const apple_media::MediaLimits& limits)
    : ports_(std::move(ports)),
      audio_leg_(std::move(audio_leg)),
      video_leg_(std::move(video_leg)),
      video_srtp_(std::move(video_srtp)),
      audio_srtp_(std::move(audio_srtp)),
      video_(std::move(video)),
      audio_(std::move(audio)),
      layout_(layout),
      codec_(codec),
      shared_{.token = ports_.token, .stats = watch_.subscribe()},
      reorder_(limits, codec == VideoCodec::H264) {
  stats_.codec = codec;
  stats_.backing_width = layout.backing_width;
  stats_.backing_height = layout.backing_height;
  stats_.tile_count = layout.tiles;
  keyframe_compound_ = std::getenv("RFB_MEDIA_KEYFRAME_COMPOUND") != nullptr;
  ltr_enabled_ = std::getenv("RFB_MEDIA_NO_LTR") == nullptr;
  watch_.send_replace(stats_);
}

std::expected<std::pair<std::shared_ptr<MediaReceiverState>, MediaHandles>, SessionError> MediaReceiverState::make(
    ReceiverStart& start) {
  const auto& keys = start.keys;
  auto video_srtp = apple_media::srtp::SrtpReceiver::from_key_blob(keys.video_receive_key.span());
  if (!video_srtp) return std::unexpected(media_failure(video_srtp.error()));
  const auto& host = start.ports.host;
  auto audio_leg = MediaLeg::make(start.ports.audio, host, keys.audio_ssrc, keys.audio_send_key.span(),
                                  keys.audio_receive_key.span());
  if (!audio_leg) return std::unexpected(media_failure(audio_leg.error()));
  const asio::ip::udp::endpoint video_host(host.address(), static_cast<std::uint16_t>(host.port() + 1));
  auto video_leg = MediaLeg::make(start.ports.video, video_host, keys.video_ssrc, keys.video_send_key.span(),
                                  keys.video_receive_key.span());
  if (!video_leg) return std::unexpected(media_failure(video_leg.error()));
  auto video = start.factory->video_decoder_with(start.layout, start.codec);
  if (!video) return std::unexpected(std::move(video.error()));
  std::optional<apple_media::srtp::SrtpReceiver> audio_srtp;
  if (start.audio) {
    auto made = apple_media::srtp::SrtpReceiver::from_key_blob(keys.audio_receive_key.span());
    if (!made) return std::unexpected(media_failure(made.error()));
    audio_srtp.emplace(std::move(*made));
  }
  auto state = std::make_shared<MediaReceiverState>(start.ports, std::move(*audio_leg), std::move(*video_leg),
                                                    std::move(*video_srtp), std::move(audio_srtp), std::move(*video),
                                                    std::move(start.audio), start.layout, start.codec, start.limits);
  return std::pair{state, state->shared_};
}

void MediaReceiverState::publish() { watch_.send_replace(stats_); }

void MediaReceiverState::reset_packet_timing() { control_.reset_packet_timing(); }

void MediaReceiverState::on_video_datagram(std::span<std::uint8_t> datagram, bool truncated, std::uint64_t now) {
  if (!rtp_version_2(datagram)) return;
  if (is_rtcp(datagram)) {
    if (truncated) return;
    const auto reports = video_leg_.receive_rtcp(datagram, Clock::now());
    add_saturating(stats_.video_sender_reports, reports);
    if (reports > 0) timing_.last_video_report = now;
    return;
  }
  const std::uint8_t type = datagram[1] & 0x7F;
  if (type != (codec_ == VideoCodec::H264 ? kH264Type : kHevcType)) {
    trace_foreign_type(datagram, truncated, type);
    return;
  }
  // Cut short by the socket: its tag is gone, so it counts as a packet that did not authenticate.
  if (truncated) {
    add_saturating(stats_.video_auth_failures, 1);
    return;
  }
  auto opened = video_srtp_.unprotect(datagram);
  if (!opened) {
    add_saturating(stats_.video_auth_failures, 1);
    return;
  }
  add_saturating(stats_.video_packets, 1);
  add_saturating(stats_.video_bytes, datagram.size());
  ports_.stop_priming->store(true);
  if (!timing_.last_video_packet || now - *timing_.last_video_packet >= kNewRunAfterMs) timing_.video_run_start = now;
  timing_.last_video_packet = now;
  const auto& header = opened->header;
  auto counted = std::find_if(counts_.begin(), counts_.end(), [&](const auto& c) { return c.ssrc == header.ssrc; });
  if (counted != counts_.end()) {
    add_saturating(counted->packets, 1);
  } else if (counts_.size() < kMaxCountedSsrcs) {
    counts_.push_back({header.ssrc, 1});
  }
  maintain_tile_streams(now);
  control_.on_video_packet(header.ssrc, header.timestamp, now);
  auto payload = apple_media::rtp::strip_padding(
      header, std::span<const std::uint8_t>(datagram).subspan(opened->payload_start, opened->payload_end - opened->payload_start));
  if (!payload) return;
  std::uint32_t grouping = header.timestamp;
  if (codec_ == VideoCodec::H264) {
    auto don = h264_packet(header.ssrc, header.sequence, *payload);
    if (!don) return;
    grouping = *don;
  }
  (void)reorder_.push(header.ssrc, header.sequence, grouping, header.marker, *payload, now);
  drain_video(now);
}

void MediaReceiverState::trace_foreign_type(std::span<std::uint8_t> datagram, bool truncated, std::uint8_t type) {
  if (!foreign_types_.test(type)) {
    foreign_types_.set(type);
    if (std::getenv("RFB_MEDIA_STATS") != nullptr)
      logging::debug(kReceiverLog, fmt::format("video socket: RTP payload type {} ignored", type));
  }
  if (type != kH264Type || truncated || h264_traces_ >= kMaxH264Traces || std::getenv("RFB_MEDIA_H264") == nullptr) return;
  ++h264_traces_;
  auto opened = video_srtp_.unprotect(datagram);
  if (!opened) {
    logging::debug(kReceiverLog, "h264 pt123: video-key unprotect failed: " + opened.error().variant_form());
    return;
  }
  const auto& header = opened->header;
  const auto payload =
      std::span<const std::uint8_t>(datagram).subspan(opened->payload_start, opened->payload_end - opened->payload_start);
  std::string text = fmt::format("h264 pt123: ssrc=0x{:08x} seq={} ts={} marker={} len={} head=", header.ssrc, header.sequence,
                                 header.timestamp, header.marker, payload.size());
  hex_bytes(payload.size() < 200 ? payload : payload.first(24), text);
  logging::debug(kReceiverLog, text);
}

std::optional<std::uint16_t> MediaReceiverState::h264_packet(std::uint32_t ssrc, std::uint16_t sequence,
                                                             std::span<const std::uint8_t> payload) {
  auto parsed = apple_media::h264::parse_payload(payload);
  if (!parsed) return std::nullopt;
  if (const auto* single = std::get_if<apple_media::h264::Single>(&*parsed)) return single->don;
  if (const auto* fragment = std::get_if<apple_media::h264::Fragment>(&*parsed)) return fragment->don;
  reorder_.note_sequence(ssrc, sequence);
  auto sets = apple_media::h264::parse_sample_entry(std::get<apple_media::h264::Config>(*parsed).body);
  if (!sets) return std::nullopt;
  std::vector<std::vector<std::uint8_t>> units = sets->sps;
  units.insert(units.end(), sets->pps.begin(), sets->pps.end());
  auto entry = std::find_if(h264_sets_.begin(), h264_sets_.end(), [&](const auto& e) { return e.first == ssrc; });
  if (entry != h264_sets_.end()) {
    entry->second = std::move(units);
  } else {
    if (h264_sets_.size() >= kMaxH264Sets) h264_sets_.erase(h264_sets_.begin());
    h264_sets_.emplace_back(ssrc, std::move(units));
  }
  return std::nullopt;
}

std::optional<std::uint8_t> MediaReceiverState::tile_of(std::uint32_t ssrc) const {
  const std::size_t n = layout_.tiles == 0 ? 1 : layout_.tiles;
  std::optional<std::size_t> position;
  if (tiles_chosen_) {
    auto at = std::find(tiles_.begin(), tiles_.end(), ssrc);
    if (at != tiles_.end()) position = static_cast<std::size_t>(at - tiles_.begin());
  } else {
    std::vector<std::uint32_t> ssrcs;
    for (const auto& c : counts_) ssrcs.push_back(c.ssrc);
    std::sort(ssrcs.begin(), ssrcs.end());
    auto at = std::find(ssrcs.begin(), ssrcs.end(), ssrc);
    if (at != ssrcs.end()) position = static_cast<std::size_t>(at - ssrcs.begin());
  }
  if (!position || *position >= n || *position >= 256) return std::nullopt;
  return static_cast<std::uint8_t>(*position);
}

void MediaReceiverState::request_keyframe(bool one_tile, std::uint8_t tile, std::uint64_t now) {
  const std::uint32_t count = std::max<std::uint32_t>(layout_.tiles, 1);
  for (std::uint32_t t = one_tile ? tile : 0; t < (one_tile ? tile + 1u : count) && t < 256; ++t) {
    const auto has = std::any_of(keyframes_.begin(), keyframes_.end(), [&](const auto& r) { return r.tile == t; });
    if (!has) keyframes_.push_back({.last_request = std::nullopt, .wanted_since = now, .attempts = 0, .tile = static_cast<std::uint8_t>(t)});
  }
}

void MediaReceiverState::update_hevc_sets(const apple_media::reorder::AccessUnit& unit) {
  for (const auto& nal : unit.nal_units) {
    if (nal.empty()) continue;
    const auto type = apple_media::hevc::nal_type(nal[0]);
    if (type == 32 || type == 33) {
      auto& stored = type == 32 ? hevc_sets_.vps : hevc_sets_.sps;
      if (stored != nal) {
        stored = nal;
        ++generation_;
      }
    } else if (type == 34) {
      const auto id = apple_media::hevc::pps_id(nal);
      if (!id) continue;
      auto entry = std::find_if(hevc_sets_.pps.begin(), hevc_sets_.pps.end(), [&](const auto& p) { return p.id == *id; });
      if (entry == hevc_sets_.pps.end()) {
        hevc_sets_.pps.push_back({*id, nal});
        ++generation_;
      } else if (entry->bytes != nal) {
        entry->bytes = nal;
        ++generation_;
      }
    }
  }
  if (hevc_sets_.vps.empty() || hevc_sets_.sps.empty() || hevc_sets_.pps.empty() || generation_ == configured_generation_) {
    return;
  }
  add_saturating(stats_.configure_calls, 1);
  if (auto configured = video_->configure(hevc_sets_); configured) {
    configured_generation_ = generation_;
    request_keyframe(false, 0, timing_.last_progress);
  } else {
    add_saturating(stats_.configure_failures, 1);
    add_saturating(stats_.decode_failures, 1);
    stats_.last_decoder_error = detail_of(configured.error());
    logging::warn(kReceiverLog, "media video decoder configure failed; nothing decodes until it succeeds",
                  {{"error", configured.error().text()}, {"generation", generation_}, {"failures", stats_.configure_failures}});
  }
}

void MediaReceiverState::drain_video(std::uint64_t now) {
  while (auto unit = reorder_.pop(now)) {
    const auto tile = tile_of(unit->ssrc);
    if (access_unit_trace_budget().take()) logging::debug(kReceiverLog, access_unit_trace(*unit, tile));
    if (codec_ == VideoCodec::Hevc) update_hevc_sets(*unit);
    if (unit->keyframe) add_saturating(stats_.idr_access_units, 1);
    if (unit->incomplete) {
      add_saturating(stats_.incomplete_access_units, 1);
      request_keyframe(tile.has_value(), tile.value_or(0), now);
      continue;
    }
    if (unit->gap) request_keyframe(tile.has_value(), tile.value_or(0), now);
    if (!tile) {
      add_saturating(stats_.unmapped_access_units, 1);
      continue;
    }
    std::vector<std::span<const std::uint8_t>> nals;
    if (codec_ == VideoCodec::H264) {
      auto sets = std::find_if(h264_sets_.begin(), h264_sets_.end(), [&](const auto& e) { return e.first == unit->ssrc; });
      if (sets != h264_sets_.end())
        for (const auto& nal : sets->second) nals.emplace_back(nal);
    }
    for (const auto& nal : unit->nal_units) nals.emplace_back(nal);
    const media_native::VideoAccessUnit submitted{.nal_units = nals, .donl = unit->don, .idr = unit->keyframe, .tile = *tile};
    if (auto sent = video_->submit(submitted); sent) {
      add_saturating(stats_.access_units_decoded, 1);
      timing_.last_progress = now;
      if (!timing_.first_submit) timing_.first_submit = now;
    } else {
      add_saturating(stats_.decode_failures, 1);
      stats_.last_decoder_error = detail_of(sent.error());
      request_keyframe(true, *tile, now);
      logging::warn(kReceiverLog, "media video decoder rejected an access unit; requesting a keyframe",
                    {{"error", sent.error().text()}, {"tile", *tile}, {"idr", unit->keyframe}, {"failures", stats_.decode_failures}});
    }
  }
  feedback_.clear();
  video_->drain_feedback(feedback_);
  for (const auto& presented : feedback_) {
    timing_.last_presented = now;
    timing_.ever_presented = true;
    if (!first_frame_logged_) {
      logging::info(kReceiverLog, "media video: first frame presented",
                    {{"after_ms", timing_.first_submit ? now - std::min(now, *timing_.first_submit) : 0},
                     {"access_units", stats_.access_units_decoded}});
      first_frame_logged_ = true;
    }
    add_saturating(stats_.frames_presented, 1);
    ltr_pending_.push_back(presented.donl);
    std::erase_if(keyframes_, [&](const auto& r) { return r.tile == presented.tile; });
  }
  publish();
}

void MediaReceiverState::adopt_tile_streams(std::vector<std::uint32_t> set, std::uint64_t now) {
  tiles_ = std::move(set);
  tiles_chosen_ = true;
  add_saturating(stats_.adoptions, 1);
  reset_packet_timing();
  reorder_.retain_ssrcs(tiles_);
  std::erase_if(counts_, [&](const auto& c) { return std::find(tiles_.begin(), tiles_.end(), c.ssrc) == tiles_.end(); });
  std::erase_if(h264_sets_, [&](const auto& e) { return std::find(tiles_.begin(), tiles_.end(), e.first) == tiles_.end(); });
  timing_.last_progress = now;
  request_keyframe(false, 0, now);
}

void MediaReceiverState::maintain_tile_streams(std::uint64_t now) {
  const std::uint32_t n = std::max<std::uint32_t>(layout_.tiles, 1);
  if (!tiles_chosen_) {
    if (auto run = apple_media::choose_ssrc_run(counts_, n, kTileMinimumPackets, retired_)) adopt_tile_streams(std::move(*run), now);
    return;
  }
  if (now - std::min(now, timing_.last_progress) < kTileSearchAfterMs) return;
  std::vector<std::uint32_t> excluded = retired_;
  excluded.insert(excluded.end(), tiles_.begin(), tiles_.end());
  if (auto run = apple_media::choose_ssrc_run(counts_, n, kTileMinimumPackets, excluded)) {
    retired_ = std::move(excluded);
    adopt_tile_streams(std::move(*run), now);
    (void)video_->take_error();
  }
}

void MediaReceiverState::adopt_new_group(std::uint64_t now) {
  auto layout = shared_.new_group->take();
  if (!layout) return;
  logging::info(kReceiverLog, "media stream restarted by the host; adopting the new group",
                {{"backing_width", layout->backing_width},
                 {"backing_height", layout->backing_height},
                 {"tiles", layout->tiles},
                 {"retired", fmt::format("{}", fmt::join(tiles_, ", "))}});
  retired_.insert(retired_.end(), tiles_.begin(), tiles_.end());
  tiles_.clear();
  tiles_chosen_ = false;
  counts_.clear();
  reorder_.retain_ssrcs({});
  h264_sets_.clear();
  hevc_sets_ = {};
  ++generation_;
  keyframes_.clear();
  reset_packet_timing();
  video_leg_.clear_replay();
  audio_leg_.clear_replay();
  layout_ = *layout;
  video_->set_placement(layout_);
  stats_.backing_width = layout_.backing_width;
  stats_.backing_height = layout_.backing_height;
  stats_.tile_count = layout_.tiles;
  timing_.last_progress = now;
  timing_.stream_start = now;
  timing_.last_video_packet.reset();
  timing_.video_run_start.reset();
  timing_.last_video_report.reset();
  timing_.quiet_logged = false;
  publish();
}

void MediaReceiverState::on_audio_datagram(std::span<std::uint8_t> datagram, bool truncated) {
  if (!rtp_version_2(datagram)) return;
  if (is_rtcp(datagram)) {
    if (!truncated) add_saturating(stats_.audio_sender_reports, audio_leg_.receive_rtcp(datagram, Clock::now()));
    return;
  }
  if ((datagram[1] & 0x7F) != kAudioType || !audio_srtp_) return;
  if (truncated) {
    add_saturating(stats_.audio_auth_failures, 1);
    return;
  }
  auto opened = audio_srtp_->unprotect(datagram);
  if (!opened) {
    add_saturating(stats_.audio_auth_failures, 1);
    return;
  }
  const auto& header = opened->header;
  auto payload = apple_media::rtp::strip_padding(
      header, std::span<const std::uint8_t>(datagram).subspan(opened->payload_start, opened->payload_end - opened->payload_start));
  if (!payload) return;
  if (last_audio_ && last_audio_->first == header.ssrc &&
      static_cast<std::int16_t>(static_cast<std::uint16_t>(last_audio_->second - header.sequence)) >= 0) {
    add_saturating(stats_.audio_late_drops, 1);
    return;
  }
  last_audio_ = std::pair{header.ssrc, header.sequence};
  add_saturating(stats_.audio_packets, 1);
  add_saturating(stats_.audio_bytes, datagram.size());
  if (auto decoded = audio_->decode(*payload); !decoded) {
    add_saturating(stats_.audio_decode_failures, 1);
    stats_.last_decoder_error = detail_of(decoded.error());
    logging::warn(kReceiverLog, "media audio decoder rejected a packet",
                  {{"error", decoded.error().text()}, {"failures", stats_.audio_decode_failures}});
  }
}

void MediaReceiverState::send_ltr_acks() {
  if (ltr_pending_.empty()) return;
  auto taken = std::exchange(ltr_pending_, {});
  if (!ltr_enabled_) return;
  for (auto don : taken)
    if (video_leg_.send_report(build_ltr_ack(video_leg_.own_ssrc(), don))) add_saturating(stats_.ltr_acks, 1);
}

void MediaReceiverState::send_keyframe_requests(std::uint64_t now) {
  if (shared_.keyframe_request->exchange(false)) request_keyframe(false, 0, now);
  std::vector<TileKeyframeRequest*> due;
  for (auto& request : keyframes_)
    if (keyframe_request_due(request, now)) due.push_back(&request);
  if (due.empty()) return;
  if (keyframe_compound_) ++fir_sequence_;
  for (auto* request : due) {
    bool sent = false;
    if (keyframe_compound_) {
      if (request->tile >= tiles_.size()) continue;
      sent = video_leg_.send_report(build_keyframe_compound(video_leg_.own_ssrc(), tiles_[request->tile], fir_sequence_));
    } else {
      const auto single = build_single_keyframe_request(video_leg_.own_ssrc(), request->tile);
      for (int copy = 0; copy < 3; ++copy) sent = video_leg_.send_report(single) || sent;
    }
    request->last_request = now;
    if (sent) {
      if (request->attempts < UINT32_MAX) ++request->attempts;
      add_saturating(stats_.keyframe_requests, 1);
    }
  }
}

void MediaReceiverState::send_feedback(std::uint64_t now) {
  send_keyframe_requests(now);
  send_ltr_acks();
}

void MediaReceiverState::send_rctl(std::uint64_t now) {
  const auto fields = control_.take_due(now);
  if (fields && video_leg_.send_report(build_rctl(video_leg_.own_ssrc(), *fields))) add_saturating(stats_.rctl_reports, 1);
}

void MediaReceiverState::tick_short(std::uint64_t now) {
  adopt_new_group(now);
  drain_video(now);
  maintain_tile_streams(now);
  send_feedback(now);
  send_rctl(now);
}

Bytes MediaReceiverState::video_receiver_report(Clock::time_point at) const {
  std::vector<ReportBlock> blocks;
  if (tiles_chosen_)
    for (auto ssrc : tiles_) blocks.push_back(block_for(ssrc, video_srtp_, video_leg_, at));
  return build_receiver_report(video_leg_.own_ssrc(), blocks);
}

Bytes MediaReceiverState::audio_receiver_report(Clock::time_point at) const {
  std::vector<ReportBlock> blocks;
  if (audio_srtp_ && last_audio_) blocks.push_back(block_for(last_audio_->first, *audio_srtp_, audio_leg_, at));
  return build_receiver_report(audio_leg_.own_ssrc(), blocks);
}

void MediaReceiverState::tick_long(std::uint64_t now) {
  ++long_ticks_;
  // H.264 has no VPS; its sets are counted by the SSRCs that hold them.
  const ParameterSetSummary sets =
      codec_ == VideoCodec::H264
          ? ParameterSetSummary{.have_vps = true, .have_sps = !h264_sets_.empty(), .pps_count = h264_sets_.size()}
          : ParameterSetSummary{.have_vps = !hevc_sets_.vps.empty(), .have_sps = !hevc_sets_.sps.empty(),
                                .pps_count = hevc_sets_.pps.size()};
  if (watchdog_tick(stats_, timing_, sets, ports_.pinhole_sends->load(), now)) shared_.stall->store(true);
  publish();
  const auto at = Clock::now();
  const auto schedule = periodic_reports(long_ticks_);
  Bytes report = video_receiver_report(at);
  if (schedule.sender_report) {
    const auto [seconds, fraction] = ntp_timestamp(std::chrono::system_clock::now());
    Bytes compound = build_sender_report(video_leg_.own_ssrc(), seconds, fraction, sender_rtp_timestamp(at - started_));
    compound.insert(compound.end(), report.begin(), report.end());
    report = std::move(compound);
  }
  (void)video_leg_.send_report(report);
  if (schedule.audio_report) (void)audio_leg_.send_report(audio_receiver_report(at));
}

}  // namespace vnc_engine::media

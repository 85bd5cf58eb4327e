/*
 * Turns each compressed graphics message from the host into compositor calls and reply messages. A
 * message is inflated into a reused buffer, offered to an optional recorder, then decoded PDU by
 * PDU and dispatched while the compositor lock is held. Failures inside a drawing command are
 * logged and skipped, whereas a failed inflate, decode, frame end or output reset ends the message
 * with an error. The capability step must come first, because whether AVC was offered there
 * decides later whether AVC rectangles are accepted.
 */
#include "rdp_engine/egfx/pipeline.hpp"

#include <limits>
#include <variant>

#include <fmt/format.h>

#include "log.hpp"

namespace rdp_engine::egfx {

// The per-codec total sticks at the 64-bit maximum instead of wrapping. The test subtracts from
// the maximum, so it cannot overflow itself: with the slot 5 below the maximum and an area of 10,
// 10 > 5 stores the maximum.
void DrawingCounters::count(CodecIndex codec, std::uint64_t rects, std::uint64_t area) {
  rectangles += rects;
  pixels += area;
  auto& slot = codec_pixels[static_cast<std::size_t>(codec)];
  slot = area > std::numeric_limits<std::uint64_t>::max() - slot ? std::numeric_limits<std::uint64_t>::max() : slot + area;
}

std::string to_string(const PipelineError& error) {
  return error.context.empty() ? error.text : fmt::format("{}: {}", error.context, error.text);
}

// The codecs may be null: each use tests the pointer, and rectangles that need them are then
// logged as not decoded.
GraphicsPipeline::GraphicsPipeline(CompositorHandle compositor, std::unique_ptr<TileCodecs> codecs,
                                   std::uint64_t ceiling)
    : compositor_(std::move(compositor)), codecs_(std::move(codecs)), ceiling_(ceiling) {}

std::vector<std::vector<std::uint8_t>> GraphicsPipeline::start() {
  {
    auto locked = compositor_->lock();
    // A lock that cannot be taken counts as no AVC support, so the channel still opens with V8
    // alone. The inner scope frees the lock before the reply is built.
    avc_offered_ = locked && (*locked)->supports_avc();
  }
  std::vector<Capability> sets = {{capversion_8, caps_flag_small_cache}};
  if (avc_offered_) {
    sets.push_back({capversion_81, caps_flag_small_cache | caps_flag_avc420_enabled});
    sets.push_back({capversion_10, 0});
  }
  logging::debug(kTarget, "graphics pipeline channel open; advertising V8 and, with AVC, V8.1 and V10",
                 {{"avc", avc_offered_}});
  return {encode_capabilities_advertise(sets)};
}

void GraphicsPipeline::close() { logging::info(kTarget, "graphics pipeline channel closed"); }

std::expected<std::vector<std::vector<std::uint8_t>>, PipelineError> GraphicsPipeline::process(
    std::span<const std::uint8_t> message) {
  // Clearing keeps the capacity, so messages reuse one allocation.
  payload_.clear();
  if (auto inflated = zgfx::zgfx_decompress_message(history_, message, payload_); !inflated) {
    return std::unexpected(PipelineError{PipelineError::Kind::Zgfx, "GraphicsPipeline::process", zgfx::to_string(inflated.error())});
  }
  std::vector<std::uint8_t> bytes = std::move(payload_);
  // A recorder that returns false is dropped and not called for the next message. It sees the
  // inflated bytes before any PDU is decoded, so a message that later fails to decode is recorded
  // too.
  if (recorder_ && !recorder_(bytes)) recorder_ = nullptr;

  Outgoing out;
  std::expected<void, PipelineError> result;
  {
    // One lock covers the whole message, so nobody else holding it sees the state between two of
    // its PDUs.
    auto locked = compositor_->lock();
    if (!locked) {
      result = std::unexpected(PipelineError{PipelineError::Kind::CompositorPoisoned, "egfx", "the compositor lock is poisoned"});
    } else {
      std::span<const std::uint8_t> cursor(bytes);
      // The loop ends only because decode_pdu moves the cursor past what it read. It stops at the
      // first error, but PDUs before that one have already reached the compositor and are not
      // undone.
      while (!cursor.empty() && result) {
        auto pdu = decode_pdu(cursor);
        if (!pdu) {
          result = std::unexpected(PipelineError{PipelineError::Kind::Decode, "GraphicsPipeline::handle_all", pdu.error().text});
          break;
        }
        result = handle_all(*pdu, **locked, out);
      }
    }
  }
  bytes.clear();
  // One unusually large message must not pin its memory for the rest of the session.
  if (bytes.capacity() > payload_capacity) {
    // Released before the smaller one is reserved: shrink_to_fit would copy into a new buffer
    // while the large one is still held.
    bytes = std::vector<std::uint8_t>();
    bytes.reserve(payload_capacity);
  }
  payload_ = std::move(bytes);
  // Returned only after the buffer is back in its member, so a failed message keeps the allocation
  // too. Acknowledgements already gathered in out are lost with the error.
  if (!result) return std::unexpected(std::move(result.error()));
  return out;
}

// Only EndFrame and ResetGraphics can return an error from here; the other cases log their trouble
// and report success, so the PDUs after them still run.
std::expected<void, PipelineError> GraphicsPipeline::handle_all(const Pdu& pdu, Compositor& compositor, Outgoing& out) {
  const auto ignored = [&] { logging::debug(kTarget, "graphics pipeline PDU ignored", {{"pdu", pdu_name(kind_of(pdu))}}); };
  switch (kind_of(pdu)) {
    case PduKind::WireToSurface1: wire_to_surface_1(std::get<pdu::WireToSurface1>(pdu), compositor); break;
    case PduKind::WireToSurface2: wire_to_surface_2(std::get<pdu::WireToSurface2>(pdu), compositor); break;
    case PduKind::DeleteEncodingContext: {
      const auto& p = std::get<pdu::DeleteEncodingContext>(pdu);
      logging::trace(kTarget, "encoding context deleted", {{"surface", p.surface}, {"context", p.context}});
      break;
    }
    case PduKind::SolidFill: solid_fill(std::get<pdu::SolidFill>(pdu), compositor); break;
    case PduKind::SurfaceToSurface: surface_to_surface(std::get<pdu::SurfaceToSurface>(pdu), compositor); break;
    case PduKind::SurfaceToCache: surface_to_cache(std::get<pdu::SurfaceToCache>(pdu), compositor); break;
    case PduKind::CacheToSurface: cache_to_surface(std::get<pdu::CacheToSurface>(pdu), compositor); break;
    case PduKind::EvictCacheEntry: evict_cache_entry(std::get<pdu::EvictCacheEntry>(pdu), compositor); break;
    case PduKind::CreateSurface: create_surface(std::get<pdu::CreateSurface>(pdu), compositor); break;
    case PduKind::DeleteSurface: remove_surface(std::get<pdu::DeleteSurface>(pdu).surface, compositor); break;
    case PduKind::StartFrame:
      logging::trace(kTarget, "start frame", {{"frame", std::get<pdu::StartFrame>(pdu).frame}});
      if (codecs_) codecs_->begin_frame();
      break;
    case PduKind::EndFrame: return end_frame(std::get<pdu::EndFrame>(pdu), compositor, out);
    case PduKind::ResetGraphics: return reset_graphics(std::get<pdu::ResetGraphics>(pdu), compositor);
    case PduKind::MapSurfaceToOutput: {
      const auto& p = std::get<pdu::MapSurfaceToOutput>(pdu);
      map_surface(p.surface, p.x, p.y, "MapSurfaceToOutput", compositor);
      break;
    }
    case PduKind::MapSurfaceToScaledOutput: {
      const auto& p = std::get<pdu::MapSurfaceToScaledOutput>(pdu);
      // Warned once, since a host may repeat the mapping often. The surface is still mapped at its
      // x and y, with the scaling left out.
      if (!scaled_warned_) {
        scaled_warned_ = true;
        logging::warn(kTarget, "the host mapped a surface with scaling, which was not offered");
      }
      map_surface(p.surface, p.x, p.y, "MapSurfaceToScaledOutput", compositor);
      break;
    }
    case PduKind::CapabilitiesConfirm: {
      // The confirmed set is only logged. What the pipeline accepts later still follows
      // avc_offered_ from start().
      auto set = parse_capability_set(std::get<pdu::CapabilitiesConfirm>(pdu).set);
      if (set) {
        logging::info(kTarget, "graphics pipeline capabilities",
                      {{"set", fmt::format("{} flags 0x{:08x}", version_name(set->version), set->flags)}});
      } else if (set.error().kind == CapabilityError::Kind::UnknownVersion) {
        logging::warn(kTarget, "the host confirmed an unknown graphics pipeline version",
                      {{"version", fmt::format("0x{:08x}", set.error().version)}});
      } else {
        logging::warn(kTarget, "the host's capability confirmation did not parse", {{"error", set.error().text}});
      }
      break;
    }
    case PduKind::FrameAcknowledge: case PduKind::CacheImportOffer: case PduKind::CacheImportReply:
    case PduKind::CapabilitiesAdvertise: case PduKind::MapSurfaceToWindow: case PduKind::QoeFrameAcknowledge:
    case PduKind::MapSurfaceToScaledWindow:
      ignored();
      break;
  }
  return {};
}

std::expected<void, PipelineError> GraphicsPipeline::end_frame(const pdu::EndFrame& p, Compositor& compositor,
                                                               Outgoing& out) {
  // The codecs close their frame and the count goes up before the compositor is asked, so a frame
  // the compositor rejects is counted but not acknowledged.
  if (codecs_) codecs_->end_frame();
  ++frames_decoded_;
  auto depth = compositor.end_frame(p.frame);
  if (!depth) {
    return std::unexpected(PipelineError{PipelineError::Kind::Compositor, "EndFrame", velmarquin::gfx::to_string(depth.error())});
  }
  logging::trace(kTarget, "end frame", {{"frame", p.frame}});
  // The acknowledgement carries the compositor's queue depth, the host's frame id and our running
  // total: with two frames counted before, ending frame 7 sends id 7 and total 3.
  out.push_back(encode_frame_acknowledge({depth->wire_value(), p.frame, frames_decoded_}));
  return {};
}

}  // namespace rdp_engine::egfx

#include "vnc_engine/media/trace.hpp"

#include "vnc_engine/session/media_control.hpp"

#include <fmt/format.h>

namespace vnc_engine::media {

void hex_bytes(std::span<const std::uint8_t> bytes, std::string& text) {
  static constexpr char digits[] = "0123456789abcdef";
  text.reserve(text.size() + 2 * bytes.size());
  for (const auto byte : bytes) {
    text += digits[byte >> 4];
    text += digits[byte & 0xF];
  }
}

std::string access_unit_trace(const apple_media::reorder::AccessUnit& unit, std::optional<std::uint8_t> tile) {
  const auto flag = [](bool value) { return value ? "true" : "false"; };
  std::string text = fmt::format("AU tile={} ssrc=0x{:08x} ts={} donl={} idr={} incomplete={} gap={} nalus=[",
                                 tile ? fmt::format("Some({})", *tile) : "None", unit.ssrc, unit.timestamp,
                                 unit.don ? fmt::format("Some({})", *unit.don) : "None", flag(unit.keyframe),
                                 flag(unit.incomplete), flag(unit.gap));
  for (std::size_t i = 0; i < unit.nal_units.size(); ++i) {
    const auto& nal = unit.nal_units[i];
    const unsigned type = nal.empty() ? 255u : (nal[0] >> 1) & 0x3F;
    text += fmt::format("{}t{}/{}", i == 0 ? "" : " ", type, nal.size());
  }
  return text + "]";
}

bool TraceBudget::take() {
  std::uint64_t left = left_.load();
  while (left > 0 && !left_.compare_exchange_weak(left, left - 1)) {
  }
  return left > 0;
}

TraceBudget& access_unit_trace_budget() {
  static TraceBudget budget(session::media_control::env_u64("RFB_MEDIA_AU_TRACE").value_or(0));
  return budget;
}

}  // namespace vnc_engine::media

// Debug texts of the media path: payload bytes in hexadecimal and the per-access-unit trace
// that RFB_MEDIA_AU_TRACE budgets for the whole process.
#pragma once

#include "apple_media/reorder.hpp"

#include <atomic>
#include <cstdint>
#include <optional>
#include <span>
#include <string>

namespace vnc_engine::media {

// Two lowercase digits per byte, no separators.
void hex_bytes(std::span<const std::uint8_t> bytes, std::string& text);

// "AU tile=Some(0) ssrc=0x00001234 ts=9 donl=None idr=true incomplete=false gap=false nalus=[t32/24 t1/900]".
std::string access_unit_trace(const apple_media::reorder::AccessUnit& unit, std::optional<std::uint8_t> tile);

// A count of traces left; each take uses one and never goes below zero.
class TraceBudget {
 public:
  explicit TraceBudget(std::uint64_t traces) : left_(traces) {}
  bool take();

 private:
  std::atomic<std::uint64_t> left_;
};

// The process's budget, read from RFB_MEDIA_AU_TRACE the first time it is asked for.
TraceBudget& access_unit_trace_budget();

}  // namespace vnc_engine::media

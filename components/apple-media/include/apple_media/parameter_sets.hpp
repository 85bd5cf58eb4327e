// The HEVC parameter sets the video path keeps and hands to a decoder's configure.
#pragma once

#include <cstdint>
#include <optional>
#include <vector>

namespace apple_media {

struct PpsEntry {
  std::uint64_t id = 0;
  std::vector<std::uint8_t> bytes;

  friend bool operator==(const PpsEntry&, const PpsEntry&) = default;
};

struct ParameterSets {
  std::vector<std::uint8_t> vps;
  std::vector<std::uint8_t> sps;
  std::vector<PpsEntry> pps;  // in order of first appearance

  // VPS, SPS, then each PPS by ascending id, each behind 00 00 00 01; none while a set is missing.
  std::optional<std::vector<std::uint8_t>> to_annex_b() const;

  friend bool operator==(const ParameterSets&, const ParameterSets&) = default;
};

}  // namespace apple_media

// Which SSRCs carry a stream group's tiles: the first run of consecutive SSRCs, enough packets
// each, that were not retired.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <vector>

namespace apple_media {

struct SsrcCount {
  std::uint32_t ssrc = 0;
  std::uint64_t packets = 0;
};

std::optional<std::vector<std::uint32_t>> choose_ssrc_run(std::span<const SsrcCount> counts, std::uint32_t tiles,
                                                          std::uint64_t minimum_packets,
                                                          std::span<const std::uint32_t> excluded);

}  // namespace apple_media

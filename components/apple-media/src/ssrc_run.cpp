#include "apple_media/ssrc_run.hpp"

#include <algorithm>

namespace apple_media {

std::optional<std::vector<std::uint32_t>> choose_ssrc_run(std::span<const SsrcCount> counts, std::uint32_t tiles,
                                                          std::uint64_t minimum_packets,
                                                          std::span<const std::uint32_t> excluded) {
  std::vector<std::uint32_t> candidates;
  for (const auto& count : counts)
    if (count.packets >= minimum_packets && std::find(excluded.begin(), excluded.end(), count.ssrc) == excluded.end())
      candidates.push_back(count.ssrc);
  std::sort(candidates.begin(), candidates.end());
  std::vector<std::uint32_t> run;
  for (const auto ssrc : candidates) {
    if (!run.empty() && ssrc != run.back() + 1) run.clear();
    run.push_back(ssrc);
    if (run.size() == tiles) return run;
  }
  return std::nullopt;
}

}  // namespace apple_media

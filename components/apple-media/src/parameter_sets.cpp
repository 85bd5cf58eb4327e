#include "apple_media/parameter_sets.hpp"

#include <algorithm>
#include <array>

namespace apple_media {

std::optional<std::vector<std::uint8_t>> ParameterSets::to_annex_b() const {
  if (vps.empty() || sps.empty() || pps.empty()) return std::nullopt;
  static constexpr std::array<std::uint8_t, 4> start_code{0, 0, 0, 1};
  std::vector<const PpsEntry*> ordered;
  ordered.reserve(pps.size());
  for (const auto& entry : pps) ordered.push_back(&entry);
  std::stable_sort(ordered.begin(), ordered.end(), [](const PpsEntry* a, const PpsEntry* b) { return a->id < b->id; });

  std::vector<std::uint8_t> out;
  auto append = [&](const std::vector<std::uint8_t>& unit) {
    out.insert(out.end(), start_code.begin(), start_code.end());
    out.insert(out.end(), unit.begin(), unit.end());
  };
  append(vps);
  append(sps);
  for (const auto* entry : ordered) append(entry->bytes);
  return out;
}

}  // namespace apple_media

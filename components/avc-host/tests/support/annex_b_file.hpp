// Test streams: an Annex B file read whole and cut into NAL units, then grouped into access
// units at each first slice (H.264 types 1 and 5; HEVC slice types with first_slice_segment_in_pic_flag).
#pragma once

#include <cstdint>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

namespace bitstream_test {

using Unit = std::vector<std::uint8_t>;
using AccessUnit = std::vector<Unit>;

inline std::vector<std::uint8_t> read_file(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

inline std::vector<Unit> split_units(const std::vector<std::uint8_t>& bytes) {
  std::vector<Unit> units;
  std::size_t i = 0, start = std::string::npos;
  auto close = [&](std::size_t end) {
    if (start == std::string::npos) return;
    while (end > start && bytes[end - 1] == 0) --end;
    if (end > start) units.emplace_back(bytes.begin() + start, bytes.begin() + end);
  };
  while (i + 2 < bytes.size()) {
    if (bytes[i] == 0 && bytes[i + 1] == 0 && bytes[i + 2] == 1) {
      close(i);
      start = i + 3;
      i += 3;
    } else {
      ++i;
    }
  }
  if (start != std::string::npos) {
    std::size_t end = bytes.size();
    if (end > start) units.emplace_back(bytes.begin() + start, bytes.begin() + end);
  }
  return units;
}

// hevc selects the two-byte header; a picture starts at its first slice.
inline std::vector<AccessUnit> access_units(const std::vector<Unit>& units, bool hevc) {
  std::vector<AccessUnit> out;
  AccessUnit pending;
  bool has_slice = false;
  for (const Unit& unit : units) {
    bool slice = false, first = false, prefix = false;
    if (hevc) {
      const unsigned type = (unit[0] >> 1) & 0x3f;
      slice = type <= 23;
      first = slice && unit.size() > 2 && (unit[2] & 0x80);
      prefix = type >= 32 && type <= 39;
    } else {
      const unsigned type = unit[0] & 0x1f;
      slice = type == 1 || type == 5;
      first = slice && unit.size() > 1 && (unit[1] & 0x80);  // first_mb_in_slice 0
      prefix = type == 6 || type == 7 || type == 8 || type == 9;
    }
    if ((first || prefix) && has_slice) {
      out.push_back(std::move(pending));
      pending.clear();
      has_slice = false;
    }
    pending.push_back(unit);
    has_slice = has_slice || slice;
  }
  if (!pending.empty()) out.push_back(std::move(pending));
  return out;
}

}  // namespace bitstream_test

// The test tree's progressive writer's cases: per case its commands, each with the coefficients
// the tile must hold after it.
#pragma once

#include "rdp_engine/wavelet/wavelet.hpp"

#include <array>
#include <cstdint>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

namespace rdp_engine::test {

// One command as the decoder receives it, and the tile's three planes of wavelet::plane_size
// coefficients once it is applied.
struct Pass {
  std::vector<std::uint8_t> data;
  std::array<std::vector<std::int16_t>, 3> coefficients;
};

// Passes are in stream order and build on the tile the earlier ones left, so they must go through
// one decoder in sequence.
struct Case {
  std::string name;
  std::vector<Pass> passes;
};

// Numbers are little-endian; names and blobs follow their lengths.
inline std::vector<Case> read_progressive_passes() {
  std::ifstream in(PROGRESSIVE_PASSES_FILE, std::ios::binary);
  const std::vector<std::uint8_t> file{std::istreambuf_iterator<char>(in), {}};
  std::size_t at = 0;
  // The checked at() throws on a file cut short, and on a missing one, which reads as empty.
  auto u8 = [&] { return file.at(at++); };
  auto u32 = [&] {
    std::uint32_t v = 0;
    for (int i = 0; i < 4; ++i) v |= std::uint32_t{u8()} << (8 * i);
    return v;
  };
  std::vector<Case> cases(u32());
  for (auto& c : cases) {
    c.name.resize(u8());
    for (auto& ch : c.name) ch = static_cast<char>(u8());
    c.passes.resize(u8());
    for (auto& pass : c.passes) {
      pass.data.resize(u32());
      for (auto& b : pass.data) b = u8();
      for (auto& plane : pass.coefficients) {
        plane.resize(wavelet::plane_size);
        for (auto& v : plane) {
          const std::uint16_t low = u8();
          // Joined as unsigned bits first, so 0xFF 0xFF becomes -1.
          v = static_cast<std::int16_t>(low | std::uint16_t{u8()} << 8);
        }
      }
    }
  }
  return cases;
}

}  // namespace rdp_engine::test

#include "rdp_engine/planar/planar.hpp"

#include <algorithm>
#include <array>
#include <bit>
#include <cstring>

#include <fmt/format.h>

namespace rdp_engine::planar {
namespace {

constexpr std::uint8_t colour_loss_mask = 0x07;
constexpr std::uint8_t chroma_subsampling = 0x08;
constexpr std::uint8_t run_length = 0x10;
constexpr std::uint8_t no_alpha = 0x20;

struct Plane {
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  std::uint64_t size() const { return std::uint64_t{width} * height; }
};

// One run-length plane: control bytes of raw counts and runs, rows after the first as deltas
// to the row above. Writes to out unless it is empty (a plane only checked); returns the bytes
// read or an error text.
std::expected<std::size_t, std::string> run_length_plane(std::span<const std::uint8_t> src, Plane plane,
                                                         std::uint8_t* out) {
  std::size_t at = 0;
  for (std::uint32_t y = 0; y < plane.height; ++y) {
    std::uint8_t* row = out ? out + std::size_t{y} * plane.width : nullptr;
    const std::uint8_t* above = row && y > 0 ? row - plane.width : nullptr;
    int value = 0;
    for (std::uint32_t x = 0; x < plane.width;) {
      if (at >= src.size()) return std::unexpected(fmt::format("plane row {} ends before its width", y));
      const std::uint8_t control = src[at++];
      std::uint32_t run = control & 0x0F;
      std::uint32_t raw = control >> 4;
      if (run == 1 || run == 2) {
        run = raw + 16 * run;
        raw = 0;
      }
      if (std::uint64_t{x} + raw + run > plane.width) {
        return std::unexpected(fmt::format("plane row {}: {} pixels at {} pass its width {}", y, raw + run, x, plane.width));
      }
      if (raw > src.size() - at) return std::unexpected(fmt::format("plane row {}: raw bytes run past the data", y));
      if (!row) {
        at += raw;
        x += raw + run;
        continue;
      }
      // The first row holds values, the others differences to the row above.
      if (!above) {
        if (raw > 0) {
          std::copy_n(src.data() + at, raw, row + x);
          value = src[at + raw - 1];
          at += raw;
          x += raw;
        }
        std::fill_n(row + x, run, static_cast<std::uint8_t>(value));
        x += run;
        continue;
      }
      for (; raw > 0; --raw, ++x) {
        const std::uint8_t byte = src[at++];
        // -(b/2 + 1) for odd bytes is ~(b/2): branch-free, as noisy pictures make the branch a guess.
        value = (byte >> 1) ^ -(byte & 1);
        row[x] = static_cast<std::uint8_t>(above[x] + value);
      }
      const auto delta = static_cast<std::uint8_t>(value);
      for (std::uint32_t end = x + run; x < end; ++x) row[x] = static_cast<std::uint8_t>(above[x] + delta);
    }
  }
  return at;
}

std::uint8_t clamp(int v) { return static_cast<std::uint8_t>(std::clamp(v, 0, 255)); }

// Chroma is stored shifted right by the colour loss level, and halved.
int chroma(std::uint8_t raw, unsigned level) {
  return static_cast<std::int8_t>(static_cast<std::uint8_t>(raw << (level - 1)));
}

}  // namespace

std::expected<void, PlanarError> decode_planar(std::span<const std::uint8_t> data, std::uint16_t width,
                                               std::uint16_t height, RowOrder order, PlanarScratch& scratch,
                                               std::vector<std::uint8_t>& out) {
  if (data.empty()) return std::unexpected(PlanarError{"no format header"});
  if (width == 0 || height == 0) return std::unexpected(PlanarError{fmt::format("empty picture {}x{}", width, height)});
  const std::uint8_t header = data[0];
  const unsigned level = header & colour_loss_mask;
  const bool subsampled = header & chroma_subsampling;
  const bool rle = header & run_length;
  const bool alpha = !(header & no_alpha);
  if (subsampled && level == 0) return std::unexpected(PlanarError{"chroma subsampling without colour loss"});

  const Plane full{width, height};
  const Plane chroma_plane = subsampled ? Plane{(width + 1u) / 2, (height + 1u) / 2} : full;
  const std::array<Plane, 3> colour_planes = {full, chroma_plane, chroma_plane};
  std::span<const std::uint8_t> src = data.subspan(1);
  std::array<const std::uint8_t*, 3> planes{};

  if (!rle) {
    const std::uint64_t need = (alpha ? full.size() : 0) + full.size() + 2 * chroma_plane.size();
    if (src.size() < need) {
      return std::unexpected(PlanarError{fmt::format("raw planes need {} bytes, {} came", need, src.size())});
    }
    std::size_t at = alpha ? full.size() : 0;
    for (std::size_t i = 0; i < 3; ++i) {
      planes[i] = src.data() + at;
      at += colour_planes[i].size();
    }
  } else {
    std::size_t at = 0;
    if (alpha) {
      auto skipped = run_length_plane(src, full, nullptr);
      if (!skipped) return std::unexpected(PlanarError{"alpha " + skipped.error()});
      at = *skipped;
    }
    const std::uint64_t total = full.size() + 2 * chroma_plane.size();
    if (scratch.planes.size() < total) scratch.planes.resize(total);
    std::uint8_t* next = scratch.planes.data();
    for (std::size_t i = 0; i < 3; ++i) {
      auto used = run_length_plane(src.subspan(at), colour_planes[i], next);
      if (!used) return std::unexpected(PlanarError{fmt::format("colour plane {}: {}", i + 1, used.error())});
      at += *used;
      planes[i] = next;
      next += colour_planes[i].size();
    }
  }

  out.resize(std::size_t{width} * 4 * height);
  for (std::uint32_t y = 0; y < height; ++y) {
    const std::uint32_t out_row = order == RowOrder::BottomUp ? height - 1 - y : y;
    std::uint8_t* dst = out.data() + std::size_t{out_row} * width * 4;
    const std::uint8_t* p0 = planes[0] + std::size_t{y} * width;
    const std::uint32_t cy = subsampled ? y / 2 : y;
    const std::uint8_t* p1 = planes[1] + std::size_t{cy} * chroma_plane.width;
    const std::uint8_t* p2 = planes[2] + std::size_t{cy} * chroma_plane.width;
    if (level == 0) {
      // A whole pixel a store, so that the loop vectorises.
      static_assert(std::endian::native == std::endian::little);
      for (std::uint32_t x = 0; x < width; ++x) {
        const std::uint32_t pixel = std::uint32_t{p2[x]} | std::uint32_t{p1[x]} << 8 | std::uint32_t{p0[x]} << 16 | 0xFF000000u;
        std::memcpy(dst + std::size_t{x} * 4, &pixel, 4);
      }
      continue;
    }
    for (std::uint32_t x = 0; x < width; ++x, dst += 4) {
      const std::uint32_t cx = subsampled ? x / 2 : x;
      const int luma = p0[x];
      const int co = chroma(p1[cx], level);
      const int cg = chroma(p2[cx], level);
      // Blue and red as FreeRDP computes them (the tests pin it).
      const int t = luma - cg;
      dst[0] = clamp(t + co);
      dst[1] = clamp(luma + cg);
      dst[2] = clamp(t - co);
      dst[3] = 0xFF;
    }
  }
  return {};
}

}  // namespace rdp_engine::planar

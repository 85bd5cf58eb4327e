#include "rdp_engine/planar/planar.hpp"

#include <algorithm>
#include <bit>
#include <cstring>
#include <utility>

#include <fmt/format.h>

namespace rdp_engine::planar {
namespace {

constexpr std::uint8_t colour_loss_mask = 0x07;
constexpr std::uint8_t chroma_subsampling = 0x08;
constexpr std::uint8_t run_length = 0x10;
constexpr std::uint8_t no_alpha = 0x20;

// Bytes a row buffer holds beyond its width, so that differences go eight at a time.
constexpr std::size_t row_slack = 16;
constexpr std::uint64_t low7 = 0x7F7F7F7F7F7F7F7Full;
constexpr std::uint64_t low1 = 0x0101010101010101ull;

// -(b/2 + 1) for odd bytes is ~(b/2): branch-free, as noisy pictures make the branch a guess.
int difference(std::uint8_t byte) { return (byte >> 1) ^ -(byte & 1); }

// Rows after the first: raw differences to the row above. Eight at a time when the stream has
// 16 bytes left, no carry crossing a byte; what goes past raw lands in the row's slack or is
// written again by the controls after it.
void add_differences(const std::uint8_t* from, std::size_t available, std::uint32_t raw, const std::uint8_t* above,
                     std::uint8_t* row) {
  if (available < 16) {
    for (std::uint32_t i = 0; i < raw; ++i) row[i] = static_cast<std::uint8_t>(above[i] + difference(from[i]));
    return;
  }
  for (std::uint32_t i = 0; i < raw; i += 8) {
    std::uint64_t bytes = 0;
    std::uint64_t up = 0;
    std::memcpy(&bytes, from + i, 8);
    std::memcpy(&up, above + i, 8);
    const std::uint64_t delta = ((bytes >> 1) & low7) ^ ((bytes & low1) * 0xFF);
    const std::uint64_t sum = ((up & low7) + (delta & low7)) ^ ((up ^ delta) & ~low7);
    std::memcpy(row + i, &sum, 8);
  }
}

// Row y of a run-length plane, starting at src[at]: control bytes of raw counts and runs, rows
// after the first as differences to the row above (above is null for the first). Runs never
// cross a row's end, so a plane can be read a row at a time. Without Write the row is only
// checked. Returns where the row ends, or an error text.
template <bool Write>
std::expected<std::size_t, std::string> run_length_row(std::span<const std::uint8_t> src, std::size_t at,
                                                       std::uint32_t width, std::uint32_t y, std::uint8_t* row,
                                                       const std::uint8_t* above) {
  int value = 0;
  for (std::uint32_t x = 0; x < width;) {
    if (at >= src.size()) return std::unexpected(fmt::format("plane row {} ends before its width", y));
    const std::uint8_t control = src[at++];
    std::uint32_t run = control & 0x0F;
    std::uint32_t raw = control >> 4;
    if (run == 1 || run == 2) {
      run = raw + 16 * run;
      raw = 0;
    }
    if (std::uint64_t{x} + raw + run > width) {
      return std::unexpected(fmt::format("plane row {}: {} pixels at {} pass its width {}", y, raw + run, x, width));
    }
    if (raw > src.size() - at) return std::unexpected(fmt::format("plane row {}: raw bytes run past the data", y));
    if constexpr (Write) {
      if (!above) {
        // The first row holds values, the others differences to the row above.
        if (raw > 0) {
          std::copy_n(src.data() + at, raw, row + x);
          value = src[at + raw - 1];
        }
        std::fill_n(row + x + raw, run, static_cast<std::uint8_t>(value));
      } else {
        if (raw > 0) {
          add_differences(src.data() + at, src.size() - at, raw, above + x, row + x);
          value = difference(src[at + raw - 1]);
        }
        const auto delta = static_cast<std::uint8_t>(value);
        for (std::uint32_t i = x + raw; i < x + raw + run; ++i) row[i] = static_cast<std::uint8_t>(above[i] + delta);
      }
    }
    at += raw;
    x += raw + run;
  }
  return at;
}

// The bytes of a whole run-length plane, every row checked.
std::expected<std::size_t, std::string> run_length_plane_size(std::span<const std::uint8_t> src, std::uint32_t width,
                                                              std::uint32_t height) {
  std::size_t at = 0;
  for (std::uint32_t y = 0; y < height; ++y) {
    auto end = run_length_row<false>(src, at, width, y, nullptr, nullptr);
    if (!end) return end;
    at = *end;
  }
  return at;
}

std::uint8_t clamp(int v) { return static_cast<std::uint8_t>(std::clamp(v, 0, 255)); }

// Chroma is stored shifted right by the colour loss level, and halved.
int chroma(std::uint8_t raw, unsigned level) {
  return static_cast<std::int8_t>(static_cast<std::uint8_t>(raw << (level - 1)));
}

void combine_row(const std::uint8_t* p0, const std::uint8_t* p1, const std::uint8_t* p2, std::uint32_t width,
                 unsigned level, bool subsampled, std::uint8_t* dst) {
  if (level == 0) {
    // A whole pixel a store, so that the loop vectorises.
    static_assert(std::endian::native == std::endian::little);
    for (std::uint32_t x = 0; x < width; ++x) {
      const std::uint32_t pixel = std::uint32_t{p2[x]} | std::uint32_t{p1[x]} << 8 | std::uint32_t{p0[x]} << 16 | 0xFF000000u;
      std::memcpy(dst + std::size_t{x} * 4, &pixel, 4);
    }
    return;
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

}  // namespace

std::expected<PlanarRows, PlanarError> PlanarRows::open(std::span<const std::uint8_t> data, std::uint16_t width,
                                                        std::uint16_t height, PlanarScratch& scratch) {
  if (data.empty()) return std::unexpected(PlanarError{"no format header"});
  if (width == 0 || height == 0) return std::unexpected(PlanarError{fmt::format("empty picture {}x{}", width, height)});
  const std::uint8_t header = data[0];
  PlanarRows rows;
  rows.width_ = width;
  rows.height_ = height;
  rows.level_ = header & colour_loss_mask;
  rows.subsampled_ = header & chroma_subsampling;
  const bool rle = header & run_length;
  const bool alpha = !(header & no_alpha);
  if (rows.subsampled_ && rows.level_ == 0) {
    return std::unexpected(PlanarError{"chroma subsampling without colour loss"});
  }

  const std::uint32_t chroma_width = rows.subsampled_ ? (width + 1u) / 2 : width;
  const std::uint32_t chroma_height = rows.subsampled_ ? (height + 1u) / 2 : height;
  rows.planes_[0].width = width;
  rows.planes_[0].height = height;
  for (auto* chroma_plane : {&rows.planes_[1], &rows.planes_[2]}) {
    chroma_plane->width = chroma_width;
    chroma_plane->height = chroma_height;
  }
  const std::uint64_t full = std::uint64_t{width} * height;
  std::span<const std::uint8_t> src = data.subspan(1);

  if (!rle) {
    const std::uint64_t need = (alpha ? full : 0) + full + 2 * std::uint64_t{chroma_width} * chroma_height;
    if (src.size() < need) {
      return std::unexpected(PlanarError{fmt::format("raw planes need {} bytes, {} came", need, src.size())});
    }
    const std::uint8_t* next = src.data() + (alpha ? full : 0);
    for (auto& plane : rows.planes_) {
      plane.raw = next;
      next += std::size_t{plane.width} * plane.height;
    }
    return rows;
  }

  std::size_t at = 0;
  if (alpha) {
    auto skipped = run_length_plane_size(src, width, height);
    if (!skipped) return std::unexpected(PlanarError{"alpha " + skipped.error()});
    at = *skipped;
  }
  for (std::size_t i = 0; i < 3; ++i) {
    auto& plane = rows.planes_[i];
    const auto rest = src.subspan(at);
    auto used = run_length_plane_size(rest, plane.width, plane.height);
    if (!used) return std::unexpected(PlanarError{fmt::format("colour plane {}: {}", i + 1, used.error())});
    plane.runs = rest.first(*used);
    at += *used;
  }
  scratch.rows.resize(2 * (std::size_t{width} + 2 * chroma_width + 3 * row_slack));
  std::uint8_t* next = scratch.rows.data();
  for (auto& plane : rows.planes_) {
    plane.row = next;
    plane.above = next + plane.width + row_slack;
    next += 2 * (plane.width + row_slack);
  }
  return rows;
}

const std::uint8_t* PlanarRows::advance(Plane& plane) {
  const std::uint32_t y = plane.next_row++;
  if (plane.raw) return plane.current = plane.raw + std::size_t{y} * plane.width;
  std::swap(plane.row, plane.above);
  // Checked whole by open, so the row cannot fail here.
  auto end = run_length_row<true>(plane.runs, plane.at, plane.width, y, plane.row, y > 0 ? plane.above : nullptr);
  plane.at = end.value_or(plane.runs.size());
  return plane.current = plane.row;
}

void PlanarRows::decode(std::uint8_t* dst, std::ptrdiff_t stride, std::uint32_t rows) {
  for (const std::uint32_t end = next_row_ + std::min(rows, rows_left()); next_row_ < end; ++next_row_, dst += stride) {
    const std::uint8_t* luma = advance(planes_[0]);
    // A subsampled chroma row serves an even picture row and the odd one after it.
    if (!subsampled_ || next_row_ % 2 == 0) {
      advance(planes_[1]);
      advance(planes_[2]);
    }
    combine_row(luma, planes_[1].current, planes_[2].current, width_, level_, subsampled_, dst);
  }
}

std::expected<void, PlanarError> decode_planar(std::span<const std::uint8_t> data, std::uint16_t width,
                                               std::uint16_t height, RowOrder order, PlanarScratch& scratch,
                                               std::vector<std::uint8_t>& out) {
  auto rows = PlanarRows::open(data, width, height, scratch);
  if (!rows) return std::unexpected(rows.error());
  const std::ptrdiff_t row = std::ptrdiff_t{width} * 4;
  out.resize(static_cast<std::size_t>(row) * height);
  if (order == RowOrder::BottomUp) {
    rows->decode(out.data() + static_cast<std::size_t>(row) * (height - 1), -row, height);
  } else {
    rows->decode(out.data(), row, height);
  }
  return {};
}

}  // namespace rdp_engine::planar

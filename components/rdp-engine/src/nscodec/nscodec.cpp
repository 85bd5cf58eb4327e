/*
 * Decodes a picture stored as separately packed luma, chroma and optional alpha planes into rows
 * of four-byte pixels. decode_nscodec checks the header and the plane lengths, then unpacks the
 * planes one after another into buffers the caller supplies. Only when all of them have succeeded
 * does it convert them row by row, so a failed decode leaves the destination untouched.
 */
#include "rdp_engine/nscodec/nscodec.hpp"

#include "rdp_engine/primitives/primitives.hpp"
#include "../wire/little_endian.hpp"

#include <algorithm>
#include <cassert>
#include <cstring>

namespace rdp_engine::nscodec {

std::string_view to_text(NscError error) {
  switch (error) {
    case NscError::StreamShorterThanHeader: return "NSCodec stream shorter than its header";
    case NscError::ColourLossLevel: return "NSCodec colour loss level outside 1 to 7";
    case NscError::SubsamplingLevel: return "NSCodec subsampling level above 1";
    case NscError::PlaneMissing: return "NSCodec plane missing";
    case NscError::PlaneLengthsDiffer: return "NSCodec plane lengths differ from the stream's";
    case NscError::PlaneLongerThanRawSize: return "NSCodec plane longer than its raw size";
    case NscError::PlaneWithoutEndData: return "NSCodec plane without its end data";
    case NscError::RunWithoutLength: return "NSCodec run without its length";
    case NscError::LongRunWithoutLength: return "NSCodec long run without its length";
    case NscError::RunsPastPlane: return "NSCodec runs past the plane";
    case NscError::PlaneNotFilled: return "NSCodec plane not filled";
  }
  return "NSCodec error";
}

namespace {

// Writes at most raw_size bytes to out. As an example, the input 07 07 06 01 02 03 04 with a raw
// size of 12 gives eight sevens followed by the four tail bytes.
std::expected<void, NscError> unpack_runs(std::span<const std::uint8_t> in, std::size_t raw_size, std::uint8_t* out) {
  const std::size_t m = in.size();
  if (m > raw_size) return std::unexpected(NscError::PlaneLongerThanRawSize);
  // No flag marks an unpacked plane; a length equal to the raw size is the only sign. The zero
  // test keeps possibly null pointers of empty buffers away from memcpy.
  if (m == raw_size) {
    if (m != 0) std::memcpy(out, in.data(), m);
    return {};
  }
  if (m < 4) return std::unexpected(NscError::PlaneWithoutEndData);
  // The last four bytes are raw; runs never reach into them.
  const std::size_t runs_end = m - 4;
  std::size_t at = 0;
  std::size_t filled = 0;
  while (at < runs_end) {
    const std::uint8_t value = in[at];
    std::uint64_t count = 1;
    // Two equal bytes announce a run, and a byte unlike its successor stands for itself. Looking
    // ahead stops at runs_end, so a value that matches the first tail byte is not taken for a
    // pair.
    if (at + 1 < runs_end && in[at + 1] == value) {
      if (at + 2 >= runs_end) return std::unexpected(NscError::RunWithoutLength);
      const std::uint8_t factor = in[at + 2];
      if (factor < 0xFF) {
        // The factor leaves out the two bytes already seen: 0 means 2 and 254 means 256. The long
        // form below holds the full count, with nothing added.
        count = std::uint64_t{factor} + 2;
        at += 3;
      } else {
        if (at + 7 > runs_end) return std::unexpected(NscError::LongRunWithoutLength);
        count = wire::u32(in, at + 3);
        at += 7;
      }
    } else {
      ++at;
    }
    // Since filled never exceeds raw_size, this comparison cannot wrap, even for a huge 32-bit
    // count.
    if (count > raw_size - filled) return std::unexpected(NscError::RunsPastPlane);
    std::memset(out + filled, value, static_cast<std::size_t>(count));
    filled += static_cast<std::size_t>(count);
  }
  // Must come before the copy: runs may have filled the plane to its end, leaving no space for the
  // tail.
  if (filled + 4 != raw_size) return std::unexpected(NscError::PlaneNotFilled);
  std::memcpy(out + filled, in.data() + runs_end, 4);
  return {};
}

}  // namespace

std::expected<void, NscError> decode_nscodec_plane(std::span<const std::uint8_t> compressed, std::size_t raw_size,
                                                   std::vector<std::uint8_t>& out) {
  out.resize(raw_size);
  auto unpacked = unpack_runs(compressed, raw_size, out.data());
  // Emptied on failure, so that a partly filled plane cannot pass for a decoded one.
  if (!unpacked) out.clear();
  return unpacked;
}

std::expected<void, NscError> decode_nscodec(std::span<const std::uint8_t> data, std::uint16_t width,
                                             std::uint16_t height, NscPlanes& planes, std::span<std::uint8_t> dst,
                                             std::size_t stride) {
  if (data.size() < header_size) return std::unexpected(NscError::StreamShorterThanHeader);
  const std::uint8_t loss = data[16];
  const std::uint8_t subsampling = data[17];
  if (loss < 1 || loss > 7) return std::unexpected(NscError::ColourLossLevel);
  if (subsampling > 1) return std::unexpected(NscError::SubsamplingLevel);
  // Sums in 64 bits, because four 32-bit lengths could wrap and then match the stream's size by
  // accident.
  std::array<std::uint64_t, 4> counts{};
  std::uint64_t total = 0;
  for (std::size_t i = 0; i < 4; ++i) {
    counts[i] = wire::u32(data, i * 4);
    total += counts[i];
  }
  if (counts[0] == 0 || counts[1] == 0 || counts[2] == 0) return std::unexpected(NscError::PlaneMissing);
  // This exact match also keeps each subspan below within the data.
  if (total != data.size() - header_size) return std::unexpected(NscError::PlaneLengthsDiffer);

  const std::size_t w = width;
  const std::size_t h = height;
  // With subsampling, luma rows are padded to a multiple of 8 and chroma is halved, its height
  // rounded up: 13x5 gives luma rows of 16 bytes and a chroma plane of 8x3.
  const std::size_t luma_width = subsampling ? (w + 7) / 8 * 8 : w;
  const std::size_t chroma_width = subsampling ? luma_width / 2 : w;
  const std::size_t chroma_height = subsampling ? h - h / 2 : h;
  const std::array<std::size_t, 4> raw_sizes{luma_width * h, chroma_width * chroma_height,
                                             chroma_width * chroma_height, w * h};
  const bool has_alpha = counts[3] != 0;
  std::size_t at = header_size;
  // Without alpha, planes[3] is not touched and may hold an earlier picture's data, so the
  // conversion gets a null pointer instead.
  for (std::size_t i = 0; i < (has_alpha ? 4u : 3u); ++i) {
    const auto plane = data.subspan(at, static_cast<std::size_t>(counts[i]));
    at += plane.size();
    if (auto decoded = decode_nscodec_plane(plane, raw_sizes[i], planes[i]); !decoded) return decoded;
  }
  if (w == 0 || h == 0) return {};
  // The caller must provide this much space; the last row needs only its pixels, not a full
  // stride.
  assert(dst.size() >= (h - 1) * stride + w * 4);

  const auto convert = primitives::active().ycocg_to_bgra;
  for (std::size_t y = 0; y < h; ++y) {
    // Subsampled picture rows share chroma in pairs: rows 4 and 5 both read chroma row 2.
    const std::size_t chroma_row = (subsampling ? y / 2 : y) * chroma_width;
    // Each plane is stepped by its own row width: luma includes its padding, while alpha is always
    // w bytes wide. Loss levels 1 to 7 are passed on as 0 to 6.
    const primitives::YCoCgRow row{planes[0].data() + y * luma_width,
                                   planes[1].data() + chroma_row,
                                   planes[2].data() + chroma_row,
                                   has_alpha ? planes[3].data() + y * w : nullptr,
                                   w,
                                   static_cast<unsigned>(loss - 1),
                                   subsampling != 0};
    convert(row, dst.data() + y * stride);
  }
  return {};
}

}  // namespace rdp_engine::nscodec

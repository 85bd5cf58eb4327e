// An inter refinement: the coefficients a tile's record holds, made more precise, with the
// chrominance coded afresh.
#include <algorithm>

#include "coding.hpp"

namespace rfb_protocol::mvs {

namespace {

// Raises the magnitude and keeps the sign: -5 with amount 3 becomes -8. A zero would take the
// negative branch, so the callers here test for zero first.
std::int16_t away_from_zero(std::int16_t value, std::uint32_t amount) {
  auto a = static_cast<std::int32_t>(amount);
  return sat16(value > 0 ? value + a : value - a);
}

// A zero becomes 0 or, after a 1, plus or minus one by the sign bit that follows.
Result<std::int16_t> small_step(BitReader& bits) {
  auto nonzero = bits.bit();
  if (!nonzero) return std::unexpected(nonzero.error());
  if (!*nonzero) return std::int16_t{0};
  auto negative = bits.bit();
  if (!negative) return std::unexpected(negative.error());
  return static_cast<std::int16_t>(*negative ? -1 : 1);
}

// Reads one bit of growth when the stored value is not zero, else the one or two bits of
// small_step.
Result<std::int16_t> refine_dc(BitReader& bits, std::uint8_t stored) {
  std::int16_t value = sign_extended(stored);
  if (value != 0) {
    auto amount = bits.read(1);
    if (!amount) return std::unexpected(amount.error());
    return away_from_zero(value, *amount);
  }
  return small_step(bits);
}

}  // namespace

Result<CoefficientBlock> decode_refinement(BitReader& bits, const TileRecord& record,
                                           std::array<std::uint8_t, 2> selectors) {
  CoefficientBlock block;
  // The record lists its bytes in scan order, while the block is addressed by frequency. Position
  // 0 is set here and the loop below starts at 1, so luminance DC keeps its stored value.
  for (unsigned k = 0; k < 64; ++k) block.y[kScanOrder[k]] = sign_extended(record.coefficient_bytes[k]);

  auto f = bits.read(6);
  if (!f) return std::unexpected(f.error());
  unsigned last = *f;
  // Positions below n were already coded in the record. With last = 20 and coded_count = 10, n is
  // 10: positions 1 to 9 count as coded and 10 to 20 as new.
  unsigned n = std::min<unsigned>(last + 1, record.coded_count);
  bool fine = record.coded_count < 15;
  for (unsigned k = 1; k <= last; ++k) {
    std::int16_t& value = block.y[kScanOrder[k]];
    bool below = k < n;
    if (value != 0) {
      // A wrong width here would shift every later read, as the stream carries no markers between
      // coefficients.
      auto amount = bits.read(below ? (fine ? 3 : 1) : (fine ? 4 : 3));
      if (!amount) return std::unexpected(amount.error());
      value = away_from_zero(value, *amount);
    } else if (below && !fine) {
      auto v = small_step(bits);
      if (!v) return std::unexpected(v.error());
      value = *v;
    } else {
      // A zero at a new position, or at any position of a fine record, gets a whole signed value
      // instead of a step.
      auto v = signed_value(bits);
      if (!v) return std::unexpected(v.error());
      value = sat16(*v);
    }
  }

  // Cr comes before Cb in the stream, although the record keeps Cb first.
  auto cr = refine_dc(bits, record.chroma_bytes[1]);
  if (!cr) return std::unexpected(cr.error());
  block.cr[0] = *cr;
  if (auto r = huffman_ac(bits, block.cr, selectors[0]); !r) return std::unexpected(r.error());
  auto cb = refine_dc(bits, record.chroma_bytes[0]);
  if (!cb) return std::unexpected(cb.error());
  block.cb[0] = *cb;
  if (auto r = huffman_ac(bits, block.cb, selectors[1]); !r) return std::unexpected(r.error());
  return block;
}

}  // namespace rfb_protocol::mvs

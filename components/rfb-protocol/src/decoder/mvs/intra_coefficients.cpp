// The coefficients of an intra tile coded with op 5: a reuse of the previous block, or a new
// block coded against it.
#include "coding.hpp"

namespace rfb_protocol::mvs {

namespace {

using decoder::detail::malformed;

// A large luminance value at scan position i, before its shift.
Result<std::int32_t> large_value(BitReader& bits, unsigned i) {
  // Scan positions 1 to 5 use a longer unary limit and wider ranges than the later ones.
  bool low = i <= 5;
  unsigned limit = low ? 34 : 20;
  auto ones = bits.count_ones(limit);
  if (!ones) return std::unexpected(ones.error());
  unsigned k = *ones;
  if (k >= limit) return malformed("MultiVariant unary value");
  if (auto zero = bits.read(1); !zero) return std::unexpected(zero.error());
  // The last of these bits is the sign, so one bit fewer adds to the magnitude.
  unsigned width = low ? (k >= 4 ? 4 : 3) : (k == 0 ? 2 : k == 1 ? 3 : 4);
  auto f = bits.read(width);
  if (!f) return std::unexpected(f.error());
  auto kk = static_cast<std::int32_t>(k);
  auto half = static_cast<std::int32_t>(*f >> 1);
  std::int32_t magnitude = 0;
  // The ranges join without gaps. Low positions give 2 to 5 for k = 0, up to 14 to 17 for k = 3,
  // then 18 to 25 for k = 4. Later positions give 2 to 3, 4 to 7, then 8 to 15. Magnitude 1 is
  // missing because the caller has a shorter code for it.
  if (low) magnitude = k >= 4 ? 8 * kk - 14 + half : 4 * kk + 2 + half;
  else magnitude = k == 0 ? 2 + half : k == 1 ? 4 + half : 8 * (kk - 1) + half;
  return (*f & 1) ? -magnitude : magnitude;
}

// Keeps the luminance in scan order, unlike the coefficient cache, and only the DC of each
// chrominance block.
void write_record(TileRecord& record, const CoefficientBlock& block, std::uint8_t count) {
  record.has_coefficients = true;
  record.coded_count = count;
  for (unsigned k = 0; k < 64; ++k) record.coefficient_bytes[k] = low_byte(block.y[kScanOrder[k]]);
  record.chroma_bytes = {low_byte(block.cb[0]), low_byte(block.cr[0])};
}

}  // namespace

// The new block is built aside and replaces context.previous only at the end, so a failed read
// leaves the context and the records unchanged.
Result<void> decode_intra_coefficients(BitReader& bits, IntraContext& context, std::span<TileRecord> records,
                                       std::uint64_t index) {
  CoefficientBlock& previous = context.previous;
  auto reuse = bits.bit();
  if (!reuse) return std::unexpected(reuse.error());
  if (*reuse) {
    if (context.has_op5_tile) {
      // A repeat also takes over the record of the last op 5 tile, so that this tile can be
      // refined later from the same coefficients.
      records[index] = records[context.op5_record];
      std::int16_t cb_dc = previous.cb[0];
      std::int16_t cr_dc = previous.cr[0];
      previous.cb.fill(0);
      previous.cr.fill(0);
      previous.cb[0] = cb_dc;
      previous.cr[0] = cr_dc;
    } else {
      // With no earlier op 5 tile to repeat, the block is reset and this tile's record is left as
      // it is.
      previous = CoefficientBlock{};
    }
    context.has_op5_tile = true;
    context.op5_record = index;
    return {};
  }

  auto u = bits.bit();
  if (!u) return std::unexpected(u.error());
  auto v = bits.bit();
  if (!v) return std::unexpected(v.error());

  CoefficientBlock block;
  if (*u) {
    block.cb[0] = previous.cb[0];
    block.cr[0] = previous.cr[0];
  } else {
    auto d1 = signed_value(bits);
    if (!d1) return std::unexpected(d1.error());
    auto d2 = signed_value(bits);
    if (!d2) return std::unexpected(d2.error());
    // Halving and doubling drops the lowest bit towards zero before the difference is applied: a
    // previous 7 with a difference of 2 gives 6 - 4 = 2.
    block.cb[0] = sat16(2 * (previous.cb[0] / 2) - 2 * *d1);
    block.cr[0] = sat16(2 * (previous.cr[0] / 2) - 2 * *d2);
  }
  auto dc = signed_value(bits);
  if (!dc) return std::unexpected(dc.error());
  block.y[0] = sat16(previous.y[0] - *dc);

  // The chosen selector is the scan position where the step size changes. Below 15, steps are 8
  // before it and 16 from it on; otherwise they are 2 and 8.
  std::uint8_t count = context.selectors[*v ? 1 : 0];
  bool fine = count < 15;
  bool keep_record = true;
  unsigned i = 1;
  while (i < 64) {
    bool coded = i < count;
    auto large = bits.bit();
    if (!large) return std::unexpected(large.error());
    if (*large) {
      auto value = large_value(bits, i);
      if (!value) return std::unexpected(value.error());
      // 1 << shift equals the step used for the short codes below, so both forms share one scale:
      // a value of -13 with shift 3 becomes -104.
      unsigned shift = i <= 5 ? (!fine ? 1 : coded ? 3 : 4) : (coded ? (fine ? 3 : 1) : (fine ? 4 : 3));
      block.y[kScanOrder[i]] = sat16(*value * (1 << shift));
      ++i;
      continue;
    }
    auto s = bits.read(2);
    if (!s) return std::unexpected(s.error());
    std::int16_t step = i <= 5 ? (!fine ? 2 : coded ? 8 : 16) : (fine ? (coded ? 8 : 16) : (coded ? 2 : 8));
    // 00 leaves a zero, 10 and 11 store plus or minus one step, and 01 takes one more bit: 0 ends
    // the block, 1 starts a skip.
    if (*s == 0) {
      ++i;
    } else if (*s == 2) {
      block.y[kScanOrder[i++]] = step;
    } else if (*s == 3) {
      block.y[kScanOrder[i++]] = static_cast<std::int16_t>(-step);
    } else {
      auto skip = bits.bit();
      if (!skip) return std::unexpected(skip.error());
      if (!*skip) break;
      auto target = skip_position(bits, i);
      if (!target) return std::unexpected(target.error());
      if (*target >= kEndOfBlock) {
        // A skip past the end finishes the block without writing its record; the plain end code
        // and a full scan do write it.
        keep_record = false;
        break;
      }
      // A skip moves at least 3 positions, so the loop advances.
      i = *target;
    }
  }
  if (keep_record) write_record(records[index], block, count);
  previous = block;
  context.has_op5_tile = true;
  context.op5_record = index;
  return {};
}

}  // namespace rfb_protocol::mvs

// The vector forms written once over a register type V of 16-bit lanes, for each instruction set's
// translation unit to instantiate with its own V (so nothing compiled for a wider set is shared).
// V provides loads and stores, 16- and 32-bit arithmetic, madd (pairs of 16-bit products summed
// into 32 bits), packs (32 to 16 bits, saturating), the 16-bit unpacks, store_pairs, which
// writes two registers interleaved a 16-bit value each, in memory order, and moves by one lane:
// first_repeated (v0 v0 v1 ...), next_lane (a1 ... a_last b0), last_repeated (a1 ... a_last a_last).
//
// Every step is exact in its lane width: products too wide for madd are split as
// c * v = (v << 16 or 17) + (c - 65536 or 131072) * v, which is the same modulo 2^32.
#pragma once
#include <cstddef>
#include <cstdint>

#include "forms.hpp"

namespace rdp_engine::primitives::kernels {

// Both 16-bit factors of a madd lane pair: the first applies to the even (Cb) value, the second to
// the odd (Cr) one.
template <class V>
typename V::Reg factors(std::int16_t cb, std::int16_t cr) {
  return V::set32(static_cast<std::int32_t>(static_cast<std::uint32_t>(static_cast<std::uint16_t>(cr)) << 16 |
                                            static_cast<std::uint16_t>(cb)));
}

// A channel already in 16 bits, clamped to a byte's range.
template <class V>
typename V::Reg clamp_byte(typename V::Reg v) {
  return V::min16(V::max16(v, V::zero()), V::set16(255));
}

// Writes B, G, R, A (each 0..255 in 16 bits) as BGRA bytes.
template <class V>
void store_bgra(std::uint8_t* out, typename V::Reg b, typename V::Reg g, typename V::Reg r, typename V::Reg a) {
  V::store_pairs(out, V::or_(b, V::slli16(g, 8)), V::or_(r, V::slli16(a, 8)));
}

// One half of a step's pixels in 32-bit lanes: the Cb, Cr pairs for madd, and Y, Cb and Cr each
// in the upper 16 bits, which is the value times 65536.
template <class V>
struct Half {
  typename V::Reg pairs, y, cb, cr;
};

template <class V>
struct Channels {
  typename V::Reg b, g, r;
};

// The steps both YCbCr conversions share: `chroma` prepares each chroma register, `convert` makes
// blue, green and red of a half in 32 bits. Returns the pixels done; the rest is the caller's.
template <class V, class Chroma, class Convert>
std::size_t ycbcr_steps(const std::int16_t* y, const std::int16_t* cb, const std::int16_t* cr, std::uint8_t* out,
                        std::size_t count, Chroma chroma, Convert convert) {
  using R = typename V::Reg;
  std::size_t i = 0;
  for (; i + V::lanes <= count; i += V::lanes) {
    const R vy = V::load(y + i);
    const R vcb = chroma(V::load(cb + i));
    const R vcr = chroma(V::load(cr + i));
    const Channels<V> low = convert(Half<V>{V::unpacklo16(vcb, vcr), V::unpacklo16(V::zero(), vy),
                                            V::unpacklo16(V::zero(), vcb), V::unpacklo16(V::zero(), vcr)});
    const Channels<V> high = convert(Half<V>{V::unpackhi16(vcb, vcr), V::unpackhi16(V::zero(), vy),
                                             V::unpackhi16(V::zero(), vcb), V::unpackhi16(V::zero(), vcr)});
    store_bgra<V>(out + i * 4, clamp_byte<V>(V::packs32(low.b, high.b)), clamp_byte<V>(V::packs32(low.g, high.g)),
                  clamp_byte<V>(V::packs32(low.r, high.r)), V::set16(255));
  }
  return i;
}

template <class V>
void rfx_ycbcr_to_bgra(const std::int16_t* y, const std::int16_t* cb, const std::int16_t* cr, std::uint8_t* out,
                       std::size_t count) {
  using R = typename V::Reg;
  const R round = V::set32(268435456);
  const R blue = factors<V>(115992 - 131072, 0);
  const R green = factors<V>(-22526, -46818 + 65536);
  const R red = factors<V>(0, 91915 - 65536);
  const std::size_t done = ycbcr_steps<V>(
      y, cb, cr, out, count, [](R c) { return c; },
      [&](const Half<V>& h) {
        const R base = V::add32(h.y, round);
        return Channels<V>{V::srai32(V::add32(V::add32(base, V::slli32(h.cb, 1)), V::madd(h.pairs, blue)), 21),
                           V::srai32(V::add32(V::sub32(base, h.cr), V::madd(h.pairs, green)), 21),
                           V::srai32(V::add32(V::add32(base, h.cr), V::madd(h.pairs, red)), 21)};
      });
  scalar::rfx_ycbcr_to_bgra(y + done, cb + done, cr + done, out + done * 4, count - done);
}

template <class V>
void bt601_ycbcr_to_bgra(const std::int16_t* y, const std::int16_t* cb, const std::int16_t* cr, std::uint8_t* out,
                         std::size_t count) {
  using R = typename V::Reg;
  const R round = V::set32(32768);
  const R offset = V::set32(4112);
  const R blue = factors<V>(116130 - 131072, 0);
  const R green = factors<V>(22554, 46802 - 65536);
  const R red = factors<V>(0, 91881 - 65536);
  const R low = V::set16(-16384);
  const R high = V::set16(16383);
  const std::size_t done = ycbcr_steps<V>(
      y, cb, cr, out, count, [&](R c) { return V::min16(V::max16(c, low), high); },
      [&](const Half<V>& h) {
        const R luma = V::add32(V::srai32(h.y, 16), offset);
        const R b = V::srai32(V::add32(V::add32(V::slli32(h.cb, 1), V::madd(h.pairs, blue)), round), 16);
        const R g = V::srai32(V::add32(V::add32(h.cr, V::madd(h.pairs, green)), round), 16);
        const R r = V::srai32(V::add32(V::add32(h.cr, V::madd(h.pairs, red)), round), 16);
        return Channels<V>{V::srai32(V::add32(luma, b), 5), V::srai32(V::sub32(luma, g), 5),
                           V::srai32(V::add32(luma, r), 5)};
      });
  scalar::bt601_ycbcr_to_bgra(y + done, cb + done, cr + done, out + done * 4, count - done);
}

template <class V>
void ycocg_to_bgra(const YCoCgRow& row, std::uint8_t* out) {
  using R = typename V::Reg;
  const auto shift = V::shift_count(row.shift);
  // The byte in the upper half, shifted there, keeps the low 8 bits of value << shift; the
  // arithmetic shift down reads them as signed.
  auto chroma = [&](const std::uint8_t* plane, std::size_t x) {
    const R bytes = row.subsampled ? V::load_bytes_doubled(plane + x / 2) : V::load_bytes(plane + x);
    return V::srai16(V::sll16(V::slli16(bytes, 8), shift), 8);
  };
  std::size_t x = 0;
  for (; x + V::lanes <= row.width; x += V::lanes) {
    const R luma = V::load_bytes(row.luma + x);
    const R co = chroma(row.orange, x);
    const R cg = chroma(row.green, x);
    const R alpha = row.alpha ? V::load_bytes(row.alpha + x) : V::set16(255);
    const R luma_cg = V::sub16(luma, cg);
    store_bgra<V>(out + x * 4, clamp_byte<V>(V::sub16(luma_cg, co)), clamp_byte<V>(V::add16(luma, cg)),
                  clamp_byte<V>(V::add16(luma_cg, co)), alpha);
  }
  if (x == row.width) return;
  YCoCgRow rest = row;
  const std::size_t chroma_at = row.subsampled ? x / 2 : x;
  rest.luma += x;
  rest.orange += chroma_at;
  rest.green += chroma_at;
  if (rest.alpha) rest.alpha += x;
  rest.width -= x;
  scalar::ycocg_to_bgra(rest, out + x * 4);
}

// (a + b + 1) >> 1 of signed values without leaving 16 bits: the unsigned rounding average of
// the values offset by 32768.
template <class V>
typename V::Reg rounded_half_sum(typename V::Reg a, typename V::Reg b) {
  const auto bias = V::set16(-32768);
  return V::xor_(V::avg_u16(V::xor_(a, bias), V::xor_(b, bias)), bias);
}

// (a + b) >> 1, rounding down, without leaving 16 bits.
template <class V>
typename V::Reg floor_half_sum(typename V::Reg a, typename V::Reg b) {
  return V::add16(V::add16(V::srai16(a, 1), V::srai16(b, 1)), V::and_(V::and_(a, b), V::set16(1)));
}

// One row of the standard lifting: n (at most 32) low and n high values into 2n. The evens stay in
// registers; each lifting step's neighbour is the register moved by one lane, the first high
// value and the last even repeated at the edges.
template <class V>
void standard_line(const std::int16_t* low, const std::int16_t* high, std::size_t n, std::int16_t* out) {
  using R = typename V::Reg;
  R evens[32 / V::lanes];
  const std::size_t steps = n / V::lanes;
  for (std::size_t k = 0; k < steps; ++k) {
    const std::size_t i = k * V::lanes;
    const R h = V::load(high + i);
    const R prior = k == 0 ? V::first_repeated(h) : V::load(high + i - 1);
    evens[k] = V::sub16(V::load(low + i), rounded_half_sum<V>(prior, h));
  }
  for (std::size_t k = 0; k < steps; ++k) {
    const std::size_t i = k * V::lanes;
    const R next = k + 1 < steps ? V::next_lane(evens[k], evens[k + 1]) : V::last_repeated(evens[k]);
    const R h = V::load(high + i);
    V::store_pairs(out + 2 * i, evens[k], V::add16(V::add16(h, h), floor_half_sum<V>(evens[k], next)));
  }
}

// The same lifting down the columns, a whole row at a time: all evens first, then the odds.
template <class V>
void standard_columns(const std::int16_t* low, const std::int16_t* high, std::size_t n, std::size_t width,
                      std::int16_t* out) {
  using R = typename V::Reg;
  for (std::size_t i = 0; i < n; ++i) {
    const std::int16_t* prior = high + (i == 0 ? 0 : i - 1) * width;
    const std::int16_t* h = high + i * width;
    const std::int16_t* l = low + i * width;
    std::int16_t* even = out + 2 * i * width;
    for (std::size_t c = 0; c < width; c += V::lanes) {
      V::store(even + c, V::sub16(V::load(l + c), rounded_half_sum<V>(V::load(prior + c), V::load(h + c))));
    }
  }
  for (std::size_t i = 0; i < n; ++i) {
    const std::int16_t* h = high + i * width;
    const std::int16_t* even = out + 2 * i * width;
    const std::int16_t* next = i + 1 < n ? even + 2 * width : even;
    std::int16_t* odd = out + (2 * i + 1) * width;
    for (std::size_t c = 0; c < width; c += V::lanes) {
      const R hv = V::load(h + c);
      V::store(odd + c, V::add16(V::add16(hv, hv), floor_half_sum<V>(V::load(even + c), V::load(next + c))));
    }
  }
}

template <class V>
void standard_dwt_level(std::int16_t* area, std::int16_t* scratch, std::size_t n) {
  if (n % V::lanes != 0 || n > 32) {
    scalar::standard_dwt_level(area, scratch, n);
    return;
  }
  standard_level(
      area, scratch, n, [n](const std::int16_t* low, const std::int16_t* high, std::int16_t* out) {
        standard_line<V>(low, high, n, out);
      },
      [n](const std::int16_t* low, const std::int16_t* high, std::int16_t* out) {
        standard_columns<V>(low, high, n, 2 * n, out);
      });
}

// The shift drops the bits above 16; the values past the thresholds, whose products leave 16
// bits, take the limits instead.
template <class V>
void saturating_shift(std::int16_t* values, std::size_t count, unsigned shift) {
  using R = typename V::Reg;
  const unsigned s = shift < 16 ? shift : 16;
  const R above = V::set16(static_cast<std::int16_t>(32767 >> s));
  // -1 * 2^16 leaves 16 bits too, which -32768 >> 16 would not say.
  const R below = V::set16(static_cast<std::int16_t>(s < 16 ? -32768 >> s : 0));
  const R top = V::set16(32767);
  const R bottom = V::set16(-32768);
  const auto by = V::shift_count(s);
  std::size_t i = 0;
  for (; i + V::lanes <= count; i += V::lanes) {
    const R v = V::load(values + i);
    const R up = V::cmpgt16(v, above);
    const R down = V::cmpgt16(below, v);
    const R limits = V::or_(V::and_(up, top), V::and_(down, bottom));
    V::store(values + i, V::or_(V::andnot(V::or_(up, down), V::sll16(v, by)), limits));
  }
  scalar::saturating_shift(values + i, count - i, shift);
}

template <class V>
constexpr Primitives forms() {
  return Primitives{rfx_ycbcr_to_bgra<V>, bt601_ycbcr_to_bgra<V>, ycocg_to_bgra<V>, standard_dwt_level<V>,
                    saturating_shift<V>};
}

}  // namespace rdp_engine::primitives::kernels

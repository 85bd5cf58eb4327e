#include "rdp_engine/wavelet/wavelet.hpp"

#include "rdp_engine/primitives/primitives.hpp"

#include <algorithm>
#include <bit>
#include <cstring>
#include <cstdint>
#include <limits>

namespace rdp_engine::wavelet {
namespace {

constexpr unsigned kp_max = 80;
constexpr unsigned lsgr = 3;

std::int16_t saturate(std::int64_t value) {
  return static_cast<std::int16_t>(std::clamp<std::int64_t>(value, -32768, 32767));
}

// The 64 bits from bit `at` on, most significant first, zeros past the end; at least 57 of them
// are the input's where it has that many.
std::uint64_t window_at(std::span<const std::uint8_t> input, std::uint64_t at) {
  const std::uint64_t byte = at >> 3;
  if (byte >= input.size()) {
    return 0;
  }
  std::uint64_t word = 0;
  if (input.size() - byte >= 8) {
    std::memcpy(&word, input.data() + byte, 8);
    if constexpr (std::endian::native == std::endian::little) {
      word = std::byteswap(word);
    }
  } else {
    for (std::size_t i = byte; i < input.size(); ++i) {
      word |= std::uint64_t{input[i]} << (56 - 8 * (i - byte));
    }
  }
  return word << (at & 7);
}

// Most significant bit first; bits past the end read as 0 but still count as consumed. Bits
// are looked at 57 at a time from a 64-bit window, runs counted with count-leading-zeros.
class BitReader {
 public:
  explicit BitReader(std::span<const std::uint8_t> input) : input_(input), total_(input.size() * 8) {}

  bool exhausted() const { return consumed_ >= total_; }
  bool overrun() const { return consumed_ > total_; }
  std::uint64_t remaining() const { return exhausted() ? 0 : total_ - consumed_; }

  unsigned bit() {
    const auto value = static_cast<unsigned>(window() >> 63);
    ++consumed_;
    return value;
  }

  // At most 57 bits.
  std::uint64_t bits(unsigned count) {
    if (count == 0) {
      return 0;
    }
    const std::uint64_t value = window() >> (64 - count);
    consumed_ += count;
    return value;
  }

  // The next bits as one word, first bit highest; at least 57 of them are the input's.
  std::uint64_t window() const { return window_at(input_, consumed_); }

  void skip(std::uint64_t count) { consumed_ += count; }

  // Ones before the next zero, which is consumed too; past the end every bit is 0.
  std::uint64_t ones_then_zero() {
    std::uint64_t ones = 0;
    for (;;) {
      const auto run = static_cast<unsigned>(std::countl_one(window()));
      if (run < 57) {
        consumed_ += run + 1;
        return ones + run;
      }
      consumed_ += 57;
      ones += 57;
    }
  }

 private:
  std::span<const std::uint8_t> input_;
  std::uint64_t total_;
  std::uint64_t consumed_ = 0;
};

std::uint64_t saturating_add(std::uint64_t a, std::uint64_t b) {
  return a > std::numeric_limits<std::uint64_t>::max() - b ? std::numeric_limits<std::uint64_t>::max() : a + b;
}

// A Golomb-Rice code with its adaptive parameter kr (krp = kr << 3).
std::uint64_t read_golomb_rice(BitReader& in, unsigned& krp) {
  const unsigned kr = krp >> lsgr;
  const std::uint64_t vk = in.ones_then_zero();
  const std::uint64_t r = in.bits(kr);
  // vk counts input bits, so vk << kr (kr <= 10) stays inside 64 bits.
  const std::uint64_t magnitude = (vk << kr) + r;
  if (vk == 0) {
    krp = krp > 2 ? krp - 2 : 0;
  } else if (vk >= 2) {
    krp = static_cast<unsigned>(std::min<std::uint64_t>(krp + vk, kp_max));
  }
  return magnitude;
}

// Odd Golomb-Rice magnitudes are negative: 1 -> -1, 2 -> 1, 3 -> -2.
std::int16_t golomb_value(std::uint64_t magnitude) {
  const auto value = static_cast<std::int16_t>(std::min<std::uint64_t>((magnitude >> 1) + (magnitude & 1), 32767));
  return (magnitude & 1) ? static_cast<std::int16_t>(-value) : value;
}

}  // namespace

void decode_rlgr(RlgrMode mode, std::span<const std::uint8_t> input, std::span<std::int16_t> output) {
  std::fill(output.begin(), output.end(), std::int16_t{0});
  BitReader in(input);
  unsigned kp = 8;
  unsigned krp = 8;
  std::size_t position = 0;
  while (position < output.size()) {
    unsigned k = kp >> lsgr;
    if (k > 0) {
      if (in.exhausted()) {
        return;
      }
      // Zeros, each adding 2^k to the run and raising k, up to a one; the input may end first.
      std::uint64_t run = 0;
      for (;;) {
        const std::uint64_t remaining = in.remaining();
        if (remaining == 0) {
          return;
        }
        const std::uint64_t seen = std::min<std::uint64_t>(remaining, 57);
        const auto zeros = std::min<std::uint64_t>(static_cast<unsigned>(std::countl_zero(in.window())), seen);
        for (std::uint64_t z = 0; z < zeros; ++z) {
          run = saturating_add(run, std::uint64_t{1} << k);
          kp = std::min(kp + 4, kp_max);
          k = kp >> lsgr;
        }
        if (zeros < seen) {
          in.skip(zeros + 1);
          break;
        }
        in.skip(zeros);
      }
      run = saturating_add(run, in.bits(k));
      const bool negative = in.bit() == 1;
      const std::uint64_t magnitude = read_golomb_rice(in, krp);
      kp = kp > 6 ? kp - 6 : 0;
      const std::uint64_t left = output.size() - position;
      position += static_cast<std::size_t>(std::min(run, left));
      if (position < output.size()) {
        const auto value = static_cast<std::int16_t>(std::min<std::uint64_t>(magnitude + 1, 32767));
        output[position++] = negative ? static_cast<std::int16_t>(-value) : value;
      }
    } else if (mode == RlgrMode::Rlgr1) {
      const std::uint64_t magnitude = std::min<std::uint64_t>(read_golomb_rice(in, krp), 0xFFFF'FFFF);
      kp = magnitude == 0 ? std::min(kp + 3, kp_max) : (kp > 3 ? kp - 3 : 0);
      output[position] = golomb_value(magnitude);
      if (in.overrun()) {
        return;
      }
      ++position;
    } else {
      // RLGR3: the code is the sum of two magnitudes; the first is written in as many bits as
      // the sum needs.
      const std::uint64_t code = std::min<std::uint64_t>(read_golomb_rice(in, krp), 0xFFFF'FFFF);
      const auto width = static_cast<unsigned>(std::bit_width(code));
      const std::uint64_t first = in.bits(width);
      const std::uint64_t second = first > code ? 0 : code - first;
      if (first != 0 && second != 0) {
        kp = kp > 6 ? kp - 6 : 0;
      } else if (first == 0 && second == 0) {
        kp = std::min(kp + 6, kp_max);
      }
      output[position] = golomb_value(first);
      if (position + 1 < output.size()) {
        output[position + 1] = golomb_value(second);
      }
      if (in.overrun()) {
        return;
      }
      position += 2;
    }
  }
}

void decode_ll3_differential(Plane plane, const BandLayout& layout) {
  const Band band = layout[ll3_band];
  std::uint16_t sum = 0;
  for (std::size_t i = band.offset; i < band.offset + band.length; ++i) {
    sum = static_cast<std::uint16_t>(sum + static_cast<std::uint16_t>(plane[i]));
    plane[i] = static_cast<std::int16_t>(sum);
  }
}

void record_signs(ConstPlane plane, SignPlane& signs) { signs.record(plane.data()); }

void dequantise(Plane plane, const BandLayout& layout, const ComponentQuant& quant,
                const ComponentQuant& progressive) {
  const auto shift = primitives::active().saturating_shift;
  for (std::size_t b = 0; b < band_count; ++b) {
    const unsigned bitpos = std::min(unsigned{quant[b]} + progressive[b], 255u);
    if (bitpos < 2) {
      continue;
    }
    // Beyond a shift of 16 every non-zero coefficient saturates.
    shift(plane.data() + layout[b].offset, layout[b].length, std::min(bitpos - 1, 20u));
  }
}

std::uint32_t RawBitReader::read(unsigned num_bits) {
  if (num_bits == 0) {
    return 0;
  }
  const auto value = static_cast<std::uint32_t>(window_at(input_, position_) >> (64 - num_bits));
  position_ += num_bits;
  return value;
}

unsigned SrlReader::bit() {
  const auto value = static_cast<unsigned>(window_at(input_, position_) >> 63);
  ++position_;
  return value;
}

// Runs of bits come from 57 at a time (a window's sure share), counted with count-leading-zeros;
// past the end every bit is 0 and still consumed, as one bit at a time would.
std::int32_t bit_reader_read(SrlReader& reader, unsigned num_bits) {
  if (reader.pending_zeros_ != 0) {
    if (reader.pending_zeros_ != SrlReader::ended) {
      --reader.pending_zeros_;
    }
    return 0;
  }
  const std::uint64_t total = reader.input_.size() * 8;
  if (!reader.value_next_) {
    // Zeros, each adding 2^k to the run and raising k, up to a one; the input may end first.
    std::uint64_t run = 0;
    unsigned kp = reader.kp_;
    for (;;) {
      if (reader.position_ >= total) {
        reader.kp_ = static_cast<std::uint8_t>(kp);
        reader.pending_zeros_ = SrlReader::ended;
        return 0;
      }
      const std::uint64_t seen = std::min<std::uint64_t>(total - reader.position_, 57);
      const auto zeros = std::min<std::uint64_t>(
          static_cast<unsigned>(std::countl_zero(window_at(reader.input_, reader.position_))), seen);
      for (std::uint64_t z = 0; z < zeros; ++z) {
        run = saturating_add(run, std::uint64_t{1} << (kp >> lsgr));
        kp = std::min(kp + 4u, kp_max);
      }
      if (zeros < seen) {
        reader.position_ += zeros + 1;
        break;
      }
      reader.position_ += zeros;
    }
    const unsigned k = kp >> lsgr;
    if (k > 0) {
      run = saturating_add(run, window_at(reader.input_, reader.position_) >> (64 - k));
      reader.position_ += k;
    }
    reader.kp_ = static_cast<std::uint8_t>(kp > 6 ? kp - 6 : 0);
    reader.value_next_ = true;
    if (run > 0) {
      // An all-ones run would read as the end marker; one short of it is as good as endless.
      reader.pending_zeros_ = std::min(run - 1, SrlReader::ended - 1);
      return 0;
    }
  }
  reader.value_next_ = false;
  const bool negative = reader.bit() == 1;
  std::int32_t magnitude = 1;
  if (num_bits > 1) {
    // Zeros up to a one, which is consumed, or up to the limit, which leaves the next bit.
    const std::uint32_t limit = (1u << num_bits) - 2;
    std::uint32_t zeros = 0;
    for (;;) {
      const auto run = static_cast<std::uint32_t>(std::countl_zero(window_at(reader.input_, reader.position_)));
      if (run >= limit - zeros) {
        reader.position_ += limit - zeros;
        zeros = limit;
        break;
      }
      if (run < 57) {
        reader.position_ += run + 1;
        zeros += run;
        break;
      }
      reader.position_ += 57;
      zeros += 57;
    }
    magnitude = static_cast<std::int32_t>(zeros) + 1;
  }
  return negative ? -magnitude : magnitude;
}

void refine_band(Plane plane, SignPlane& signs, const BandLayout& layout, std::size_t band, unsigned num_bits,
                 unsigned shift, SrlReader& srl, RawBitReader& raw) {
  const Band range = layout[band];
  const std::size_t end = range.offset + range.length;
  // Beyond 2^31 every non-zero step saturates; the cap keeps the product inside 64 bits.
  const std::int64_t scale = std::int64_t{1} << std::min(shift, 31u);
  if (band == ll3_band) {
    for (std::size_t i = range.offset; i < end; ++i) {
      plane[i] = saturate(plane[i] + static_cast<std::int64_t>(raw.read(num_bits)) * scale);
    }
    return;
  }
  // The two streams are apart, each read in the band's order: one pass serves both. Unsigned
  // coefficients inside an SRL zero run keep their value and sign, so the run is stepped over.
  for (std::size_t i = range.offset; i < end;) {
    std::int64_t value = 0;
    if (const int sign = signs.get(i); sign != 0) {
      value = sign * static_cast<std::int64_t>(std::min<std::uint32_t>(raw.read(num_bits), 0x7FFF'FFFF));
    } else {
      const std::size_t unsigned_run = signs.zeros_from(i, end - i);
      const auto skipped = static_cast<std::size_t>(srl.take_zeros(unsigned_run));
      i += skipped;
      if (skipped == unsigned_run) continue;
      value = bit_reader_read(srl, num_bits);
      signs.set(i, (value > 0) - (value < 0));
    }
    plane[i] = saturate(plane[i] + value * scale);
    ++i;
  }
}

void inverse_dwt_line(std::span<const std::int16_t> low, std::span<const std::int16_t> high,
                      std::span<std::int16_t> out) {
  const std::size_t nl = low.size();
  const std::size_t nh = high.size();
  auto half = [](std::int32_t a) { return a / 2; };
  auto sat = [](std::int32_t a) { return static_cast<std::int16_t>(std::clamp(a, -32768, 32767)); };
  auto L = [&](std::size_t i) { return static_cast<std::int32_t>(low[i]); };
  auto H = [&](std::size_t i) { return static_cast<std::int32_t>(high[i]); };
  auto X = [&](std::size_t i) { return static_cast<std::int32_t>(out[i]); };
  // Every even value first, then the odds between them: each loop is free of carried
  // dependences, so the compiler can widen it, and the values are those of the interleaved order.
  out[0] = sat(L(0) - H(0));
  for (std::size_t n = 1; n < nh; ++n) out[2 * n] = sat(L(n) - half(H(n - 1) + H(n)));
  out[2 * nh] = sat(L(nh) - (nl > nh + 1 ? half(H(nh - 1)) : H(nh - 1)));
  for (std::size_t n = 0; n < nh; ++n) out[2 * n + 1] = sat(half(X(2 * n) + X(2 * n + 2)) + 2 * H(n));
  if (nl > nh + 1) out[2 * nh + 1] = static_cast<std::int16_t>(half(X(2 * nh) + L(nh + 1)));
}

void inverse_dwt(std::span<std::int16_t> area, std::span<std::int16_t> scratch, std::size_t low_count,
                 std::size_t high_count) {
  const std::size_t nl = low_count;
  const std::size_t nh = high_count;
  const std::size_t w = nl + nh;
  const std::int16_t* hl = area.data();
  const std::int16_t* lh = hl + nl * nh;
  const std::int16_t* hh = lh + nh * nl;
  const std::int16_t* ll = hh + nh * nh;
  for (std::size_t r = 0; r < nl; ++r) {
    inverse_dwt_line({ll + r * nl, nl}, {hl + r * nh, nh}, scratch.subspan(r * w, w));
  }
  for (std::size_t r = 0; r < nh; ++r) {
    inverse_dwt_line({lh + r * nl, nl}, {hh + r * nh, nh}, scratch.subspan((nl + r) * w, w));
  }
  // Down the columns, a whole row at a time, with inverse_dwt_line's steps in its order.
  auto half = [](std::int32_t a) { return a / 2; };
  auto sat = [](std::int32_t a) { return static_cast<std::int16_t>(std::clamp(a, -32768, 32767)); };
  const std::int16_t* low = scratch.data();
  const std::int16_t* high = scratch.data() + nl * w;
  auto L = [&](std::size_t i) { return low + i * w; };
  auto H = [&](std::size_t i) { return high + i * w; };
  auto X = [&](std::size_t i) { return area.data() + i * w; };
  for (std::size_t c = 0; c < w; ++c) X(0)[c] = sat(L(0)[c] - H(0)[c]);
  for (std::size_t n = 1; n < nh; ++n) {
    for (std::size_t c = 0; c < w; ++c) X(2 * n)[c] = sat(L(n)[c] - half(H(n - 1)[c] + H(n)[c]));
    for (std::size_t c = 0; c < w; ++c) X(2 * n - 1)[c] = sat(half(X(2 * n - 2)[c] + X(2 * n)[c]) + 2 * H(n - 1)[c]);
  }
  if (nl > nh + 1) {
    for (std::size_t c = 0; c < w; ++c) X(2 * nh)[c] = sat(L(nh)[c] - half(H(nh - 1)[c]));
    for (std::size_t c = 0; c < w; ++c) X(2 * nh - 1)[c] = sat(half(X(2 * nh - 2)[c] + X(2 * nh)[c]) + 2 * H(nh - 1)[c]);
    for (std::size_t c = 0; c < w; ++c) X(2 * nh + 1)[c] = static_cast<std::int16_t>(half(X(2 * nh)[c] + L(nh + 1)[c]));
  } else {
    for (std::size_t c = 0; c < w; ++c) X(2 * nh)[c] = sat(L(nh)[c] - H(nh - 1)[c]);
    for (std::size_t c = 0; c < w; ++c) X(2 * nh - 1)[c] = sat(half(X(2 * nh - 2)[c] + X(2 * nh)[c]) + 2 * H(nh - 1)[c]);
  }
}

void reconstruct_reduce_extrapolate(Plane plane, Plane scratch) {
  inverse_dwt(plane.subspan(3807), scratch, 9, 8);
  inverse_dwt(plane.subspan(3007), scratch, 17, 16);
  inverse_dwt(plane, scratch, 33, 31);
}

void inverse_dwt_standard(Plane plane, Plane scratch) {
  const auto level = primitives::active().standard_dwt_level;
  level(plane.data() + 3840, scratch.data(), 8);
  level(plane.data() + 3072, scratch.data(), 16);
  level(plane.data(), scratch.data(), 32);
}

}  // namespace rdp_engine::wavelet

#include "rdp_engine/wavelet/wavelet.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <random>
#include <string>
#include <vector>

namespace rdp_engine::wavelet {
namespace {

using Bytes = std::vector<std::uint8_t>;
using Values = std::vector<std::int16_t>;

// Bits written most significant first from a string of '0' and '1', zero-padded to a byte.
Bytes bits(const std::string& text) {
  Bytes out((text.size() + 7) / 8, 0);
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '1') {
      out[i / 8] |= static_cast<std::uint8_t>(0x80u >> (i % 8));
    }
  }
  return out;
}

// Unary ones, a zero, then count bits of value.
std::string golomb(unsigned ones, unsigned value, unsigned count) {
  std::string s(ones, '1');
  s += '0';
  for (unsigned i = count; i-- > 0;) {
    s += ((value >> i) & 1) ? '1' : '0';
  }
  return s;
}

Values rlgr(const Bytes& input, std::size_t length = 8) {
  Values out(length, 99);
  decode_rlgr_coefficients(input, out);
  return out;
}

struct RlgrCase {
  const char* name;
  Bytes input;
  Values expected;
};

TEST(Rlgr1, StreamsGiveTheirCoefficients) {
  // Run-length mode at k = 1, kr = 1: '1' ends an empty run, one run bit, the sign, then a
  // Golomb-Rice code of the magnitude minus one.
  const RlgrCase cases[] = {
      {"empty input", {}, Values(8, 0)},
      {"0x80: one, then a cut-off run", {0x80}, {1, 0, 0, 0, 0, 0, 0, 0}},
      {"0x40: one zero bit adds two to the run", {0x40}, {0, 0, 1, 0, 0, 0, 0, 0}},
      {"a run past the end drops its value",
       // Six zero bits: runs of 2, 2, 4, 4, 4, 4 (k grows to 2) = 20 > 8 entries.
       bits("000000" "1" "00" "0" + golomb(0, 5, 1)),
       Values(8, 0)},
      {"negative run-length value", bits("1" "0" "1" + golomb(0, 1, 1)), {-2, 0, 0, 0, 0, 0, 0, 0}},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(rlgr(c.input), c.expected) << c.name;
  }
}

// Puts the decoder into Golomb-Rice mode (k = 0, kr = 0) with a first value of +1, then appends
// Golomb-Rice codes of the given magnitudes at kr 0 while it stays there.
TEST(Rlgr1, GolombRiceModeSignsAndSaturates) {
  // First code: run 0, sign +, GR vk=0 r=0 -> m 0, value 1; then k = 0 and kr = 0.
  const std::string prefix = "1" "0" "0" "0" "0";
  struct Case {
    unsigned magnitude;
    std::int16_t value;
  } const cases[] = {{1, -1}, {2, 1}, {3, -2}};
  for (const auto& c : cases) {
    // kr is 0: the magnitude is the count of ones. One code only, then padding ends the stream.
    const auto out = rlgr(bits(prefix + std::string(c.magnitude, '1') + "0"), 3);
    EXPECT_EQ(out[0], 1);
    EXPECT_EQ(out[1], c.value) << c.magnitude;
  }
  // Large magnitudes: vk ones raise kr, so write them at kr 0 as vk = m (first code) only.
  for (const auto& [m, value] : {std::pair{80000u, std::int16_t{32767}}, std::pair{80001u, std::int16_t{-32767}}}) {
    const auto out = rlgr(bits(prefix + std::string(m, '1') + "0"), 2);
    EXPECT_EQ(out[1], value) << m;
  }
}

TEST(Rlgr1, RunLengthMagnitudeOf40000IsClamped) {
  // vk = 20000 ones and one remainder bit at kr 1: m = 40000 + r.
  const auto positive = rlgr(bits("1" "0" "0" + std::string(20000, '1') + "0" "0"), 1);
  const auto negative = rlgr(bits("1" "0" "1" + std::string(20000, '1') + "0" "0"), 1);
  EXPECT_EQ(positive[0], 32767);
  EXPECT_EQ(negative[0], -32767);
}

TEST(Ll3, DifferentialIsARunningSumThatWraps) {
  std::array<std::int16_t, plane_size> plane{};
  const auto band = STANDARD_BANDS[ll3_band];
  plane[band.offset] = 5;
  plane[band.offset + 1] = -2;
  plane[band.offset + 2] = 3;
  plane[band.offset + 3] = 32767 - 6;
  plane[band.offset + 4] = 1;
  plane[band.offset - 1] = 7;  // outside LL3: untouched
  decode_ll3_differential(plane, STANDARD_BANDS);
  EXPECT_EQ(plane[band.offset], 5);
  EXPECT_EQ(plane[band.offset + 1], 3);
  EXPECT_EQ(plane[band.offset + 2], 6);
  EXPECT_EQ(plane[band.offset + 3], 32767);
  EXPECT_EQ(plane[band.offset + 4], -32768);
  EXPECT_EQ(plane[band.offset + 5], -32768);
  EXPECT_EQ(plane[band.offset - 1], 7);
}

TEST(Dequantise, ShiftsEachBandAndSaturates) {
  std::array<std::int16_t, plane_size> plane{};
  ComponentQuant quant{};
  quant.fill(6);
  ComponentQuant progressive{};
  progressive[1] = 9;  // band 1 at bitpos 15
  quant[2] = 1;        // band 2 at bitpos 1: unchanged
  progressive[3] = 250;  // band 3 saturates its bitpos at 255
  plane[0] = 3;
  plane[1] = -3;
  plane[1024] = 2000;
  plane[1025] = -2000;
  plane[2048] = 1234;
  plane[3072] = -1;
  plane[3073] = 0;
  dequantise(plane, STANDARD_BANDS, quant, progressive);
  EXPECT_EQ(plane[0], 96);
  EXPECT_EQ(plane[1], -96);
  EXPECT_EQ(plane[1024], 32767);
  EXPECT_EQ(plane[1025], -32768);
  EXPECT_EQ(plane[2048], 1234);
  EXPECT_EQ(plane[3072], -32768);
  EXPECT_EQ(plane[3073], 0);
}

TEST(SignPlane, HoldsThreeStatesAtTwoBits) {
  std::array<std::int16_t, plane_size> plane{};
  plane[0] = -5;
  plane[1] = 0;
  plane[2] = 7;
  plane[4095] = -1;
  SignPlane signs;
  signs.set(3, 1);
  record_signs(plane, signs);
  EXPECT_EQ(signs.get(0), -1);
  EXPECT_EQ(signs.get(1), 0);
  EXPECT_EQ(signs.get(2), 1);
  EXPECT_EQ(signs.get(3), 0);
  EXPECT_EQ(signs.get(4095), -1);
  static_assert(sizeof(SignPlane) == plane_size / 4);
}

TEST(SignPlane, CountsTheUnsignedRunFromAnIndex) {
  SignPlane signs;
  signs.set(5, 1);
  signs.set(100, -1);
  signs.set(4095, 1);
  const struct {
    std::size_t index, limit, zeros;
  } cases[] = {
      {0, 4096, 5},      {5, 4096, 0},     {6, 4096, 94},  // across 8-byte loads
      {6, 10, 10},       {101, 4096, 3994}, {4094, 4096, 1},
      {4095, 1, 0},      {3000, 0, 0},
  };
  for (const auto& c : cases) EXPECT_EQ(signs.zeros_from(c.index, c.limit), c.zeros) << c.index << " " << c.limit;
  signs.clear();
  EXPECT_EQ(signs.zeros_from(4093, 3), 3u);  // the plane's end
}

TEST(Srl, ValuesRunsAndTheirEnd) {
  {
    // num_bits 1: a '1' ends an empty zero run (k 1: one remainder bit '0'), then one sign bit.
    const Bytes reader_bytes = bits("1" "0" "1" "1" "0" "0");
    SrlReader reader(reader_bytes);
    EXPECT_EQ(bit_reader_read(reader, 1), -1);
    // kp 8 -> 2 after the run: k 0, so '1' alone ends the next run; sign '0'.
    EXPECT_EQ(bit_reader_read(reader, 1), 1);
  }
  {
    // num_bits 3 reads at most six zeros: seven zeros give 7 and leave the seventh for later.
    const Bytes reader_bytes = bits("1" "0" "0" "0000000" "1");
    SrlReader reader(reader_bytes);
    EXPECT_EQ(bit_reader_read(reader, 3), 7);
    // The seventh 0 starts the next zero run (k 0 -> one run of 1), its '1', then the value.
    EXPECT_EQ(bit_reader_read(reader, 3), 0);
  }
  {
    // A run of 3 at k 1: zero bit (2), '1', remainder '1' -> 3 zeros before the value.
    const Bytes reader_bytes = bits("0" "1" "1" "0" "01");
    SrlReader reader(reader_bytes);
    EXPECT_EQ(bit_reader_read(reader, 2), 0);
    EXPECT_EQ(bit_reader_read(reader, 2), 0);
    EXPECT_EQ(bit_reader_read(reader, 2), 0);
    EXPECT_EQ(bit_reader_read(reader, 2), 2);  // sign +, '0', then '1': one zero -> 2
  }
  {
    // A stream that ends inside a run of zeros gives 0 for ever.
    const Bytes reader_bytes = Bytes{0x00};
    SrlReader reader(reader_bytes);
    for (int i = 0; i < 100; ++i) {
      EXPECT_EQ(bit_reader_read(reader, 4), 0);
    }
  }
}

TEST(RawBits, ReadMostSignificantFirstAndZerosPastTheEnd) {
  const Bytes reader_bytes = Bytes{0b1011'0011, 0b1000'0000};
  RawBitReader reader(reader_bytes);
  EXPECT_EQ(reader.read(3), 0b101u);
  EXPECT_EQ(reader.read(6), 0b100111u);
  EXPECT_EQ(reader.read(15), 0u);
  EXPECT_EQ(reader.read(2), 0u);
}

TEST(RefineBand, RawBitsForSignedSrlForTheRest) {
  std::array<std::int16_t, plane_size> plane{};
  SignPlane signs;
  const auto band = REDUCE_EXTRAPOLATE_BANDS[8];  // HH3, 64 values
  plane[band.offset] = 10;
  signs.set(band.offset, 1);
  plane[band.offset + 1] = -10;
  signs.set(band.offset + 1, -1);
  plane[band.offset + 2] = 32760;
  signs.set(band.offset + 2, 1);
  // Raw at num_bits 3: 3, 2, 7; the other 61 coefficients read SRL values.
  const Bytes raw_bytes = bits("011" "010" "111");
  RawBitReader raw(raw_bytes);
  // SRL: an empty run ('1', remainder '0'), sign '1', a '1' at once -> -1; then the stream ends.
  const Bytes srl_bytes = bits("1" "0" "1" "1");
  SrlReader srl(srl_bytes);
  refine_band(plane, signs, REDUCE_EXTRAPOLATE_BANDS, 8, 3, 4, srl, raw);
  EXPECT_EQ(plane[band.offset], 10 + 3 * 16);
  EXPECT_EQ(plane[band.offset + 1], -10 - 2 * 16);
  EXPECT_EQ(plane[band.offset + 2], 32767);
  EXPECT_EQ(plane[band.offset + 3], -16);
  EXPECT_EQ(signs.get(band.offset + 3), -1);
  EXPECT_EQ(plane[band.offset + 4], 0);
  EXPECT_EQ(signs.get(band.offset + 4), 0);

  // LL3 adds raw values and leaves the signs alone.
  const auto ll3 = REDUCE_EXTRAPOLATE_BANDS[ll3_band];
  const Bytes ll3_raw_bytes = bits("11" "01");
  RawBitReader ll3_raw(ll3_raw_bytes);
  const Bytes unused_bytes = Bytes{};
  SrlReader unused(unused_bytes);
  refine_band(plane, signs, REDUCE_EXTRAPOLATE_BANDS, ll3_band, 2, 1, unused, ll3_raw);
  EXPECT_EQ(plane[ll3.offset], 6);
  EXPECT_EQ(plane[ll3.offset + 1], 2);
  EXPECT_EQ(signs.get(ll3.offset), 0);
}

// The upgrade readers one bit at a time, as plainly as they can be written: the fast ones must
// read every stream as these do, past its end included.
class BitAtATime {
 public:
  explicit BitAtATime(const Bytes& input) : input_(input) {}
  bool exhausted() const { return at_ >= input_.size() * 8; }
  unsigned bit() {
    const std::uint64_t at = at_++;
    return at < input_.size() * 8 ? (input_[at >> 3] >> (7 - (at & 7))) & 1u : 0u;
  }
  std::uint32_t raw(unsigned num_bits) {
    std::uint32_t value = 0;
    for (unsigned i = 0; i < num_bits; ++i) value = (value << 1) | bit();
    return value;
  }

 private:
  const Bytes& input_;
  std::uint64_t at_ = 0;
};

class PlainSrl {
 public:
  explicit PlainSrl(const Bytes& input) : in_(input) {}
  std::int32_t read(unsigned num_bits) {
    constexpr std::uint64_t ended = ~std::uint64_t{0};
    if (pending_ != 0) {
      if (pending_ != ended) --pending_;
      return 0;
    }
    if (!value_next_) {
      std::uint64_t run = 0;
      for (;;) {
        if (in_.exhausted()) {
          pending_ = ended;
          return 0;
        }
        if (in_.bit() == 1) break;
        run = std::min(run + (std::uint64_t{1} << (kp_ >> 3)), ended);
        kp_ = std::min(kp_ + 4u, 80u);
      }
      run += in_.raw(kp_ >> 3);
      kp_ = kp_ > 6 ? kp_ - 6 : 0;
      value_next_ = true;
      if (run > 0) {
        pending_ = std::min(run - 1, ended - 1);
        return 0;
      }
    }
    value_next_ = false;
    const bool negative = in_.bit() == 1;
    std::int32_t magnitude = 1;
    if (num_bits > 1) {
      const std::uint32_t limit = (1u << num_bits) - 2;
      std::uint32_t zeros = 0;
      while (zeros < limit && in_.bit() == 0) ++zeros;
      magnitude = static_cast<std::int32_t>(zeros) + 1;
    }
    return negative ? -magnitude : magnitude;
  }

 private:
  BitAtATime in_;
  std::uint64_t pending_ = 0;
  unsigned kp_ = 8;
  bool value_next_ = false;
};

// Long runs of zeros and of ones, which cross the readers' 57-bit windows, and random bytes.
Bytes run_heavy_stream(std::mt19937& rng, std::size_t size) {
  Bytes out(size);
  for (auto& byte : out) {
    const unsigned pick = rng() % 8;
    byte = static_cast<std::uint8_t>(pick < 4 ? 0x00 : pick == 4 ? 0xFF : rng());
  }
  return out;
}

TEST(Srl, ReadsEveryStreamAsOneBitAtATimeDoes) {
  std::mt19937 rng(44);
  for (int stream = 0; stream < 3000; ++stream) {
    // Empty, shorter than a window, and long enough for the 8-byte loads.
    const Bytes input = run_heavy_stream(rng, stream % 7 == 0 ? 0 : rng() % (stream % 2 ? 12 : 300));
    SrlReader fast(input);
    PlainSrl plain(input);
    const unsigned fixed = 1 + stream % 15;
    for (int i = 0; i < 600; ++i) {
      const unsigned num_bits = stream % 3 ? fixed : 1 + rng() % 15;
      ASSERT_EQ(bit_reader_read(fast, num_bits), plain.read(num_bits)) << "stream " << stream << " value " << i;
    }
  }
}

TEST(RawBits, ReadEveryStreamAsOneBitAtATimeDoes) {
  std::mt19937 rng(45);
  for (int stream = 0; stream < 500; ++stream) {
    const Bytes input = run_heavy_stream(rng, rng() % 40);
    RawBitReader fast(input);
    BitAtATime plain(input);
    for (int i = 0; i < 100; ++i) {
      const unsigned num_bits = rng() % 16;  // 0 reads nothing
      ASSERT_EQ(fast.read(num_bits), plain.raw(num_bits)) << "stream " << stream << " read " << i;
    }
  }
}

// Whole tiles refined band after band in both layouts, against the two readers above and the
// arithmetic written out: saturation, the raw magnitude's cap, the signs SRL values set.
TEST(RefineBand, RefinesEveryBandAsThePlainReadersDo) {
  std::mt19937 rng(46);
  for (const BandLayout* layout : {&STANDARD_BANDS, &REDUCE_EXTRAPOLATE_BANDS}) {
    for (int tile = 0; tile < 40; ++tile) {
      std::array<std::int16_t, plane_size> plane{};
      for (auto& value : plane) {
        const unsigned pick = rng() % 4;
        value = static_cast<std::int16_t>(pick < 2 ? 0 : pick == 2 ? static_cast<int>(rng() % 65536) - 32768 : rng() % 9 - 4);
      }
      SignPlane signs;
      record_signs(plane, signs);
      auto expected = plane;
      SignPlane expected_signs = signs;
      const Bytes srl_bytes = run_heavy_stream(rng, rng() % 3000);
      const Bytes raw_bytes = run_heavy_stream(rng, rng() % 6000);
      SrlReader srl(srl_bytes);
      RawBitReader raw(raw_bytes);
      PlainSrl plain_srl(srl_bytes);
      BitAtATime plain_raw(raw_bytes);
      for (std::size_t band = 0; band < band_count; ++band) {
        const unsigned num_bits = 1 + rng() % 15;
        const unsigned shift = rng() % 34;
        refine_band(plane, signs, *layout, band, num_bits, shift, srl, raw);
        const std::int64_t scale = std::int64_t{1} << std::min(shift, 31u);
        const Band range = (*layout)[band];
        for (std::size_t i = range.offset; i < range.offset + range.length; ++i) {
          std::int64_t step = 0;
          if (band == ll3_band) {
            step = plain_raw.raw(num_bits);
          } else if (const int sign = expected_signs.get(i); sign != 0) {
            step = sign * std::int64_t{plain_raw.raw(num_bits)};
          } else {
            step = plain_srl.read(num_bits);
            expected_signs.set(i, (step > 0) - (step < 0));
          }
          expected[i] = static_cast<std::int16_t>(std::clamp<std::int64_t>(expected[i] + step * scale, -32768, 32767));
        }
      }
      ASSERT_EQ(plane, expected) << "tile " << tile;
      for (std::size_t i = 0; i < plane_size; ++i) ASSERT_EQ(signs.get(i), expected_signs.get(i)) << i;
    }
  }
}

TEST(InverseDwtLine, LiftsWithTruncatingHalvesAndSaturation) {
  struct Case {
    const char* name;
    Values low, high, expected;
  } const cases[] = {
      {"small", {10, 20}, {4}, {6, 19, 16}},
      {"every step saturates", {32767, 0}, {-32768}, {32767, -32768, 32767}},
      // X0 = 0 - (-1) = 1, X2 = 0 - (-2) = 2, X1 = half(3) + 2*(-1) = -1; half(-1 + -2) is -1.
      {"half truncates toward zero", {0, 0, 0}, {-1, -2}, {1, -1, 1, -3, 2}},
  };
  for (const auto& c : cases) {
    Values out(c.low.size() + c.high.size());
    inverse_dwt_line(c.low, c.high, out);
    EXPECT_EQ(out, c.expected) << c.name;
  }
  // Level 1's odd tail: 33 low and 31 high values; the last value averages without clamping.
  Values low(33, 100), high(31, 0), out(64);
  low[32] = 300;
  inverse_dwt_line(low, high, out);
  EXPECT_EQ(out[62], 100);
  EXPECT_EQ(out[63], 200);
}

// A plane holding only an LL3 value comes back flat through either transform.
TEST(InverseDwt, FlatLowBandGivesAFlatTile) {
  for (const auto* layout : {&STANDARD_BANDS, &REDUCE_EXTRAPOLATE_BANDS}) {
    std::array<std::int16_t, plane_size> plane{};
    std::array<std::int16_t, plane_size> scratch{};
    const auto ll3 = (*layout)[ll3_band];
    for (std::size_t i = 0; i < ll3.length; ++i) {
      plane[ll3.offset + i] = 640;
    }
    if (layout == &STANDARD_BANDS) {
      inverse_dwt_standard(plane, scratch);
    } else {
      reconstruct_reduce_extrapolate(plane, scratch);
    }
    for (std::size_t i = 0; i < plane_size; ++i) {
      ASSERT_EQ(plane[i], 640) << i;
    }
  }
}

// One high coefficient spreads by the lifting rules: checked against the line routine run by
// hand on rows and columns.
TEST(InverseDwt, OneLevelIsRowsThenColumns) {
  constexpr std::size_t nl = 9, nh = 8, w = nl + nh;
  std::vector<std::int16_t> area(w * w), scratch(w * w);
  for (std::size_t i = 0; i < area.size(); ++i) {
    area[i] = static_cast<std::int16_t>((i * 37) % 201 - 100);
  }
  const auto input = area;
  inverse_dwt(area, scratch, nl, nh);

  std::vector<std::int16_t> rows(w * w);
  const auto* hl = input.data();
  const auto* lh = hl + nl * nh;
  const auto* hh = lh + nh * nl;
  const auto* ll = hh + nh * nh;
  for (std::size_t r = 0; r < nl; ++r) {
    inverse_dwt_line({ll + r * nl, nl}, {hl + r * nh, nh}, {rows.data() + r * w, w});
  }
  for (std::size_t r = 0; r < nh; ++r) {
    inverse_dwt_line({lh + r * nl, nl}, {hh + r * nh, nh}, {rows.data() + (nl + r) * w, w});
  }
  for (std::size_t c = 0; c < w; ++c) {
    Values low(nl), high(nh), column(w);
    for (std::size_t r = 0; r < nl; ++r) low[r] = rows[r * w + c];
    for (std::size_t r = 0; r < nh; ++r) high[r] = rows[(nl + r) * w + c];
    inverse_dwt_line(low, high, column);
    for (std::size_t r = 0; r < w; ++r) {
      ASSERT_EQ(area[r * w + c], column[r]) << r << "," << c;
    }
  }
}

}  // namespace
}  // namespace rdp_engine::wavelet

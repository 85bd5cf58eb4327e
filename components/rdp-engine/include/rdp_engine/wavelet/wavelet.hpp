// Coefficient-level building blocks of the RemoteFX codecs: one 64x64 tile component is a plane
// of 4096 signed 16-bit wavelet coefficients in ten sub-bands. Here are the progressive codec's
// RLGR1 reader, its sub-band layouts, LL3 differential, sign plane and dequantisation, the SRL and
// raw readers of upgrade passes, the reduce-extrapolate inverse transform, and the standard
// three-level inverse transform that plain RemoteFX tiles share.
//
// Everything is a pure function over caller-owned buffers and reports no error: input that ends
// early reads as zero bits, and every count follows from the layout.
#pragma once

#include <algorithm>
#include <array>
#include <bit>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <span>

namespace rdp_engine::wavelet {

inline constexpr std::size_t plane_size = 4096;
inline constexpr std::size_t band_count = 10;
inline constexpr std::size_t ll3_band = 9;

using Plane = std::span<std::int16_t, plane_size>;
using ConstPlane = std::span<const std::int16_t, plane_size>;

struct Band {
  std::uint16_t offset = 0;
  std::uint16_t length = 0;
};

// Index: HL1, LH1, HH1, HL2, LH2, HH2, HL3, LH3, HH3, LL3; also the quantisation index.
using BandLayout = std::array<Band, band_count>;

inline constexpr BandLayout STANDARD_BANDS{{{0, 1024},
                                            {1024, 1024},
                                            {2048, 1024},
                                            {3072, 256},
                                            {3328, 256},
                                            {3584, 256},
                                            {3840, 64},
                                            {3904, 64},
                                            {3968, 64},
                                            {4032, 64}}};

inline constexpr BandLayout REDUCE_EXTRAPOLATE_BANDS{{{0, 1023},
                                                      {1023, 1023},
                                                      {2046, 961},
                                                      {3007, 272},
                                                      {3279, 272},
                                                      {3551, 256},
                                                      {3807, 72},
                                                      {3879, 72},
                                                      {3951, 64},
                                                      {4015, 81}}};

// Ten quantisation values of one component, by band index.
using ComponentQuant = std::array<std::uint8_t, band_count>;

// The sign of every coefficient of a plane at two bits each (00 zero, 01 plus, 11 minus): a
// coefficient with sign 0 has not become significant yet.
class SignPlane {
 public:
  int get(std::size_t index) const {
    static constexpr std::int8_t decoded[4] = {0, 1, 0, -1};
    return decoded[(bits_[index >> 2] >> ((index & 3) * 2)) & 3];
  }
  void set(std::size_t index, int sign) {
    const unsigned shift = (index & 3) * 2;
    const unsigned code = sign > 0 ? 1u : sign < 0 ? 3u : 0u;
    auto& byte = bits_[index >> 2];
    byte = static_cast<std::uint8_t>((byte & ~(3u << shift)) | (code << shift));
  }
  void clear() { bits_.fill(0); }
  // How many signs from index on are 0, up to limit.
  std::size_t zeros_from(std::size_t index, std::size_t limit) const {
    std::size_t count = 0;
    while (count < limit) {
      const std::size_t at = index + count;
      const std::size_t byte = at >> 2;
      const std::size_t loaded = std::min<std::size_t>(8, bits_.size() - byte);
      std::uint64_t word = 0;
      std::memcpy(&word, bits_.data() + byte, loaded);
      if constexpr (std::endian::native == std::endian::big) word = std::byteswap(word);
      word >>= (at & 3) * 2;
      const std::size_t valid = loaded * 4 - (at & 3);
      const std::size_t zeros = word == 0 ? valid : std::min<std::size_t>(std::countr_zero(word) / 2, valid);
      count += zeros;
      if (zeros < valid) break;
    }
    return std::min(count, limit);
  }
  // Every sign at once, four to a byte.
  void record(const std::int16_t* plane) {
    for (std::size_t b = 0; b < bits_.size(); ++b) {
      unsigned byte = 0;
      for (unsigned i = 0; i < 4; ++i) {
        const std::int16_t v = plane[b * 4 + i];
        byte |= (unsigned{v != 0} | unsigned{v < 0} << 1) << (i * 2);
      }
      bits_[b] = static_cast<std::uint8_t>(byte);
    }
  }

 private:
  std::array<std::uint8_t, plane_size / 4> bits_{};
};

enum class RlgrMode : std::uint8_t { Rlgr1, Rlgr3 };

// Decodes one RLGR stream into output, zero-filled first. RLGR3 codes two values for each
// Golomb-Rice code; both share the parameters and saturations.
void decode_rlgr(RlgrMode mode, std::span<const std::uint8_t> input, std::span<std::int16_t> output);

// The progressive codec's first-pass stream: RLGR1.
inline void decode_rlgr_coefficients(std::span<const std::uint8_t> input, std::span<std::int16_t> output) {
  decode_rlgr(RlgrMode::Rlgr1, input, output);
}

// LL3 holds differences: each value becomes the running sum, with 16-bit wrapping.
void decode_ll3_differential(Plane plane, const BandLayout& layout);

void record_signs(ConstPlane plane, SignPlane& signs);

// Each band times 2^(quant + progressive - 1), clamped; a band whose sum is below 2 is left alone.
void dequantise(Plane plane, const BandLayout& layout, const ComponentQuant& quant,
                const ComponentQuant& progressive);

// Reads num_bits (1 to 15) bits at a time, most significant first; bits past the end read 0.
class RawBitReader {
 public:
  explicit RawBitReader(std::span<const std::uint8_t> input) : input_(input) {}
  std::uint32_t read(unsigned num_bits);

 private:
  std::span<const std::uint8_t> input_;
  std::uint64_t position_ = 0;  // in bits
};

// One SRL stream of an upgrade pass: zero runs with adaptive Rice parameter, then values.
class SrlReader {
 public:
  explicit SrlReader(std::span<const std::uint8_t> input) : input_(input) {}
  // Up to count of the zeros the current run has still to give, at once (as many reads that
  // return 0); how many it gave.
  std::uint64_t take_zeros(std::uint64_t count) {
    if (pending_zeros_ == ended) return count;
    const std::uint64_t taken = std::min(pending_zeros_, count);
    pending_zeros_ -= taken;
    return taken;
  }

 private:
  friend std::int32_t bit_reader_read(SrlReader& reader, unsigned num_bits);
  bool exhausted() const { return position_ >= input_.size() * 8; }
  unsigned bit();

  static constexpr std::uint64_t ended = ~std::uint64_t{0};
  std::span<const std::uint8_t> input_;
  std::uint64_t position_ = 0;  // bits consumed
  std::uint64_t pending_zeros_ = 0;
  std::uint8_t kp_ = 8;
  bool value_next_ = false;
};

// The next value of the SRL stream (num_bits 1 to 15).
std::int32_t bit_reader_read(SrlReader& reader, unsigned num_bits);

// One upgrade step on one band: LL3 gains raw bits; elsewhere coefficients with a sign gain raw
// magnitude bits and those without take the next SRL values (which also set their sign).
void refine_band(Plane plane, SignPlane& signs, const BandLayout& layout, std::size_t band, unsigned num_bits,
                 unsigned shift, SrlReader& srl, RawBitReader& raw);

// One level of the reduce-extrapolate transform along one line: nL low and nH high values,
// nL >= nH + 1, into nL + nH values.
void inverse_dwt_line(std::span<const std::int16_t> low, std::span<const std::int16_t> high,
                      std::span<std::int16_t> out);

// One level in two dimensions, in place over (nL + nH)^2 values: HL, LH, HH, LL in; the level's
// picture out, where the next level expects its LL band.
void inverse_dwt(std::span<std::int16_t> area, std::span<std::int16_t> scratch, std::size_t low_count,
                 std::size_t high_count);

// The three reduce-extrapolate levels: the plane becomes the 64x64 component, row-major.
void reconstruct_reduce_extrapolate(Plane plane, Plane scratch);

// The standard three-level inverse transform of RemoteFX over STANDARD_BANDS.
void inverse_dwt_standard(Plane plane, Plane scratch);

}  // namespace rdp_engine::wavelet

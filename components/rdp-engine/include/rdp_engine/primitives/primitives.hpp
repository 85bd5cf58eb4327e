// The codecs' hot pixel loops as one table of functions: a plain reference form and, on x86-64,
// SSE2 (the baseline) and AVX2 forms that give exactly its results, saturation and truncation at
// every step included. The best form the processor runs is chosen once; tests and benchmarks may
// choose another.
#pragma once
#include <cstddef>
#include <cstdint>
#include <string_view>
#include <vector>

namespace rdp_engine::primitives {

enum class Isa : std::uint8_t { Scalar, Sse2, Avx2 };

std::string_view name(Isa isa);

// One row of NSCodec planes: chroma at half the width when subsampled, alpha absent when opaque;
// the colour-loss shift is 0 to 6.
struct YCoCgRow {
  const std::uint8_t* luma = nullptr;
  const std::uint8_t* orange = nullptr;
  const std::uint8_t* green = nullptr;
  const std::uint8_t* alpha = nullptr;
  std::size_t width = 0;
  unsigned shift = 0;
  bool subsampled = false;
};

struct Primitives {
  // RemoteFX's fixed-point YCbCr to BGRA over `count` pixels, products wrapping in 32 bits.
  void (*rfx_ycbcr_to_bgra)(const std::int16_t* y, const std::int16_t* cb, const std::int16_t* cr,
                            std::uint8_t* out, std::size_t count);
  // The progressive codec's BT.601 conversion over `count` pixels, chroma clamped first.
  void (*bt601_ycbcr_to_bgra)(const std::int16_t* y, const std::int16_t* cb, const std::int16_t* cr,
                              std::uint8_t* out, std::size_t count);
  // NSCodec's YCoCg to BGRA of one row.
  void (*ycocg_to_bgra)(const YCoCgRow& row, std::uint8_t* out);
  // One level of the standard inverse wavelet over 4 n^2 values (HL, LH, HH, LL of n x n) into
  // the 2n x 2n picture in place; n is 8, 16 or 32, scratch holds 4 n^2 values.
  void (*standard_dwt_level)(std::int16_t* area, std::int16_t* scratch, std::size_t n);
  // Each of `count` values times 2^shift (1 to 20), clamped to 16 bits: dequantisation.
  void (*saturating_shift)(std::int16_t* values, std::size_t count, unsigned shift);
};

// The forms this processor runs, the reference first.
std::vector<Isa> supported();
// A form's table, or null where the processor lacks it.
const Primitives* primitives_for(Isa isa);
// The form the codecs use: the widest supported unless use() chose another.
const Primitives& active();
Isa active_isa();
// Makes the codecs use `isa` from now on; false, and nothing changes, where it is unsupported.
bool use(Isa isa);

}  // namespace rdp_engine::primitives

// The reference forms: plain per-value code, the definition the vector forms must match.
#include <algorithm>

#include "forms.hpp"

namespace rdp_engine::primitives {
namespace scalar {
namespace {

std::uint8_t clamp_byte(std::int32_t v) { return static_cast<std::uint8_t>(std::clamp(v, 0, 255)); }

// The one-dimensional standard lifting over n low and n high values into 2n; stores wrap to 16
// bits as the reference does.
void standard_line(const std::int16_t* low, const std::int16_t* high, std::size_t n, std::int16_t* out) {
  auto l = [&](std::size_t i) { return static_cast<int>(low[i]); };
  auto h = [&](std::size_t i) { return static_cast<int>(high[i]); };
  auto x = [&](std::size_t i) -> std::int16_t& { return out[i]; };
  // There is no high value before the first, so h(0) is used twice and the rounded half is h(0)
  // itself: l = 10 and h = 3 give 10 - (7 >> 1) = 7.
  x(0) = static_cast<std::int16_t>(l(0) - ((h(0) + h(0) + 1) >> 1));
  for (std::size_t i = 1; i < n; ++i) {
    x(2 * i) = static_cast<std::int16_t>(l(i) - ((h(i - 1) + h(i) + 1) >> 1));
  }
  // Each odd value reads the evens on both sides, so this loop can start only when all evens are
  // written. With h = 3 between evens 7 and 10 it gives 6 + (17 >> 1) = 14.
  for (std::size_t i = 0; i + 1 < n; ++i) {
    x(2 * i + 1) = static_cast<std::int16_t>(h(i) * 2 + ((x(2 * i) + x(2 * i + 2)) >> 1));
  }
  // No even follows the last odd, so the last even counts twice, and half of that sum is the even
  // itself.
  x(2 * n - 1) = static_cast<std::int16_t>(h(n - 1) * 2 + x(2 * n - 2));
}

// The same lifting down the columns of n low and n high rows of `width` values, a whole row at
// a time so that the loops run along memory.
void standard_columns(const std::int16_t* low, const std::int16_t* high, std::size_t n, std::size_t width,
                      std::int16_t* out) {
  auto l = [&](std::size_t i) { return low + i * width; };
  auto h = [&](std::size_t i) { return high + i * width; };
  // out must not overlap low or high, since evens are written while later input rows are still to
  // be read; standard_level reads scratch and writes the area here.
  auto x = [&](std::size_t i) { return out + i * width; };
  for (std::size_t c = 0; c < width; ++c) {
    x(0)[c] = static_cast<std::int16_t>(l(0)[c] - ((h(0)[c] + h(0)[c] + 1) >> 1));
  }
  for (std::size_t i = 1; i < n; ++i) {
    const std::int16_t* li = l(i);
    const std::int16_t* hp = h(i - 1);
    const std::int16_t* hi = h(i);
    std::int16_t* xi = x(2 * i);
    for (std::size_t c = 0; c < width; ++c) {
      xi[c] = static_cast<std::int16_t>(li[c] - ((hp[c] + hi[c] + 1) >> 1));
    }
  }
  for (std::size_t i = 0; i + 1 < n; ++i) {
    const std::int16_t* hi = h(i);
    const std::int16_t* even = x(2 * i);
    const std::int16_t* next = x(2 * i + 2);
    std::int16_t* odd = x(2 * i + 1);
    for (std::size_t c = 0; c < width; ++c) {
      odd[c] = static_cast<std::int16_t>(hi[c] * 2 + ((even[c] + next[c]) >> 1));
    }
  }
  for (std::size_t c = 0; c < width; ++c) {
    x(2 * n - 1)[c] = static_cast<std::int16_t>(h(n - 1)[c] * 2 + x(2 * n - 2)[c]);
  }
}

}  // namespace

void rfx_ycbcr_to_bgra(const std::int16_t* y, const std::int16_t* cb, const std::int16_t* cr, std::uint8_t* out,
                       std::size_t count) {
  // Products and sums wrap in 32 bits, as the reference's fixed point does.
  auto channel = [](std::uint32_t sum) { return clamp_byte(static_cast<std::int32_t>(sum) >> 21); };
  for (std::size_t i = 0; i < count; ++i) {
    // Sign extension comes before the change to unsigned, so -1 becomes 0xFFFF0000, the bits of
    // -65536, and the multiplication wraps without signed overflow.
    const auto Y = static_cast<std::uint32_t>(static_cast<std::int32_t>(y[i])) * 65536u;
    const auto Cb = static_cast<std::uint32_t>(static_cast<std::int32_t>(cb[i]));
    const auto Cr = static_cast<std::uint32_t>(static_cast<std::int32_t>(cr[i]));
    // 268435456 is 128 * 2^21, which adds 128 after the shift, while Y ends up divided by 32: Y =
    // 320 with zero chroma gives 10 + 128 = 138.
    out[i * 4 + 0] = channel(Y + 115992u * Cb + 268435456u);
    out[i * 4 + 1] = channel(Y - 22526u * Cb - 46818u * Cr + 268435456u);
    out[i * 4 + 2] = channel(Y + 91915u * Cr + 268435456u);
    out[i * 4 + 3] = 0xFF;
  }
}

void bt601_ycbcr_to_bgra(const std::int16_t* y, const std::int16_t* cb, const std::int16_t* cr, std::uint8_t* out,
                         std::size_t count) {
  for (std::size_t i = 0; i < count; ++i) {
    // 4112 is 128 * 32 + 16: the level offset in units of 1/32, plus half a unit so that the final
    // shift by 5 rounds to nearest.
    const std::int32_t Y = y[i] + 4112;
    // The limits keep the products within signed 32 bits: 16384 * 116130 is about 1.90e9, while
    // 32767 * 116130 would overflow.
    const std::int32_t Cb = std::clamp<std::int32_t>(cb[i], -16384, 16383);
    const std::int32_t Cr = std::clamp<std::int32_t>(cr[i], -16384, 16383);
    // Cb = 32 and Y = 0 give a chroma term of 57, then (4112 + 57) >> 5 = 130.
    out[i * 4 + 0] = clamp_byte((Y + ((Cb * 116130 + 32768) >> 16)) >> 5);
    // Both products are summed before the one rounding; rounding each alone could differ from the
    // vector forms by one.
    out[i * 4 + 1] = clamp_byte((Y - ((Cb * 22554 + Cr * 46802 + 32768) >> 16)) >> 5);
    out[i * 4 + 2] = clamp_byte((Y + ((Cr * 91881 + 32768) >> 16)) >> 5);
    out[i * 4 + 3] = 0xFF;
  }
}

void ycocg_to_bgra(const YCoCgRow& row, std::uint8_t* out) {
  for (std::size_t x = 0; x < row.width; ++x) {
    // With subsampling, pixels 4 and 5 share sample 2, and an odd width still needs a sample for
    // its last pixel.
    const std::size_t c = row.subsampled ? x / 2 : x;
    // The colour-loss shift, kept to 8 bits and read as signed.
    const int co = static_cast<std::int8_t>(static_cast<std::uint8_t>(row.orange[c] << row.shift));
    // A byte of 200 with shift 1 becomes 400, keeps 144 in 8 bits and reads as -112.
    const int cg = static_cast<std::int8_t>(static_cast<std::uint8_t>(row.green[c] << row.shift));
    const int luma = row.luma[x];
    out[x * 4 + 0] = clamp_byte(luma - co - cg);
    out[x * 4 + 1] = clamp_byte(luma + cg);
    out[x * 4 + 2] = clamp_byte(luma + co - cg);
    out[x * 4 + 3] = row.alpha ? row.alpha[x] : 0xFF;
  }
}

void standard_dwt_level(std::int16_t* area, std::int16_t* scratch, std::size_t n) {
  // Every band is read into scratch before the column pass overwrites the area, so area and
  // scratch must be separate, each with room for 4 * n * n values.
  standard_level(
      area, scratch, n, [n](const std::int16_t* low, const std::int16_t* high, std::int16_t* out) {
        standard_line(low, high, n, out);
      },
      [n](const std::int16_t* low, const std::int16_t* high, std::int16_t* out) {
        standard_columns(low, high, n, 2 * n, out);
      });
}

void saturating_shift(std::int16_t* values, std::size_t count, unsigned shift) {
  // Beyond 16 every non-zero value saturates already; 32767 * 2^16 and -32768 * 2^16 fit in 32 bits.
  const std::int32_t scale = std::int32_t{1} << std::min(shift, 16u);
  for (std::size_t i = 0; i < count; ++i) {
    // The product is clamped before it is narrowed: 300 shifted by 7 is 38400 and is stored as
    // 32767.
    values[i] = static_cast<std::int16_t>(std::clamp(values[i] * scale, -32768, 32767));
  }
}

}  // namespace scalar

// The order must match the members of Primitives and the list in kernels::forms; the two YCbCr
// functions have the same signature, so the compiler would not notice them swapped.
const Primitives scalar_forms{scalar::rfx_ycbcr_to_bgra, scalar::bt601_ycbcr_to_bgra, scalar::ycocg_to_bgra,
                              scalar::standard_dwt_level, scalar::saturating_shift};

}  // namespace rdp_engine::primitives

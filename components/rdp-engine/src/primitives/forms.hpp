// The tables of each form, and the reference functions the vector forms finish their tails with.
#pragma once
#include "rdp_engine/primitives/primitives.hpp"

namespace rdp_engine::primitives {

namespace scalar {
void rfx_ycbcr_to_bgra(const std::int16_t* y, const std::int16_t* cb, const std::int16_t* cr, std::uint8_t* out,
                       std::size_t count);
void bt601_ycbcr_to_bgra(const std::int16_t* y, const std::int16_t* cb, const std::int16_t* cr, std::uint8_t* out,
                         std::size_t count);
void ycocg_to_bgra(const YCoCgRow& row, std::uint8_t* out);
void standard_dwt_level(std::int16_t* area, std::int16_t* scratch, std::size_t n);
void saturating_shift(std::int16_t* values, std::size_t count, unsigned shift);
}  // namespace scalar

// The standard level's order of work, for each form's lifting of a row (n low and n high values
// into 2n) and of the columns: every row of the four bands into scratch, then down the columns
// into the area. Forms pass lambdas, so that each instruction set's translation unit has an
// instantiation of its own.
template <class Line, class Columns>
void standard_level(std::int16_t* area, std::int16_t* scratch, std::size_t n, Line line, Columns columns) {
  const std::size_t width = 2 * n;
  const std::int16_t* hl = area;
  const std::int16_t* lh = area + n * n;
  const std::int16_t* hh = area + 2 * n * n;
  const std::int16_t* ll = area + 3 * n * n;
  for (std::size_t row = 0; row < n; ++row) {
    line(ll + row * n, hl + row * n, scratch + row * width);
    line(lh + row * n, hh + row * n, scratch + (n + row) * width);
  }
  columns(scratch, scratch + n * width, area);
}

extern const Primitives scalar_forms;
#if defined(__x86_64__)
extern const Primitives sse2_forms;
extern const Primitives avx2_forms;
#endif

}  // namespace rdp_engine::primitives

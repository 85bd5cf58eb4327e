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

extern const Primitives scalar_forms;
#if defined(__x86_64__)
extern const Primitives sse2_forms;
extern const Primitives avx2_forms;
#endif

}  // namespace rdp_engine::primitives

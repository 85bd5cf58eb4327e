// The AVX2 forms, sixteen 16-bit lanes; this file alone is compiled for AVX2, and only runs where
// the processor reports it.
#if defined(__x86_64__)
#include <immintrin.h>

#include "vector_kernels.hpp"

namespace rdp_engine::primitives {
namespace {

// Unpacks and packs work within each 128-bit half; a pack undoes an unpack's order, and the
// stores of unpacked pairs put the halves back in memory order.
struct Avx2 {
  using Reg = __m256i;
  // The kernels advance by this many values and leave the rest to the scalar code. A wavelet level
  // with n = 8 is not a multiple of 16, so it runs wholly in scalar form.
  static constexpr std::size_t lanes = 16;

  static Reg load(const std::int16_t* p) { return _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p)); }
  static void store(std::int16_t* p, Reg v) { _mm256_storeu_si256(reinterpret_cast<__m256i*>(p), v); }
  static Reg load_bytes(const std::uint8_t* p) {
    // Widening from a 128-bit load crosses the halves by itself, so byte k lands in lane k without
    // a permute. Exactly 16 bytes are read.
    return _mm256_cvtepu8_epi16(_mm_loadu_si128(reinterpret_cast<const __m128i*>(p)));
  }
  static Reg load_bytes_doubled(const std::uint8_t* p) {
    const __m128i v = _mm_loadl_epi64(reinterpret_cast<const __m128i*>(p));
    // The bytes are doubled while still in one 128-bit register, so b0 b1 becomes b0 b0 b1 b1 in
    // order before the widening spreads them over both halves.
    return _mm256_cvtepu8_epi16(_mm_unpacklo_epi8(v, v));
  }
  static void store_pairs(void* out, Reg a, Reg b) {
    const Reg low = _mm256_unpacklo_epi16(a, b);
    const Reg high = _mm256_unpackhi_epi16(a, b);
    auto* p = static_cast<__m256i*>(out);
    // low holds pairs 0-3 and 8-11, high holds 4-7 and 12-15. 0x20 joins the two lower halves into
    // pairs 0-7, and 0x31 joins the upper halves into 8-15.
    _mm256_storeu_si256(p, _mm256_permute2x128_si256(low, high, 0x20));
    _mm256_storeu_si256(p + 1, _mm256_permute2x128_si256(low, high, 0x31));
  }

  // Across the halves: alignr moves within each, over the register beside it made by permute.
  static Reg first_repeated(Reg v) {
    // 0x08 gives a register with zeros below and v's lower half above, so alignr brings v7 into
    // lane 8. Lane 0 receives a zero, which the insert replaces with v0.
    const Reg moved = _mm256_alignr_epi8(v, _mm256_permute2x128_si256(v, v, 0x08), 14);
    return _mm256_insert_epi16(moved, static_cast<std::int16_t>(_mm256_extract_epi16(v, 0)), 0);
  }
  // 0x21 pairs a's upper half with b's lower half, so a8 follows a7 in the lower half and b0
  // follows a15 in the upper.
  static Reg next_lane(Reg a, Reg b) { return _mm256_alignr_epi8(_mm256_permute2x128_si256(a, b, 0x21), a, 2); }
  static Reg last_repeated(Reg v) {
    // next_lane of v with itself wraps v0 into lane 15, so that lane is overwritten with v15.
    return _mm256_insert_epi16(next_lane(v, v), static_cast<std::int16_t>(_mm256_extract_epi16(v, 15)), 15);
  }

  static Reg zero() { return _mm256_setzero_si256(); }
  static Reg set16(std::int16_t v) { return _mm256_set1_epi16(v); }
  static Reg set32(std::int32_t v) { return _mm256_set1_epi32(v); }
  static __m128i shift_count(unsigned count) { return _mm_cvtsi32_si128(static_cast<int>(count)); }
  static Reg and_(Reg a, Reg b) { return _mm256_and_si256(a, b); }
  static Reg or_(Reg a, Reg b) { return _mm256_or_si256(a, b); }
  static Reg xor_(Reg a, Reg b) { return _mm256_xor_si256(a, b); }
  static Reg andnot(Reg a, Reg b) { return _mm256_andnot_si256(a, b); }
  static Reg cmpgt16(Reg a, Reg b) { return _mm256_cmpgt_epi16(a, b); }
  static Reg add16(Reg a, Reg b) { return _mm256_add_epi16(a, b); }
  static Reg sub16(Reg a, Reg b) { return _mm256_sub_epi16(a, b); }
  static Reg min16(Reg a, Reg b) { return _mm256_min_epi16(a, b); }
  static Reg max16(Reg a, Reg b) { return _mm256_max_epi16(a, b); }
  static Reg avg_u16(Reg a, Reg b) { return _mm256_avg_epu16(a, b); }
  static Reg slli16(Reg v, int n) { return _mm256_slli_epi16(v, n); }
  static Reg srai16(Reg v, int n) { return _mm256_srai_epi16(v, n); }
  static Reg sll16(Reg v, __m128i count) { return _mm256_sll_epi16(v, count); }
  static Reg add32(Reg a, Reg b) { return _mm256_add_epi32(a, b); }
  static Reg sub32(Reg a, Reg b) { return _mm256_sub_epi32(a, b); }
  static Reg slli32(Reg v, int n) { return _mm256_slli_epi32(v, n); }
  static Reg srai32(Reg v, int n) { return _mm256_srai_epi32(v, n); }
  static Reg madd(Reg a, Reg b) { return _mm256_madd_epi16(a, b); }
  static Reg packs32(Reg a, Reg b) { return _mm256_packs_epi32(a, b); }
  static Reg unpacklo16(Reg a, Reg b) { return _mm256_unpacklo_epi16(a, b); }
  static Reg unpackhi16(Reg a, Reg b) { return _mm256_unpackhi_epi16(a, b); }
};

}  // namespace

// A namespace-scope const is local to its translation unit by default; the extern declaration in
// forms.hpp, which must stay included, lets table_of reach this one.
const Primitives avx2_forms = kernels::forms<Avx2>();

}  // namespace rdp_engine::primitives
#endif

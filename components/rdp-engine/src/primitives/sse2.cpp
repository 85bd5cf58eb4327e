// The SSE2 forms: the x86-64 baseline, eight 16-bit lanes.
#if defined(__x86_64__)
#include <emmintrin.h>

#include <cstring>

#include "vector_kernels.hpp"

namespace rdp_engine::primitives {
namespace {

struct Sse2 {
  using Reg = __m128i;
  // Levels with n of 8, 16 or 32 run in vector form, the last filling all four registers that
  // standard_line keeps for its evens.
  static constexpr std::size_t lanes = 8;

  static Reg load(const std::int16_t* p) { return _mm_loadu_si128(reinterpret_cast<const __m128i*>(p)); }
  static void store(std::int16_t* p, Reg v) { _mm_storeu_si128(reinterpret_cast<__m128i*>(p), v); }
  // Eight bytes, each into a 16-bit lane.
  static Reg load_bytes(const std::uint8_t* p) {
    // SSE2 has no widening load, so interleaving with zero supplies the upper byte of each lane.
    return _mm_unpacklo_epi8(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(p)), _mm_setzero_si128());
  }
  // Four bytes, each into two neighbouring 16-bit lanes.
  static Reg load_bytes_doubled(const std::uint8_t* p) {
    std::int32_t word;
    // The copy reads exactly four bytes and needs no alignment, so a chroma plane may start at any
    // address.
    std::memcpy(&word, p, sizeof word);
    const Reg v = _mm_cvtsi32_si128(word);
    return _mm_unpacklo_epi8(_mm_unpacklo_epi8(v, v), _mm_setzero_si128());
  }
  static void store_pairs(void* out, Reg a, Reg b) {
    auto* p = static_cast<__m128i*>(out);
    // The unpacks span the whole register here, so pairs 0-3 and 4-7 come out in memory order with
    // no permute.
    _mm_storeu_si128(p, _mm_unpacklo_epi16(a, b));
    _mm_storeu_si128(p + 1, _mm_unpackhi_epi16(a, b));
  }

  // The byte shift moves each lane up by one and leaves zero in lane 0, where v0 is put back.
  static Reg first_repeated(Reg v) { return _mm_insert_epi16(_mm_slli_si128(v, 2), _mm_extract_epi16(v, 0), 0); }
  // Shifting b up by 14 bytes leaves only b0, in lane 7, the lane that a's shift has cleared.
  static Reg next_lane(Reg a, Reg b) { return _mm_or_si128(_mm_srli_si128(a, 2), _mm_slli_si128(b, 14)); }
  static Reg last_repeated(Reg v) { return _mm_insert_epi16(_mm_srli_si128(v, 2), _mm_extract_epi16(v, 7), 7); }

  static Reg zero() { return _mm_setzero_si128(); }
  static Reg set16(std::int16_t v) { return _mm_set1_epi16(v); }
  static Reg set32(std::int32_t v) { return _mm_set1_epi32(v); }
  static Reg shift_count(unsigned count) { return _mm_cvtsi32_si128(static_cast<int>(count)); }
  static Reg and_(Reg a, Reg b) { return _mm_and_si128(a, b); }
  static Reg or_(Reg a, Reg b) { return _mm_or_si128(a, b); }
  static Reg xor_(Reg a, Reg b) { return _mm_xor_si128(a, b); }
  // ~a & b
  static Reg andnot(Reg a, Reg b) { return _mm_andnot_si128(a, b); }
  static Reg cmpgt16(Reg a, Reg b) { return _mm_cmpgt_epi16(a, b); }
  static Reg add16(Reg a, Reg b) { return _mm_add_epi16(a, b); }
  static Reg sub16(Reg a, Reg b) { return _mm_sub_epi16(a, b); }
  static Reg min16(Reg a, Reg b) { return _mm_min_epi16(a, b); }
  static Reg max16(Reg a, Reg b) { return _mm_max_epi16(a, b); }
  // The average is unsigned, so rounded_half_sum offsets signed inputs first: -3 and 0 become
  // 32765 and 32768, average to 32767 and return as -1.
  static Reg avg_u16(Reg a, Reg b) { return _mm_avg_epu16(a, b); }
  static Reg slli16(Reg v, int n) { return _mm_slli_epi16(v, n); }
  static Reg srai16(Reg v, int n) { return _mm_srai_epi16(v, n); }
  // A count of 16 clears every lane; saturating_shift relies on this for zeros, as its limits
  // replace all other values at that count.
  static Reg sll16(Reg v, Reg count) { return _mm_sll_epi16(v, count); }
  static Reg add32(Reg a, Reg b) { return _mm_add_epi32(a, b); }
  static Reg sub32(Reg a, Reg b) { return _mm_sub_epi32(a, b); }
  static Reg slli32(Reg v, int n) { return _mm_slli_epi32(v, n); }
  static Reg srai32(Reg v, int n) { return _mm_srai_epi32(v, n); }
  static Reg madd(Reg a, Reg b) { return _mm_madd_epi16(a, b); }
  // Saturation matters before the byte clamp: 40000 becomes 32767 and then 255, whereas dropping
  // the upper bits would make it negative and then 0.
  static Reg packs32(Reg a, Reg b) { return _mm_packs_epi32(a, b); }
  static Reg unpacklo16(Reg a, Reg b) { return _mm_unpacklo_epi16(a, b); }
  static Reg unpackhi16(Reg a, Reg b) { return _mm_unpackhi_epi16(a, b); }
};

}  // namespace

const Primitives sse2_forms = kernels::forms<Sse2>();

}  // namespace rdp_engine::primitives
#endif

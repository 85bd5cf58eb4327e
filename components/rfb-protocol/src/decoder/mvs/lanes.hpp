// The arithmetic of the transform and the colour conversion, for one 16-bit value and for a
// row of eight, so the reference and the fast form run the same steps.
#pragma once

#include <array>
#include <cstdint>
#include <cstring>

#include "coding.hpp"

namespace rfb_protocol::mvs {

struct Row8 {
  std::array<std::int16_t, 8> v{};
};

template <class F>
inline Row8 lanewise(const Row8& a, const Row8& b, F f) {
  Row8 r;
  for (unsigned i = 0; i < 8; ++i) r.v[i] = f(a.v[i], b.v[i]);
  return r;
}
inline Row8 add16(const Row8& a, const Row8& b) {
  return lanewise(a, b, [](std::int16_t x, std::int16_t y) { return add16(x, y); });
}
inline Row8 sub16(const Row8& a, const Row8& b) {
  return lanewise(a, b, [](std::int16_t x, std::int16_t y) { return sub16(x, y); });
}
inline Row8 mulhi_round(const Row8& a, std::int32_t m) {
  Row8 r;
  for (unsigned i = 0; i < 8; ++i) r.v[i] = mulhi_round(a.v[i], m);
  return r;
}
inline Row8 mulhi(const Row8& a, std::int32_t m) {
  Row8 r;
  for (unsigned i = 0; i < 8; ++i) r.v[i] = mulhi(a.v[i], m);
  return r;
}

// One dimension of the inverse DCT with a DC gain of 1/sqrt(2): X in frequency order, x out in
// sample order.
template <class V>
inline void idct8(const V* X, V* x) {
  auto half_root = [](const V& a) { return mulhi_round(a, 46341); };
  auto near_one = [](const V& a, std::int32_t m) { return sub16(a, mulhi_round(a, m)); };
  V a0 = add16(half_root(X[0]), half_root(X[4]));
  V a1 = sub16(half_root(X[0]), half_root(X[4]));
  V b0 = add16(near_one(X[2], 4988), mulhi_round(X[6], 25080));
  V b1 = sub16(mulhi_round(X[2], 25080), near_one(X[6], 4988));
  V e[4] = {add16(a0, b0), add16(a1, b1), sub16(a1, b1), sub16(a0, b0)};

  V c1_1 = near_one(X[1], 1259), c3_1 = near_one(X[1], 11044), s3_1 = near_one(X[1], 29126),
    s1_1 = mulhi_round(X[1], 12785);
  V c1_3 = near_one(X[3], 1259), c3_3 = near_one(X[3], 11044), s3_3 = near_one(X[3], 29126),
    s1_3 = mulhi_round(X[3], 12785);
  V c1_5 = near_one(X[5], 1259), c3_5 = near_one(X[5], 11044), s3_5 = near_one(X[5], 29126),
    s1_5 = mulhi_round(X[5], 12785);
  V c1_7 = near_one(X[7], 1259), c3_7 = near_one(X[7], 11044), s3_7 = near_one(X[7], 29126),
    s1_7 = mulhi_round(X[7], 12785);
  V o[4] = {
      add16(add16(c1_1, c3_3), add16(s3_5, s1_7)),
      sub16(sub16(c3_1, s1_3), add16(c1_5, s3_7)),
      add16(sub16(s3_1, c1_3), add16(s1_5, c3_7)),
      sub16(add16(s1_1, c3_5), add16(s3_3, c1_7)),
  };
  for (unsigned n = 0; n < 4; ++n) {
    x[n] = add16(e[n], o[n]);
    x[7 - n] = sub16(e[n], o[n]);
  }
}

inline std::uint8_t clamp_shifted(std::int16_t v) {
  std::int16_t s = static_cast<std::int16_t>(v >> 6);
  return static_cast<std::uint8_t>(s < 0 ? 0 : s > 255 ? 255 : s);
}

struct Rgb {
  std::int16_t r, g, b;
};
// Before the final shift and clamp.
inline Rgb to_rgb(std::int16_t luma, std::int16_t cb, std::int16_t cr) {
  std::int16_t y = add16(luma, 8224);
  return {add16(add16(y, cr), mulhi(cr, 26345)),
          add16(add16(y, sub16(mulhi(cr, 18734), cr)), mulhi(cb, -22554)),
          add16(add16(y, add16(cb, cb)), mulhi(cb, -14942))};
}

}  // namespace rfb_protocol::mvs

// Every vector form against the reference on the same input: random values and each edge where a
// step saturates, halves or clamps. Output must be identical, byte for byte.
#include "rdp_engine/primitives/primitives.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <random>
#include <string>
#include <vector>

namespace rdp_engine::primitives {
namespace {

using Values = std::vector<std::int16_t>;
using Bytes = std::vector<std::uint8_t>;

// The first index where two outputs differ, or "none": whole buffers would flood a failure.
template <class T>
std::string first_difference(const std::vector<T>& actual, const std::vector<T>& expected) {
  for (std::size_t i = 0; i < expected.size(); ++i) {
    if (actual[i] != expected[i]) {
      return "at " + std::to_string(i) + ": " + std::to_string(actual[i]) + " instead of " + std::to_string(expected[i]);
    }
  }
  return "none";
}

std::vector<Isa> vector_forms() {
  std::vector<Isa> forms = supported();
  forms.erase(forms.begin());
  return forms;
}

TEST(Primitives, TheChosenFormIsTheWidestSupported) {
  EXPECT_EQ(supported().front(), Isa::Scalar);
  EXPECT_EQ(active_isa(), supported().back());
#if defined(__x86_64__)
  // SSE2 is part of x86-64 itself.
  EXPECT_NE(primitives_for(Isa::Sse2), nullptr);
#endif
}

Values random_values(std::mt19937& rng, std::size_t count, int low, int high) {
  std::uniform_int_distribution<int> pick(low, high);
  Values v(count);
  for (auto& x : v) x = static_cast<std::int16_t>(pick(rng));
  return v;
}

// Three planes holding every combination of the edge values, then random ones.
struct Planes {
  Values y, cb, cr;
};

Planes colour_cases(const Values& edges, std::mt19937& rng) {
  Planes p;
  for (const auto y : edges)
    for (const auto cb : edges)
      for (const auto cr : edges) {
        p.y.push_back(y);
        p.cb.push_back(cb);
        p.cr.push_back(cr);
      }
  const std::size_t random = 4096;
  for (Values* plane : {&p.y, &p.cb, &p.cr}) {
    const Values more = random_values(rng, random, -32768, 32767);
    plane->insert(plane->end(), more.begin(), more.end());
  }
  return p;
}

using ColourForm = void (*Primitives::*)(const std::int16_t*, const std::int16_t*, const std::int16_t*,
                                         std::uint8_t*, std::size_t);

void expect_colour_forms_agree(ColourForm form, const Planes& planes) {
  const Primitives& reference = *primitives_for(Isa::Scalar);
  // Counts off the vector widths leave tails to the reference inside each form.
  for (const std::size_t count : {planes.y.size(), std::size_t{4096}, std::size_t{37}, std::size_t{1}}) {
    Bytes expected(count * 4);
    (reference.*form)(planes.y.data(), planes.cb.data(), planes.cr.data(), expected.data(), count);
    for (const Isa isa : vector_forms()) {
      Bytes actual(count * 4, 0x5A);
      (primitives_for(isa)->*form)(planes.y.data(), planes.cb.data(), planes.cr.data(), actual.data(), count);
      ASSERT_EQ(first_difference(actual, expected), "none") << name(isa) << ", " << count << " pixels";
    }
  }
}

TEST(Primitives, RemoteFxColourConversionMatchesTheReference) {
  std::mt19937 rng(1);
  // Wrapping 32-bit products at the extremes; 4064 and -4096 at the byte limits.
  const Values edges{-32768, -32767, -16384, -4097, -4096, -1, 0, 1, 2047, 4063, 4064, 4065, 16383, 32766, 32767};
  expect_colour_forms_agree(&Primitives::rfx_ycbcr_to_bgra, colour_cases(edges, rng));
}

TEST(Primitives, Bt601ColourConversionMatchesTheReference) {
  std::mt19937 rng(2);
  // Chroma clamps at -16384 and 16383; Y + 4112 leaves 16 bits at the top; the rounding shift by
  // 16 and the final shift by 5 truncate negative sums downwards.
  const Values edges{-32768, -16385, -16384, -16383, -4113, -4112, -4111, -1, 0, 1, 31, 32, 4064, 16382, 16383, 16384, 28655, 32767};
  expect_colour_forms_agree(&Primitives::bt601_ycbcr_to_bgra, colour_cases(edges, rng));
}

TEST(Primitives, YCoCgConversionMatchesTheReference) {
  std::mt19937 rng(3);
  std::uniform_int_distribution<int> byte(0, 255);
  // Every chroma byte at every colour-loss shift, luma at its ends and middle, so that each sum
  // clamps both ways and each shift drops bits into the sign.
  const std::size_t width = 256 * 3 + 5;
  Bytes luma(width), orange(width), green(width), alpha(width);
  for (std::size_t x = 0; x < width; ++x) {
    const std::uint8_t lumas[] = {0, 1, 127, 128, 254, 255};
    luma[x] = lumas[x % 6];
    orange[x] = static_cast<std::uint8_t>(x);
    green[x] = static_cast<std::uint8_t>(x * 7 / 3);
    alpha[x] = static_cast<std::uint8_t>(byte(rng));
  }
  Bytes random_luma(width), random_orange(width), random_green(width);
  for (std::size_t x = 0; x < width; ++x) {
    random_luma[x] = static_cast<std::uint8_t>(byte(rng));
    random_orange[x] = static_cast<std::uint8_t>(byte(rng));
    random_green[x] = static_cast<std::uint8_t>(byte(rng));
  }
  const Primitives& reference = *primitives_for(Isa::Scalar);
  for (const bool random : {false, true}) {
    for (unsigned shift = 0; shift <= 6; ++shift) {
      for (const bool subsampled : {false, true}) {
        for (const bool with_alpha : {false, true}) {
          for (const std::size_t w : {width, std::size_t{31}, std::size_t{17}, std::size_t{8}, std::size_t{3}}) {
            YCoCgRow row{random ? random_luma.data() : luma.data(),
                         random ? random_orange.data() : orange.data(),
                         random ? random_green.data() : green.data(),
                         with_alpha ? alpha.data() : nullptr,
                         w,
                         shift,
                         subsampled};
            Bytes expected(w * 4);
            reference.ycocg_to_bgra(row, expected.data());
            for (const Isa isa : vector_forms()) {
              Bytes actual(w * 4, 0x5A);
              primitives_for(isa)->ycocg_to_bgra(row, actual.data());
              ASSERT_EQ(first_difference(actual, expected), "none") << name(isa) << ", shift " << shift << (subsampled ? ", subsampled" : "")
                                          << (with_alpha ? ", alpha" : "") << ", " << w << " pixels"
                                          << (random ? ", random" : "");
            }
          }
        }
      }
    }
  }
}

TEST(Primitives, StandardWaveletLevelMatchesTheReference) {
  std::mt19937 rng(4);
  struct Case {
    std::string what;
    int low, high;
  } const cases[] = {
      {"full range: sums and doublings wrap", -32768, 32767},
      {"the extremes only", 0, 0},
      {"small values: halving rounds at -1, 0, 1", -3, 3},
      {"coefficients of real tiles", -2048, 2047},
  };
  const Primitives& reference = *primitives_for(Isa::Scalar);
  for (const auto& c : cases) {
    for (const std::size_t n : {std::size_t{8}, std::size_t{16}, std::size_t{32}}) {
      const std::size_t size = 4 * n * n;
      Values area = random_values(rng, size, c.low, c.high);
      if (c.low == c.high) {
        for (auto& v : area) v = rng() & 1 ? std::int16_t{32767} : std::int16_t{-32768};
      }
      Values expected = area;
      Values scratch(size);
      reference.standard_dwt_level(expected.data(), scratch.data(), n);
      for (const Isa isa : vector_forms()) {
        Values actual = area;
        Values vector_scratch(size, 0x5A5A);
        primitives_for(isa)->standard_dwt_level(actual.data(), vector_scratch.data(), n);
        ASSERT_EQ(first_difference(actual, expected), "none") << name(isa) << ", " << c.what << ", n " << n;
      }
    }
  }
}

TEST(Primitives, SaturatingShiftMatchesTheReference) {
  std::mt19937 rng(5);
  // For each shift, the values whose products just fit and just leave 16 bits on either side.
  Values values = random_values(rng, 1000, -32768, 32767);
  for (int s = 0; s <= 16; ++s) {
    for (const int edge : {32767 >> s, -(32768 >> s)}) {
      for (int d = -2; d <= 2; ++d) values.push_back(static_cast<std::int16_t>(std::clamp(edge + d, -32768, 32767)));
    }
  }
  for (const int v : {-32768, -32767, -2, -1, 0, 1, 2, 32766, 32767}) values.push_back(static_cast<std::int16_t>(v));
  const Primitives& reference = *primitives_for(Isa::Scalar);
  for (unsigned shift = 1; shift <= 20; ++shift) {
    for (const std::size_t count : {values.size(), std::size_t{21}}) {
      Values expected = values;
      reference.saturating_shift(expected.data(), count, shift);
      for (const Isa isa : vector_forms()) {
        Values actual = values;
        primitives_for(isa)->saturating_shift(actual.data(), count, shift);
        ASSERT_EQ(first_difference(actual, expected), "none") << name(isa) << ", shift " << shift << ", " << count;
      }
    }
  }
}

}  // namespace
}  // namespace rdp_engine::primitives

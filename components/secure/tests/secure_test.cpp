/*
 * Checks the secret containers' value semantics and the swapping of the random source. The random
 * test changes process-wide state, so it puts the system source back before it ends.
 */
#include "secure/random.hpp"
#include "secure/secret.hpp"

#include <gtest/gtest.h>

#include <array>

namespace secure_test {

TEST(SecretBytes, GrowsAndCopiesByValue) {
  secure::SecretBytes a;
  // One byte at a time, so that append takes both its in-place path and its reallocating path.
  for (int i = 0; i < 100; ++i) {
    std::uint8_t b = static_cast<std::uint8_t>(i);
    a.append({&b, 1});
  }
  ASSERT_EQ(a.size(), 100u);
  EXPECT_EQ(a[99], 99);
  secure::SecretBytes b = a;
  EXPECT_EQ(a, b);
  secure::SecretBytes c = std::move(a);
  EXPECT_TRUE(a.empty());
  EXPECT_EQ(c, b);
  // Each byte equals its index, so c[2] being 2 shows that shrinking kept the front.
  c.resize(3);
  EXPECT_EQ(c.size(), 3u);
  EXPECT_EQ(c[2], 2);
}

TEST(SecretString, MoveLeavesSourceEmpty) {
  secure::SecretString s("hunter2");
  secure::SecretString t = std::move(s);
  EXPECT_TRUE(s.empty());
  EXPECT_EQ(t.view(), "hunter2");
  t.assign("x");
  EXPECT_EQ(t.view(), "x");
}

struct FixedRandom : secure::RandomSource {
  bool ok = true;
  bool fill(std::span<std::uint8_t> out) override {
    for (auto& b : out) b = 0xAB;
    return ok;
  }
};

TEST(Random, ReplaceableSource) {
  auto fake = std::make_shared<FixedRandom>();
  secure::set_random_source(fake);
  std::array<std::uint8_t, 4> out{};
  EXPECT_TRUE(secure::random_bytes(out));
  EXPECT_EQ(out[3], 0xAB);
  // The test still shares ownership of the installed object, so this changes the active source.
  fake->ok = false;
  EXPECT_FALSE(secure::random_bytes(out));
  secure::set_random_source(nullptr);
  std::array<std::uint8_t, 32> a{}, b{};
  EXPECT_TRUE(secure::random_bytes(a));
  EXPECT_TRUE(secure::random_bytes(b));
  // Two equal draws of 32 random bytes have a chance of 1 in 2^256.
  EXPECT_NE(a, b);
}

}  // namespace secure_test

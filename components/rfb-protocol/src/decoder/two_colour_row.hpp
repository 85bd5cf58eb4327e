// Tight's two-colour rows: one index bit a pixel, most significant first, into 4-byte pixels.
#pragma once

#include <cstdint>
#include <cstring>

namespace rfb_protocol::decoder::detail {

// Pixels x to x + n - 1 of a row whose index bits start at `bits`. Whole bytes become eight pixels
// through lane masks the compiler keeps in vector registers even at -O2: a bit at a time was a
// tenth of a session's CPU while a two-colour region moved.
inline void expand_two_colour_row(const std::uint8_t* bits, std::uint64_t x, std::uint64_t n, std::uint32_t colour0,
                                  std::uint32_t colour1, std::uint8_t* out) {
  const std::uint64_t end = x + n;
  auto one = [&] {
    const std::uint32_t pixel = (bits[x / 8] >> (7 - x % 8)) & 1 ? colour1 : colour0;
    std::memcpy(out, &pixel, 4);
    out += 4;
  };
  for (; x < end && x % 8 != 0; ++x) one();
  using Quad = std::uint32_t __attribute__((vector_size(16)));
  const std::uint32_t flip = colour0 ^ colour1;
  const Quad base = {colour0, colour0, colour0, colour0};
  const Quad flips = {flip, flip, flip, flip};
  const Quad high = {0x80, 0x40, 0x20, 0x10};
  const Quad low = {0x08, 0x04, 0x02, 0x01};
  for (; x + 8 <= end; x += 8, out += 32) {
    const std::uint32_t byte = bits[x / 8];
    const Quad spread = {byte, byte, byte, byte};
    const Quad first = base ^ (flips & reinterpret_cast<Quad>((spread & high) == high));
    const Quad second = base ^ (flips & reinterpret_cast<Quad>((spread & low) == low));
    std::memcpy(out, &first, sizeof first);
    std::memcpy(out + 16, &second, sizeof second);
  }
  for (; x < end; ++x) one();
}

}  // namespace rfb_protocol::decoder::detail

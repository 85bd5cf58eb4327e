// Reconstructed Y, Cb and Cr (offsets from 128 in units of 1/64) to blue, green, red, alpha.
#include "lanes.hpp"

namespace rfb_protocol::mvs {

// Converts one pixel at a time through to_rgb. convert_tile must give the same bytes, so a change
// to the arithmetic belongs in both.
void convert_tile_reference(const Samples& samples, std::uint8_t* out, std::size_t stride) {
  for (unsigned y = 0; y < 8; ++y) {
    std::uint8_t* row = out + y * stride;
    for (unsigned x = 0; x < 8; ++x) {
      unsigned i = y * 8 + x;
      Rgb c = to_rgb(samples.y[i], samples.cb[i], samples.cr[i]);
      row[x * 4] = clamp_shifted(c.b);
      row[x * 4 + 1] = clamp_shifted(c.g);
      row[x * 4 + 2] = clamp_shifted(c.r);
      row[x * 4 + 3] = 255;
    }
  }
}

void convert_tile(const Samples& samples, std::uint8_t* out, std::size_t stride) {
  for (unsigned y = 0; y < 8; ++y) {
    Row8 luma, cb, cr;
    for (unsigned x = 0; x < 8; ++x) {
      luma.v[x] = samples.y[y * 8 + x];
      cb.v[x] = samples.cb[y * 8 + x];
      cr.v[x] = samples.cr[y * 8 + x];
    }
    // 8224 is 128 x 64 + 32: the offset back to the 0 to 255 range, plus half a unit so that the
    // final shift by 6 rounds. A luma of 0 gives 128.
    Row8 level = add16(luma, Row8{{8224, 8224, 8224, 8224, 8224, 8224, 8224, 8224}});
    // Red adds 1.402 Cr. mulhi takes factors below 1 only, so the whole part is added separately
    // and 26345 / 65536 supplies 0.402. Green and blue are split likewise, and the order of the
    // saturating additions matches to_rgb.
    Row8 red = add16(add16(level, cr), mulhi(cr, 26345));
    Row8 green = add16(add16(level, sub16(mulhi(cr, 18734), cr)), mulhi(cb, -22554));
    Row8 blue = add16(add16(level, add16(cb, cb)), mulhi(cb, -14942));
    std::uint8_t packed[32];
    for (unsigned x = 0; x < 8; ++x) {
      packed[x * 4] = clamp_shifted(blue.v[x]);
      packed[x * 4 + 1] = clamp_shifted(green.v[x]);
      packed[x * 4 + 2] = clamp_shifted(red.v[x]);
      packed[x * 4 + 3] = 255;
    }
    std::memcpy(out + y * stride, packed, 32);
  }
}

}  // namespace rfb_protocol::mvs

// The fast ZRLE tile decoder against the plain one: the same bytes give the same pixels, the
// same length and the same errors, for every subencoding, pixel format and cut.
#include <gtest/gtest.h>

#include <random>
#include <vector>

#include "../../src/decoder/zrle_tile.hpp"
#include "test_support.hpp"

namespace zrle_tile_test {

using rfb_protocol::types::PixelFormat;
namespace detail = rfb_protocol::decoder::detail;

struct Format {
  const char* what;
  PixelFormat format;
  // Bytes one colour takes in the tile data, which can be fewer than the format's own width: the
  // depth 24 formats send 3 of their 4 bytes, depth 32 sends all 4.
  std::size_t cbytes;
};

const Format kFormats[] = {
    {"native", PixelFormat{}, 3},
    {"big-endian depth 24", PixelFormat{32, 24, true, true, 255, 255, 255, 16, 8, 0}, 3},
    {"depth 24 other shifts", PixelFormat{32, 24, false, true, 255, 255, 255, 0, 8, 16}, 3},
    {"depth 32", PixelFormat{32, 32, false, true, 255, 255, 255, 16, 8, 0}, 4},
    {"16 bits", PixelFormat{16, 16, false, true, 31, 63, 31, 11, 5, 0}, 2},
    {"8 bits", PixelFormat{8, 8, false, true, 7, 7, 3, 0, 3, 6}, 1},
};

// A tile of subencoding `sub`; `strict` keeps palette indices and runs in range.
std::vector<std::uint8_t> tile(std::mt19937& gen, std::uint8_t sub, std::uint32_t tw, std::uint32_t th,
                               std::size_t cbytes, bool strict) {
  auto byte = [&] { return static_cast<std::uint8_t>(gen()); };
  std::vector<std::uint8_t> out{sub};
  const std::size_t pixels = std::size_t{tw} * th;
  auto pixel = [&] {
    for (std::size_t i = 0; i < cbytes; ++i) out.push_back(byte());
  };
  // Writes a run length as length - 1: a 255 for each full 255, then one byte below 255 that ends
  // it. A length of 600 leaves 599 and gives 255, 255, 89; a length of 256 gives 255, 0. The
  // length must be at least 1, or the subtraction wraps.
  auto run = [&](std::size_t length) {
    for (length -= 1; length >= 255; length -= 255) out.push_back(255);
    out.push_back(static_cast<std::uint8_t>(length));
  };
  if (sub == 0) {
    for (std::size_t i = 0; i < pixels; ++i) pixel();
  } else if (sub == 1) {
    pixel();
  } else if (sub <= 127) {
    for (unsigned i = 0; i < sub; ++i) pixel();
    const unsigned bits = sub == 2 ? 1 : sub <= 4 ? 2 : sub <= 16 ? 4 : 8;
    for (std::uint32_t y = 0; y < th; ++y) {
      std::uint32_t acc = 0, used = 0;
      for (std::uint32_t x = 0; x < tw; ++x) {
        // A loose index may use every value the bits allow, so with 3 colours in 2 bits the index
        // 3 points past the palette.
        const std::uint32_t index = strict ? gen() % sub : gen() % (1u << bits);
        acc = (acc << bits) | index;
        used += bits;
        if (used == 8) {
          out.push_back(static_cast<std::uint8_t>(acc));
          acc = 0;
          used = 0;
        }
      }
      // Each row ends on a whole byte, with its last indices in the high bits. Seven 1-bit indices
      // are shifted up by one, and the next row starts a new byte.
      if (used > 0) out.push_back(static_cast<std::uint8_t>(acc << (8 - used)));
    }
  } else {
    const unsigned n = sub - 128u;
    for (unsigned i = 0; i < n; ++i) pixel();
    for (std::size_t done = 0; done < pixels;) {
      // About one run in eight may reach 600 pixels, which needs several length bytes; the others
      // stay within 12.
      std::size_t length = 1 + gen() % (gen() % 8 == 0 ? 600 : 12);
      // A loose tile skips this clamp, so its last run may go past the tile's end.
      if (strict) length = std::min(length, pixels - done);
      if (n == 0) {
        pixel();
        run(length);
      } else {
        const std::uint8_t index = static_cast<std::uint8_t>(strict ? gen() % n : gen() % (n + 2));
        // A run of one pixel has two valid spellings, the bare index or the flagged index with a
        // length byte of 0, and the coin toss produces both.
        if (length == 1 && gen() % 2) {
          out.push_back(index);
        } else {
          out.push_back(index | 0x80);
          run(length);
        }
      }
      done += length;
    }
  }
  return out;
}

TEST(ZrleTile, FastDecodeEqualsThePlainOne) {
  const std::uint8_t subs[] = {0, 1, 2, 3, 4, 5, 16, 17, 100, 127, 128, 129, 130, 131, 144, 145, 200, 255};
  const std::pair<std::uint32_t, std::uint32_t> sizes[] = {{64, 64}, {1, 1}, {7, 3}, {13, 64}, {64, 5}, {9, 17}};
  std::mt19937 gen(2024);
  for (const auto& f : kFormats) {
    const detail::PixelConverter converter(f.format);
    for (const auto sub : subs) {
      for (const auto& [tw, th] : sizes) {
        for (const bool strict : {true, false}) {
          SCOPED_TRACE(::testing::Message() << f.what << " sub " << int{sub} << " " << tw << "x" << th
                                            << (strict ? " valid" : " loose"));
          const auto data = tile(gen, sub, tw, th, f.cbytes, strict);
          // Every cut of a short tile, some of a long one, and the tile with bytes after it.
          std::vector<std::size_t> cuts;
          // A tile of 400 bytes is cut every 4 bytes, which keeps the quadratic cost of long tiles
          // down.
          const std::size_t step = data.size() < 300 ? 1 : data.size() / 97;
          for (std::size_t n = 0; n <= data.size(); n += step) cuts.push_back(n);
          // The steps can miss the full length, so it is added by hand. At that cut the input also
          // includes the two padding bytes.
          cuts.push_back(data.size());
          auto padded = data;
          padded.insert(padded.end(), {0xAA, 0xBB});
          for (const std::size_t n : cuts) {
            std::span<const std::uint8_t> in(padded.data(), n == data.size() ? padded.size() : n);
            // Both buffers start with the same filler, so a pixel that just one decoder writes
            // shows up as a difference.
            std::vector<std::uint8_t> fast(std::size_t{tw} * th * 4, 0x5C), plain(fast);
            const auto a = detail::decode_zrle_tile(in, tw, th, converter, f.format, fast.data());
            const auto b = detail::decode_zrle_tile_reference(in, tw, th, converter, f.format, plain.data());
            ASSERT_EQ(a.has_value(), b.has_value()) << "cut " << n;
            if (!a) {
              ASSERT_EQ(a.error(), b.error()) << "cut " << n;
              continue;
            }
            ASSERT_EQ(*a, *b) << "cut " << n;
            // Pixels are compared only when the result holds something other than empty or zero.
            // For other cuts the results must agree, but the buffers may differ.
            if (*a) {
              ASSERT_EQ(fast, plain) << "cut " << n;
            }
          }
        }
      }
    }
  }
}

}  // namespace zrle_tile_test

// The three variable-length codes: signed values, skips of scan positions, and the AC code
// with the standard luminance AC table of baseline JPEG.
#include <algorithm>

#include "coding.hpp"

namespace rfb_protocol::mvs {

namespace {

// Number of codes of each length, from 1 bit at index 0 to 16 bits at index 15. They add up to
// 162, the size of kAcSymbols.
constexpr std::array<std::uint8_t, 16> kAcCodeCounts = {0, 2, 1, 3, 3, 2, 4, 3, 5, 5, 4, 4, 0, 0, 1, 0x7D};
// Symbols in order of their codes. huffman_ac reads the high four bits as a run of zeros and the
// low four as the size of the value.
constexpr std::array<std::uint8_t, 162> kAcSymbols = {
    0x01, 0x02, 0x03, 0x00, 0x04, 0x11, 0x05, 0x12, 0x21, 0x31, 0x41, 0x06, 0x13, 0x51, 0x61, 0x07, 0x22, 0x71,
    0x14, 0x32, 0x81, 0x91, 0xA1, 0x08, 0x23, 0x42, 0xB1, 0xC1, 0x15, 0x52, 0xD1, 0xF0, 0x24, 0x33, 0x62, 0x72,
    0x82, 0x09, 0x0A, 0x16, 0x17, 0x18, 0x19, 0x1A, 0x25, 0x26, 0x27, 0x28, 0x29, 0x2A, 0x34, 0x35, 0x36, 0x37,
    0x38, 0x39, 0x3A, 0x43, 0x44, 0x45, 0x46, 0x47, 0x48, 0x49, 0x4A, 0x53, 0x54, 0x55, 0x56, 0x57, 0x58, 0x59,
    0x5A, 0x63, 0x64, 0x65, 0x66, 0x67, 0x68, 0x69, 0x6A, 0x73, 0x74, 0x75, 0x76, 0x77, 0x78, 0x79, 0x7A, 0x83,
    0x84, 0x85, 0x86, 0x87, 0x88, 0x89, 0x8A, 0x92, 0x93, 0x94, 0x95, 0x96, 0x97, 0x98, 0x99, 0x9A, 0xA2, 0xA3,
    0xA4, 0xA5, 0xA6, 0xA7, 0xA8, 0xA9, 0xAA, 0xB2, 0xB3, 0xB4, 0xB5, 0xB6, 0xB7, 0xB8, 0xB9, 0xBA, 0xC2, 0xC3,
    0xC4, 0xC5, 0xC6, 0xC7, 0xC8, 0xC9, 0xCA, 0xD2, 0xD3, 0xD4, 0xD5, 0xD6, 0xD7, 0xD8, 0xD9, 0xDA, 0xE1, 0xE2,
    0xE3, 0xE4, 0xE5, 0xE6, 0xE7, 0xE8, 0xE9, 0xEA, 0xF1, 0xF2, 0xF3, 0xF4, 0xF5, 0xF6, 0xF7, 0xF8, 0xF9, 0xFA};

struct AcTable {
  // Codes of up to eight bits by their next eight bits: symbol and length (0 for a longer code).
  std::array<std::uint8_t, 256> fast_symbol{};
  std::array<std::uint8_t, 256> fast_length{};
  // Canonical decoding of longer codes, by length.
  std::array<std::int32_t, 17> max_code{};
  std::array<std::int32_t, 17> min_code{};
  // Index in kAcSymbols of the first symbol with a code of this length.
  std::array<std::int32_t, 17> first_symbol{};

  // Assigns the codes in canonical order: consecutive within a length, then doubled for the next.
  // Length 2 gets 00 and 01, which leaves 2, and doubling makes the first 3-bit code 100.
  constexpr AcTable() {
    std::int32_t code = 0;
    std::size_t k = 0;
    for (unsigned length = 1; length <= 16; ++length) {
      first_symbol[length] = static_cast<std::int32_t>(k);
      min_code[length] = code;
      // With -1, a length that has no codes never matches in ac_symbol.
      max_code[length] = -1;
      for (unsigned i = 0; i < kAcCodeCounts[length - 1]; ++i, ++k, ++code) {
        max_code[length] = code;
        if (length <= 8) {
          // A short code fills each slot that begins with it: 01 has length 2, so it takes the 64
          // slots from 64 to 127.
          unsigned spread = 1u << (8 - length);
          for (unsigned j = 0; j < spread; ++j) {
            auto slot = (static_cast<unsigned>(code) << (8 - length)) | j;
            fast_symbol[slot] = kAcSymbols[k];
            fast_length[slot] = static_cast<std::uint8_t>(length);
          }
        }
      }
      code <<= 1;
    }
  }
};

constexpr AcTable kAcTable{};

Result<std::uint8_t> ac_symbol(BitReader& bits) {
  std::uint32_t next = bits.peek(16);
  unsigned slot = next >> 8;
  if (unsigned length = kAcTable.fast_length[slot]; length != 0) {
    // peek pads with zeros past the end, so a match may rest on bits that are not there; read
    // fails in that case, where consume would not.
    if (auto r = bits.read(length); !r) return std::unexpected(r.error());
    return kAcTable.fast_symbol[slot];
  }
  // The fast table has ruled out codes of up to 8 bits. Going up by length, the first prefix not
  // above max_code is the code, since a longer code's prefix is larger than the codes of that
  // length.
  for (unsigned length = 9; length <= 16; ++length) {
    auto code = static_cast<std::int32_t>(next >> (16 - length));
    if (code <= kAcTable.max_code[length]) {
      if (auto r = bits.read(length); !r) return std::unexpected(r.error());
      return kAcSymbols[static_cast<std::size_t>(kAcTable.first_symbol[length] + code - kAcTable.min_code[length])];
    }
  }
  return decoder::detail::malformed("MultiVariant Huffman code");
}

}  // namespace

// Reads k ones and a zero, then extra bits, then a sign. Magnitudes are 0 or 1 for k = 0, 2 to 3
// for k = 1, 4 to 7 for k = 2, and eight values for each further k. For example, 1110 101 1 has k
// = 3 and extra bits 5, so 8 + 5 with the sign set gives -13.
Result<std::int32_t> signed_value(BitReader& bits) {
  auto ones = bits.count_ones(40);
  if (!ones) return std::unexpected(ones.error());
  unsigned k = *ones;
  if (k >= 40) return decoder::detail::malformed("MultiVariant unary value");
  // count_ones stops in front of the 0, so it has to be taken here.
  if (auto zero = bits.read(1); !zero) return std::unexpected(zero.error());
  std::int32_t magnitude = 0;
  if (k == 0) {
    auto one = bits.read(1);
    if (!one) return std::unexpected(one.error());
    // Zero has no sign bit, so it returns before one is read.
    if (*one == 0) return 0;
    magnitude = 1;
  } else {
    unsigned extra = k >= 3 ? 3 : k;
    auto m = bits.read(extra);
    if (!m) return std::unexpected(m.error());
    auto mv = static_cast<std::int32_t>(*m);
    magnitude = k == 1 ? 2 + mv : k == 2 ? 4 + mv : 8 * (static_cast<std::int32_t>(k) - 2) + mv;
  }
  auto negative = bits.read(1);
  if (!negative) return std::unexpected(negative.error());
  return *negative ? -magnitude : magnitude;
}

// Two bits give a skip of 3 to 5; 11 starts a longer one, 6 plus groups of three bits, where a
// group of 7 means another follows. From 10, the bits 11 111 010 give 6 + 7 + 2 = 15 and land on
// 25.
Result<unsigned> skip_position(BitReader& bits, unsigned from) {
  auto p = bits.read(2);
  if (!p) return std::unexpected(p.error());
  if (*p < 3) return from + 3 + *p;
  unsigned s = 6;
  for (;;) {
    auto g = bits.read(3);
    if (!g) return std::unexpected(g.error());
    s += *g;
    // Stopping at 64 also bounds the loop on a long run of ones.
    if (*g != 7 || from + s >= 64) break;
  }
  return from + s;
}

Result<void> huffman_ac(BitReader& bits, std::span<std::int16_t, 64> block, unsigned count) {
  count = std::min(count, 64u);
  // The scan position last filled. It starts at the DC, which this function leaves alone.
  unsigned position = 0;
  while (position < count) {
    auto symbol = ac_symbol(bits);
    if (!symbol) return std::unexpected(symbol.error());
    if (*symbol == 0x00) break;
    if (*symbol == 0xF0) {
      position += 16;
      continue;
    }
    unsigned run = *symbol >> 4;
    unsigned size = *symbol & 15;
    auto raw = bits.read(size);
    if (!raw) return std::unexpected(raw.error());
    auto value = static_cast<std::int32_t>(*raw);
    // Values with a leading 0 bit are negative, as in JPEG: for size 3, raw 5 stays 5, while raw 2
    // becomes 2 - 7 = -5.
    if (size > 0 && value < (1 << (size - 1))) value -= (1 << size) - 1;
    // A run can point past the block, for example 60 + 15 + 1 = 76; it is held at 63 to stay
    // inside kScanOrder.
    unsigned target = std::min(position + run + 1, 63u);
    block[kScanOrder[target]] = static_cast<std::int16_t>(value);
    position += run + 1;
  }
  return {};
}

}  // namespace rfb_protocol::mvs

// Byte helpers shared by the codec tests.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace rfb_protocol::testing {

// "06 00 ff" -> {6, 0, 255}; spaces are ignored.
inline std::vector<std::uint8_t> hex(std::string_view text) {
  std::vector<std::uint8_t> out;
  // Holds the first digit of a pair, or -1 between pairs, because 0 is a real digit.
  int high = -1;
  for (char c : text) {
    int v = -1;
    if (c >= '0' && c <= '9') v = c - '0';
    if (c >= 'a' && c <= 'f') v = c - 'a' + 10;
    if (c >= 'A' && c <= 'F') v = c - 'A' + 10;
    // Skips every character that is not a hex digit, even inside a pair. A last digit without a
    // partner is dropped.
    if (v < 0) continue;
    if (high < 0) {
      high = v;
    } else {
      out.push_back(static_cast<std::uint8_t>(high * 16 + v));
      high = -1;
    }
  }
  return out;
}

inline std::vector<std::uint8_t> bytes(std::string_view text) { return {text.begin(), text.end()}; }

// Copies arrays and spans into a vector so that they compare with hex and bytes results.
template <class Container>
std::vector<std::uint8_t> vec(const Container& c) {
  return {std::begin(c), std::end(c)};
}

inline void append(std::vector<std::uint8_t>& out, std::span<const std::uint8_t> more) {
  out.insert(out.end(), more.begin(), more.end());
}

// Writes the high byte first, so 0x0102 becomes 00 00 01 02.
inline void append_u32(std::vector<std::uint8_t>& out, std::uint32_t v) {
  for (int shift = 24; shift >= 0; shift -= 8) out.push_back(static_cast<std::uint8_t>(v >> shift));
}

// The length counts bytes, not characters, and no terminator follows.
inline void append_string(std::vector<std::uint8_t>& out, std::string_view s) {
  append_u32(out, static_cast<std::uint32_t>(s.size()));
  out.insert(out.end(), s.begin(), s.end());
}

}  // namespace rfb_protocol::testing

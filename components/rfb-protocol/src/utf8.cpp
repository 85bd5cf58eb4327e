/*
 * Validates, repairs and shortens UTF-8 text. Validation and repair walk the bytes with the same
 * sequence_length step, so they agree on what is well formed: is_valid stops at the first bad
 * sequence, and decode_lossy replaces it and goes on.
 */
#include "rfb_protocol/utf8.hpp"

namespace rfb_protocol::utf8 {

// Returns the length of the character at that offset, or 0 if it is malformed or cut off; the
// offset must be inside the data. On failure bad tells how far to skip: E2 82 41 gives bad = 2, so
// 41 is read again as a character of its own.
std::size_t sequence_length(std::span<const std::uint8_t> bytes, std::size_t at, std::size_t& bad) {
  const std::uint8_t lead = bytes[at];
  bad = 1;
  if (lead < 0x80) return 1;
  std::size_t need = 0;
  std::uint8_t low = 0x80;
  std::uint8_t high = 0xBF;
  if (lead >= 0xC2 && lead <= 0xDF) {
    need = 1;
  } else if (lead >= 0xE0 && lead <= 0xEF) {
    need = 2;
    if (lead == 0xE0) low = 0xA0;   // overlong
    if (lead == 0xED) high = 0x9F;  // surrogates
  } else if (lead >= 0xF0 && lead <= 0xF4) {
    need = 3;
    if (lead == 0xF0) low = 0x90;   // overlong
    if (lead == 0xF4) high = 0x8F;  // above U+10FFFF
  } else {
    return 0;
  }
  for (std::size_t i = 1; i <= need; ++i) {
    if (at + i >= bytes.size()) return 0;
    const std::uint8_t b = bytes[at + i];
    const std::uint8_t lo = i == 1 ? low : 0x80;
    const std::uint8_t hi = i == 1 ? high : 0xBF;
    if (b < lo || b > hi) return 0;
    bad = i + 1;
  }
  return need + 1;
}

bool is_valid(std::span<const std::uint8_t> bytes) {
  std::size_t at = 0;
  std::size_t bad = 0;
  while (at < bytes.size()) {
    const std::size_t n = sequence_length(bytes, at, bad);
    if (n == 0) return false;
    at += n;
  }
  return true;
}

std::string decode_lossy(std::span<const std::uint8_t> bytes) {
  std::string out;
  out.reserve(bytes.size());
  std::size_t at = 0;
  std::size_t bad = 0;
  while (at < bytes.size()) {
    const std::size_t n = sequence_length(bytes, at, bad);
    if (n == 0) {
      out += "\xEF\xBF\xBD";
      // bad is at least 1, so the loop moves forward even on garbage.
      at += bad;
    } else {
      out.append(reinterpret_cast<const char*>(bytes.data() + at), n);
      at += n;
    }
  }
  return out;
}

// text[end] is the first byte dropped. Cutting 61 C3 A9 to 2 bytes finds A9 there, a continuation
// byte, so end drops to 1 and only 61 remains.
std::string_view cut_to_boundary(std::string_view text, std::size_t max_bytes) {
  if (text.size() <= max_bytes) return text;
  std::size_t end = max_bytes;
  // Step back over continuation bytes so the cut lands before the character they belong to.
  while (end > 0 && (static_cast<std::uint8_t>(text[end]) & 0xC0) == 0x80) --end;
  return text.substr(0, end);
}

}  // namespace rfb_protocol::utf8

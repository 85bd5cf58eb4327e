#include "text.hpp"

#include <unicode/locid.h>
#include <unicode/unistr.h>

namespace velmarquin::app::text {
namespace {

// Decodes one scalar value at s[i], advancing i; a broken sequence yields U+FFFD for one byte.
char32_t decode_at(std::string_view s, std::size_t& i) {
  const auto b0 = static_cast<unsigned char>(s[i]);
  if (b0 < 0x80) {
    ++i;
    return b0;
  }
  std::size_t len = 0;
  char32_t cp = 0;
  char32_t min = 0;
  if ((b0 & 0xE0) == 0xC0) {
    len = 2, cp = b0 & 0x1F, min = 0x80;
  } else if ((b0 & 0xF0) == 0xE0) {
    len = 3, cp = b0 & 0x0F, min = 0x800;
  } else if ((b0 & 0xF8) == 0xF0) {
    len = 4, cp = b0 & 0x07, min = 0x10000;
  } else {
    ++i;
    return 0xFFFD;
  }
  if (i + len > s.size()) {
    ++i;
    return 0xFFFD;
  }
  for (std::size_t k = 1; k < len; ++k) {
    const auto b = static_cast<unsigned char>(s[i + k]);
    if ((b & 0xC0) != 0x80) {
      ++i;
      return 0xFFFD;
    }
    cp = (cp << 6) | (b & 0x3F);
  }
  if (cp < min || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) {
    ++i;
    return 0xFFFD;
  }
  i += len;
  return cp;
}

}  // namespace

bool is_whitespace(char32_t c) {
  return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 ||
         (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F || c == 0x205F ||
         c == 0x3000;
}

bool has_whitespace(std::string_view s) {
  std::size_t i = 0;
  while (i < s.size()) {
    if (is_whitespace(decode_at(s, i))) return true;
  }
  return false;
}

std::string_view trim(std::string_view s) {
  std::size_t begin = s.size();
  std::size_t i = 0;
  while (i < s.size()) {
    const std::size_t at = i;
    if (!is_whitespace(decode_at(s, i))) {
      begin = at;
      break;
    }
  }
  std::size_t end = begin;
  i = begin;
  while (i < s.size()) {
    if (!is_whitespace(decode_at(s, i))) end = i;
  }
  return s.substr(begin, end - begin);
}

std::string to_lower(std::string_view s) {
  bool ascii = true;
  for (char c : s) ascii = ascii && static_cast<unsigned char>(c) < 0x80;
  if (ascii) {
    std::string out(s);
    for (char& c : out) c = ascii_lower(c);
    return out;
  }
  auto u = icu::UnicodeString::fromUTF8(icu::StringPiece(s.data(), static_cast<std::int32_t>(s.size())));
  u.toLower(icu::Locale::getRoot());
  std::string out;
  u.toUTF8String(out);
  return out;
}

char ascii_lower(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }

long long parse_plus_decimal(std::string_view s, long long limit) {
  if (s.starts_with('+')) s.remove_prefix(1);
  if (s.empty()) return -1;
  long long value = 0;
  for (char c : s) {
    if (c < '0' || c > '9') return -1;
    value = value * 10 + (c - '0');
    if (value > limit) value = limit + 1;
  }
  return value;
}

}  // namespace velmarquin::app::text

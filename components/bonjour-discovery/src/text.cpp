#include "bonjour_discovery/text.hpp"

namespace bonjour_discovery {

std::vector<CodePoint> decode_utf8(std::string_view text) {
  std::vector<CodePoint> out;
  std::size_t i = 0;
  while (i < text.size()) {
    const auto lead = static_cast<unsigned char>(text[i]);
    std::size_t length = 1;
    char32_t value = lead;
    if (lead >= 0xc2 && lead <= 0xdf) {
      length = 2;
      value = lead & 0x1f;
    } else if (lead >= 0xe0 && lead <= 0xef) {
      length = 3;
      value = lead & 0x0f;
    } else if (lead >= 0xf0 && lead <= 0xf4) {
      length = 4;
      value = lead & 0x07;
    }
    bool valid = length == 1 ? lead < 0x80 : i + length <= text.size();
    for (std::size_t k = 1; valid && k < length; ++k) {
      const auto next = static_cast<unsigned char>(text[i + k]);
      if ((next & 0xc0) != 0x80) {
        valid = false;
      } else {
        value = (value << 6) | (next & 0x3f);
      }
    }
    // Overlong forms, surrogates and values past U+10FFFF are malformed too.
    if (valid && ((length == 3 && (value < 0x800 || (value >= 0xd800 && value <= 0xdfff))) ||
                  (length == 4 && (value < 0x10000 || value > 0x10ffff)))) {
      valid = false;
    }
    if (!valid) {
      out.push_back({0xfffd, i, 1});
      ++i;
      continue;
    }
    out.push_back({value, i, length});
    i += length;
  }
  return out;
}

bool is_white_space(char32_t c) {
  return (c >= 0x09 && c <= 0x0d) || c == 0x20 || c == 0x85 || c == 0xa0 || c == 0x1680 ||
         (c >= 0x2000 && c <= 0x200a) || c == 0x2028 || c == 0x2029 || c == 0x202f || c == 0x205f || c == 0x3000;
}

std::string lenient_utf8(std::string_view bytes, std::size_t limit) {
  std::string out;
  std::size_t count = 0;
  for (const auto& cp : decode_utf8(bytes)) {
    if (count == limit) break;
    ++count;
    if (cp.value == 0xfffd && cp.length == 1) {
      out += "\xef\xbf\xbd";
    } else {
      out.append(bytes.substr(cp.begin, cp.length));
    }
  }
  return out;
}

std::vector<std::string_view> split_white_space(std::string_view text) {
  std::vector<std::string_view> pieces;
  std::size_t start = 0;
  for (const auto& cp : decode_utf8(text)) {
    if (!is_white_space(cp.value)) continue;
    if (cp.begin > start) pieces.push_back(text.substr(start, cp.begin - start));
    start = cp.begin + cp.length;
  }
  if (start < text.size()) pieces.push_back(text.substr(start));
  return pieces;
}

}  // namespace bonjour_discovery

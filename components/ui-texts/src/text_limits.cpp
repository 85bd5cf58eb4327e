/*
 * Counts and shortens UTF-8 text by code points, so that a cut does not fall inside a multi-byte
 * character.
 */
#include "ui/text_limits.hpp"

#include <algorithm>

namespace ui {
namespace {

bool starts_code_point(char c) { return (static_cast<unsigned char>(c) & 0xC0) != 0x80; }

}  // namespace

std::size_t code_points(std::string_view text) {
  return static_cast<std::size_t>(std::count_if(text.begin(), text.end(), starts_code_point));
}

// With limit 5 and keep 4, "abcdef" becomes "abcd…", while "abcde" comes back whole.
std::string limit_code_points(std::string_view text, std::size_t limit, std::size_t keep) {
  std::size_t seen = 0;
  std::size_t cut = text.size();
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (!starts_code_point(text[i])) continue;
    if (seen == keep) cut = std::min(cut, i);
    if (seen++ == limit) return std::string(text.substr(0, cut)) + "\u2026";
  }
  return std::string(text);
}

}  // namespace ui

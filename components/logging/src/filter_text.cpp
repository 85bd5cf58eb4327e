/*
 * Vets a filter text before handing it to Filter::parse, which skips what it cannot read; the loop
 * splits and trims items just as that parser does, so the two must change together.
 */
#include "logging/filter_text.hpp"

#include <algorithm>

namespace logging {

std::string_view trim_blanks(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t')) s.remove_suffix(1);
  return s;
}

namespace {

bool plausible_target(std::string_view target) {
  // The unsigned char parameter matters: isalnum is undefined for negative values.
  return !target.empty() && std::all_of(target.begin(), target.end(), [](unsigned char c) {
    return std::isalnum(c) != 0 || c == '_' || c == ':' || c == '.' || c == '-';
  });
}

}  // namespace

std::optional<Filter> parse_filter_strict(std::string_view directives) {
  std::string_view rest = directives;
  while (!rest.empty()) {
    auto comma = rest.find(',');
    std::string_view item = trim_blanks(rest.substr(0, comma));
    rest = comma == std::string_view::npos ? std::string_view{} : rest.substr(comma + 1);
    if (item.empty()) continue;
    auto eq = item.find('=');
    if (eq == std::string_view::npos) {
      // A bare word may be a level or a target, so "inof" passes as a target, while "a b" is
      // refused for its space.
      if (!parse_level(item) && !plausible_target(item)) return std::nullopt;
      continue;
    }
    if (!plausible_target(trim_blanks(item.substr(0, eq))) || !parse_level(trim_blanks(item.substr(eq + 1)))) return std::nullopt;
  }
  return Filter::parse(directives);
}

}  // namespace logging

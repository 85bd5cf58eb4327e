// Text to number the way the UI reads numbers the user typed: decimal notation with the
// locale's decimal separator, nothing trimmed.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace ui {

struct NumberLocale {
  // UTF-8; may be more than one byte.
  std::string decimal_separator = ".";
};

// Accepts an optional sign, digits with at most one decimal separator (digits on at least one
// side) and an optional exponent ("e" or "E", optional sign, digits). No group separators, no
// spaces, no "inf" or "nan". A value beyond the range of a double does not parse.
std::optional<double> parse_ui_number(std::string_view text, const NumberLocale& locale = {});

}  // namespace ui

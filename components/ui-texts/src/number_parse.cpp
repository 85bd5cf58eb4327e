#include "ui/number_parse.hpp"

#include <charconv>
#include <system_error>

namespace ui {

namespace {

bool is_digit(char c) { return c >= '0' && c <= '9'; }

}  // namespace

std::optional<double> parse_ui_number(std::string_view text, const NumberLocale& locale) {
  const std::string_view sep = locale.decimal_separator.empty() ? std::string_view(".")
                                                                : std::string_view(locale.decimal_separator);
  // Rewritten in the C locale's notation for from_chars, which takes no leading '+'.
  std::string plain;
  plain.reserve(text.size());
  std::size_t i = 0;
  if (i < text.size() && (text[i] == '+' || text[i] == '-')) {
    if (text[i] == '-') plain += '-';
    ++i;
  }
  std::size_t mantissa_digits = 0;
  while (i < text.size() && is_digit(text[i])) {
    plain += text[i++];
    ++mantissa_digits;
  }
  if (text.substr(i).starts_with(sep)) {
    plain += '.';
    i += sep.size();
    while (i < text.size() && is_digit(text[i])) {
      plain += text[i++];
      ++mantissa_digits;
    }
  }
  if (mantissa_digits == 0) return std::nullopt;
  if (i < text.size() && (text[i] == 'e' || text[i] == 'E')) {
    plain += 'e';
    ++i;
    if (i < text.size() && (text[i] == '+' || text[i] == '-')) plain += text[i++];
    std::size_t exponent_digits = 0;
    while (i < text.size() && is_digit(text[i])) {
      plain += text[i++];
      ++exponent_digits;
    }
    if (exponent_digits == 0) return std::nullopt;
  }
  if (i != text.size()) return std::nullopt;

  double value = 0;
  const auto [end, ec] = std::from_chars(plain.data(), plain.data() + plain.size(), value);
  if (ec != std::errc() || end != plain.data() + plain.size()) return std::nullopt;
  return value;
}

}  // namespace ui

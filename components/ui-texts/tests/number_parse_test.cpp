/*
 * Table test of number parsing with a locale's decimal separator. The whole text must form one
 * finite number, otherwise the result is nullopt.
 */
#include "ui/number_parse.hpp"

#include <gtest/gtest.h>

#include <optional>
#include <string_view>

namespace number_parse_test {

TEST(ParseUiNumber, DecimalNotationInTheLocaleSeparator) {
  const ui::NumberLocale dot{"."};
  const ui::NumberLocale comma{","};
  const ui::NumberLocale arabic{"\u066B"};  // multi-byte separator
  struct Case {
    std::string_view text;
    const ui::NumberLocale* locale;
    std::optional<double> expected;
  };
  // One side of the separator may be empty but not both: "5." and ".5" pass, "." fails. An
  // exponent needs digits, and "1e999" is refused because it exceeds the range of double. Spaces
  // are not trimmed and grouping as in "1,000" is not understood.
  const Case cases[] = {
      {"5900", &dot, 5900},
      {"22.5", &dot, 22.5},
      {"22,5", &dot, std::nullopt},
      {"22,5", &comma, 22.5},
      {"22.5", &comma, std::nullopt},
      {"22\u066B5", &arabic, 22.5},
      {"+7", &dot, 7},
      {"-7", &dot, -7},
      {"5.", &dot, 5},
      {".5", &dot, 0.5},
      {"1e3", &dot, 1000},
      {"1E+3", &dot, 1000},
      {"2.5e-1", &dot, 0.25},
      {"", &dot, std::nullopt},
      {".", &dot, std::nullopt},
      {"+", &dot, std::nullopt},
      {"1e", &dot, std::nullopt},
      {"e3", &dot, std::nullopt},
      {" 5", &dot, std::nullopt},
      {"5 ", &dot, std::nullopt},
      {"1,000", &dot, std::nullopt},
      {"1.2.3", &dot, std::nullopt},
      {"0x10", &dot, std::nullopt},
      {"inf", &dot, std::nullopt},
      {"nan", &dot, std::nullopt},
      {"1e999", &dot, std::nullopt},
      {"abc", &dot, std::nullopt},
      {"--1", &dot, std::nullopt},
  };
  for (const auto& c : cases) {
    // Exact comparison works because the expected fractions, such as 22.5 and 0.25, have exact
    // binary values.
    EXPECT_EQ(ui::parse_ui_number(c.text, *c.locale), c.expected)
        << "'" << c.text << "' with '" << c.locale->decimal_separator << "'";
  }
}

}  // namespace number_parse_test

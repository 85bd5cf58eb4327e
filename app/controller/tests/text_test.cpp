#include "text.hpp"

#include <gtest/gtest.h>

namespace velmarquin::app::text {
namespace text_test {

TEST(Text, TrimRemovesUnicodeWhiteSpaceAtBothEndsOnly) {
  EXPECT_EQ(trim("  a b  "), "a b");
  EXPECT_EQ(trim("\u00A0\u3000studio\u2003\n"), "studio");
  EXPECT_EQ(trim(" \t "), "");
  EXPECT_EQ(trim(""), "");
  EXPECT_EQ(trim("\u200Bx"), "\u200Bx");  // zero-width space is not White_Space
}

TEST(Text, HasWhitespaceSeesNonAsciiSpaces) {
  EXPECT_TRUE(has_whitespace("my\u00A0host"));
  EXPECT_TRUE(has_whitespace("a\u2028"));
  EXPECT_FALSE(has_whitespace("host-1.local"));
}

TEST(Text, LowerCasingIsFullUnicode) {
  EXPECT_EQ(to_lower("Studio-MAC"), "studio-mac");
  EXPECT_EQ(to_lower("ÄÖÜ Straße"), "äöü straße");
  EXPECT_EQ(to_lower("ΟΔΟΣ"), "οδος");  // final sigma
  EXPECT_EQ(to_lower("İ"), "i\u0307");  // one code point becomes two
}

TEST(Text, PlusDecimalSaturatesAndRefusesSignsAndLetters) {
  EXPECT_EQ(parse_plus_decimal("+5901", 65535), 5901);
  EXPECT_EQ(parse_plus_decimal("0065535", 65535), 65535);
  EXPECT_EQ(parse_plus_decimal("99999999999999999999", 65535), 65536);
  EXPECT_EQ(parse_plus_decimal("+", 65535), -1);
  EXPECT_EQ(parse_plus_decimal("-1", 65535), -1);
  EXPECT_EQ(parse_plus_decimal("12a", 65535), -1);
  EXPECT_EQ(parse_plus_decimal("", 65535), -1);
}

}  // namespace text_test
}  // namespace velmarquin::app::text

namespace velmarquin::app::text {
namespace text_test {

TEST(Text, LowerCasingMatchesTheUnicodeRules) {
  const std::pair<std::string_view, std::string_view> cases[] = {
      {"ΣΑ", "σα"},                 // a sigma that begins a word
      {"ΑΣ.", "ας."},               // final before punctuation
      {"Α\u0301Σ", "α\u0301ς"},     // past a combining mark
      {"Σ", "σ"},                   // no letter before it
      {"ĀĂĄ", "āăą"},               // alternating pairs
      {"ǅ", "ǆ"},                   // title case
      {"Ⅻ", "ⅻ"},                   // a number with case
      {"𐐀", "𐐨"},                   // beyond the basic plane
      {"日本", "日本"},
      {"ǰ", "ǰ"},
  };
  for (const auto& [in, want] : cases) EXPECT_EQ(to_lower(in), want) << in;
}

}  // namespace text_test
}  // namespace velmarquin::app::text

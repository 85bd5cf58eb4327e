#include "controls/text_offsets.hpp"

#include <gtest/gtest.h>

#include <limits>

namespace velmarquin::controls {
namespace text_offsets_test {

struct OffsetCase {
  const char* text;
  std::int64_t utf8_offset;
  qsizetype utf16;
};

TEST(Utf16Position, ClampsAndMovesForwardToTheNextCharacterBoundary) {
  const OffsetCase cases[] = {
      {"abc", -5, 0},
      {"abc", 0, 0},
      {"abc", 2, 2},
      {"abc", 1000, 3},
      // "é" is two bytes: an offset inside it lands after it.
      {"aéb", 1, 1},
      {"aéb", 2, 2},
      {"aéb", 3, 2},
      {"aéb", 4, 3},
      // A character outside the BMP: four bytes, two UTF-16 units.
      {"a\xF0\x9F\x98\x80z", 2, 3},
      {"a\xF0\x9F\x98\x80z", 5, 3},
      {"a\xF0\x9F\x98\x80z", 6, 4},
      {"", 3, 0},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(utf16_position(QString::fromUtf8(c.text), c.utf8_offset), c.utf16) << c.text << " " << c.utf8_offset;
  }
}

TEST(Utf16Position, QmlNumbersOutsideTheIntRangeAreClamped) {
  EXPECT_EQ(utf16_position_of_number(QStringLiteral("abc"), -1e300), 0);
  EXPECT_EQ(utf16_position_of_number(QStringLiteral("abc"), 1e300), 3);
  EXPECT_EQ(utf16_position_of_number(QStringLiteral("abc"), std::numeric_limits<double>::quiet_NaN()), 0);
  EXPECT_EQ(utf16_position_of_number(QStringLiteral("a\u00E9b"), 2.5), 2);
}

}  // namespace text_offsets_test
}  // namespace velmarquin::controls

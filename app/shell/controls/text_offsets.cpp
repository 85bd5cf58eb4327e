/*
 * Turns a byte offset in a text's UTF-8 form into a UTF-16 position by walking the text and adding
 * up the bytes each character would take, without encoding the string. Numbers from QML pass
 * through utf16_position_of_number first, which bounds them and rounds them up to a whole offset.
 */
#include "controls/text_offsets.hpp"

#include <cmath>
#include <limits>

namespace velmarquin::controls {

namespace {
// Bytes of one code point in UTF-8; a lone surrogate is written as U+FFFD.
int utf8_length(char32_t code_point) {
  if (code_point < 0x80) return 1;
  if (code_point < 0x800) return 2;
  if (code_point < 0x10000) return 3;
  return 4;
}
}  // namespace

qsizetype utf16_position(const QString& text, std::int64_t utf8_offset) {
  if (utf8_offset < 1) return 0;
  qsizetype position = 0;
  std::int64_t bytes = 0;
  // For "aéb" and offset 2, "a" brings the count to 1 and "é" to 3, which ends the walk at
  // position 2, after the "é".
  while (position < text.size() && bytes < utf8_offset) {
    const QChar unit = text.at(position);
    if (unit.isHighSurrogate() && position + 1 < text.size() && text.at(position + 1).isLowSurrogate()) {
      bytes += 4;
      position += 2;
    } else {
      bytes += unit.isSurrogate() ? 3 : utf8_length(unit.unicode());
      position += 1;
    }
  }
  return position;
}

qsizetype utf16_position_of_number(const QString& text, double utf8_offset) {
  // These checks come before the cast, because converting NaN or a double out of range to an
  // integer is undefined. Rounding up keeps the forward rule: 2.5 becomes 3.
  if (std::isnan(utf8_offset) || utf8_offset < 1) return 0;
  if (utf8_offset >= static_cast<double>(std::numeric_limits<int>::max())) return text.size();
  return utf16_position(text, static_cast<std::int64_t>(std::ceil(utf8_offset)));
}

}  // namespace velmarquin::controls

// Selection requests name byte offsets into the UTF-8 text, while Qt's positions count UTF-16 units.
#pragma once

#include <QString>

#include <cstdint>

namespace velmarquin::controls {

// The UTF-16 position of the character boundary a UTF-8 offset lands on: an offset below 1 is 0,
// any other moves forward to the next boundary at or after it and stops at the end of the text.
qsizetype utf16_position(const QString& text, std::int64_t utf8_offset);

// The same for an offset that arrives as a QML number: NaN counts as 0, and a value beyond the
// int range as the end of the text.
qsizetype utf16_position_of_number(const QString& text, double utf8_offset);

}  // namespace velmarquin::controls

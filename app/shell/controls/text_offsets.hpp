// Selection requests name byte offsets into the UTF-8 text, while QML positions count UTF-16 units.
#pragma once

#include <QObject>
#include <QString>
#include <QtQml/qqmlregistration.h>

#include <cstdint>

namespace velmarquin::controls {

// The UTF-16 position of the character boundary a UTF-8 offset lands on: an offset below 1 is 0,
// any other moves forward to the next boundary at or after it and stops at the end of the text.
qsizetype utf16_position(const QString& text, std::int64_t utf8_offset);

class TextOffsets final : public QObject {
  Q_OBJECT
  QML_ELEMENT
  QML_SINGLETON
 public:
  using QObject::QObject;
  Q_INVOKABLE int utf16_position(const QString& text, double utf8_offset) const;
};

}  // namespace velmarquin::controls

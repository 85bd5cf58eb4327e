// What assistive technology reads and sets of a text field: its `text` is what the field shows
// (the mask characters of a masked password, never the password), and a value written to it
// becomes one edit of the field. It is the focus scope the field's input lives in, so that the
// field's focus is its own.
#pragma once

#include <QPointer>
#include <QQuickItem>
#include <QString>
#include <QtQml/qqmlregistration.h>

#include "controls/text_field_core.hpp"

namespace velmarquin::controls {

class TextFieldAccess : public QQuickItem {
  Q_OBJECT
  QML_ELEMENT
  Q_PROPERTY(QString text READ text WRITE set_text NOTIFY text_changed)
  Q_PROPERTY(velmarquin::controls::TextFieldCore* core READ core WRITE set_core NOTIFY core_changed)
  // False refuses values written from outside (a disabled or read-only field).
  Q_PROPERTY(bool editable READ editable WRITE set_editable NOTIFY editable_changed)

 public:
  explicit TextFieldAccess(QQuickItem* parent = nullptr);

  QString text() const;
  void set_text(const QString& value);
  TextFieldCore* core() const { return core_; }
  void set_core(TextFieldCore* core);
  bool editable() const { return editable_; }
  void set_editable(bool editable);

 signals:
  void text_changed();
  void core_changed();
  void editable_changed();

 private:
  void watch_input();

  QPointer<TextFieldCore> core_;
  QMetaObject::Connection shown_;
  bool editable_ = true;
};

}  // namespace velmarquin::controls

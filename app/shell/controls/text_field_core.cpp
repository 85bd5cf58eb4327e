/*
 * Drives a text input item handed in from outside: it keeps the cursor in view, reports edits,
 * replaces text and opens the context menu. The input is reached by property and method names
 * through Qt's meta-object system, not by its C++ type. Cursor moves arrive in follow_cursor,
 * which shifts text_x_, and place_input turns that into the input's width and x. Two flags keep
 * these steps from answering themselves: placing_ ignores cursor reports during a layout,
 * replacing_ silences the input's edit reports during a replacement.
 */
#include "controls/text_field_core.hpp"

#include <QKeyEvent>
#include <QQmlContext>
#include <QRegularExpression>

#include <algorithm>
#include <cmath>

#include "controls/text_offsets.hpp"

namespace velmarquin::controls {

namespace {
// A null target is skipped, so the editing commands can be called while the field has no input.
void call(QObject* target, const char* method) {
  if (target != nullptr) QMetaObject::invokeMethod(target, method);
}
}  // namespace

TextFieldCore::TextFieldCore(QQuickItem* parent) : QQuickItem(parent) {
  // Slots run in the order they were connected: the shift is first adapted to the new width, then
  // the input is placed. The second connection is needed because follow_cursor places nothing when
  // the shift stays the same.
  connect(this, &QQuickItem::widthChanged, this, &TextFieldCore::follow_cursor);
  connect(this, &QQuickItem::widthChanged, this, &TextFieldCore::place_input);
}

void TextFieldCore::set_input_type(InputType type) {
  if (input_type_ == type) return;
  input_type_ = type;
  emit input_type_changed();
}

void TextFieldCore::set_revealed(bool revealed) {
  if (revealed_ == revealed) return;
  revealed_ = revealed;
  emit revealed_changed();
}

void TextFieldCore::set_scroll_margin(qreal margin) {
  if (scroll_margin_ == margin) return;
  scroll_margin_ = margin;
  emit scroll_margin_changed();
}

void TextFieldCore::set_text_input(QQuickItem* input) {
  if (input_ == input) return;
  // The old input has to lose the filter and the connections, or its keys and edits would still be
  // handled as this field's.
  if (input_) {
    input_->removeEventFilter(this);
    disconnect(input_, nullptr, this, nullptr);
  }
  input_ = input;
  if (input_) {
    input_->installEventFilter(this);
    connect(input_, SIGNAL(cursorRectangleChanged()), this, SLOT(follow_cursor()));
    connect(input_, SIGNAL(contentSizeChanged()), this, SLOT(place_input()));
    connect(input_, SIGNAL(textEdited()), this, SLOT(report_edit()));
    connect(input_, SIGNAL(accepted()), this, SLOT(report_accepted()));
  }
  // The new input is placed before it is announced, so listeners find it laid out.
  place_input();
  emit text_input_changed();
}

void TextFieldCore::set_menu_component(QQmlComponent* component) {
  if (menu_component_ == component) return;
  menu_component_ = component;
  emit menu_component_changed();
}

QString TextFieldCore::text() const { return input_ ? input_->property("text").toString() : QString(); }

bool TextFieldCore::has_selection() const {
  return input_ && input_->property("selectionStart").toInt() != input_->property("selectionEnd").toInt();
}

void TextFieldCore::focus_input() {
  if (input_) input_->forceActiveFocus();
}

void TextFieldCore::select_all() { call(input_, "selectAll"); }

void TextFieldCore::cut() {
  // Holds for a revealed password too. The keyboard shortcuts go straight to the input and do not
  // pass here, so eventFilter stops them separately.
  if (!is_password()) call(input_, "cut");
}

void TextFieldCore::copy() {
  if (!is_password() && has_selection()) call(input_, "copy");
}

void TextFieldCore::paste() { call(input_, "paste"); }
void TextFieldCore::undo() { call(input_, "undo"); }
void TextFieldCore::redo() { call(input_, "redo"); }

void TextFieldCore::set_selection_offsets(double start, double end) {
  if (!input_) return;
  // Both ends are UTF-8 byte offsets converted against the same text. In "aéb", 1 to 3 becomes 1
  // to 2 and selects the "é".
  const auto current = text();
  QMetaObject::invokeMethod(input_, "select", Q_ARG(int, static_cast<int>(utf16_position_of_number(current, start))),
                            Q_ARG(int, static_cast<int>(utf16_position_of_number(current, end))));
}

bool TextFieldCore::replace_text(const QString& value) {
  if (!input_) return false;
  // The empty string matches as well, so a number field can be emptied through this call.
  static const QRegularExpression digits(QStringLiteral("^[0-9]*$"));
  if (input_type_ == Number && !digits.match(value).hasMatch()) return false;
  // While the flag is set report_edit stays quiet, so listeners get the one `edited` below and not
  // the state between removal and insertion. The text it carries is read back from the input.
  replacing_ = true;
  QMetaObject::invokeMethod(input_, "remove", Q_ARG(int, 0), Q_ARG(int, static_cast<int>(text().size())));
  QMetaObject::invokeMethod(input_, "insert", Q_ARG(int, 0), Q_ARG(QString, value));
  replacing_ = false;
  emit edited(text());
  return true;
}

void TextFieldCore::clear_text() {
  if (!input_) return;
  // The same guard as in replace_text. The edit is reported even when the field was already empty.
  replacing_ = true;
  QMetaObject::invokeMethod(input_, "remove", Q_ARG(int, 0), Q_ARG(int, static_cast<int>(text().size())));
  replacing_ = false;
  emit edited(QString());
}

void TextFieldCore::report_edit() {
  if (!replacing_) emit edited(text());
}

void TextFieldCore::report_accepted() { emit accepted(text()); }

// Keeps the cursor `scroll_margin` from the left edge and `scroll_margin` + 1 (its width) from
// the right one; the clamp on the input's x keeps a short text in place.
void TextFieldCore::follow_cursor() {
  // Placing the input lays its text out again, which reports the cursor while the layout is
  // under way; the cursor has not moved then.
  if (!input_ || placing_) return;
  // The rectangle is in the input's coordinates, so text_x_ + p is the cursor's place in the
  // field. With a width of 100, a margin of 4 and no shift, a cursor at 120 exceeds 95 and the
  // shift becomes -25, which puts it at 95. Moving back to 10 would put it at -15, so the shift
  // becomes -6 and the cursor stands at 4.
  const qreal p = input_->property("cursorRectangle").toRectF().x();
  if (scroll_margin_ > text_x_ + p) {
    set_text_x(scroll_margin_ - p);
  } else if (text_x_ + p > width() - scroll_margin_ - 1) {
    set_text_x(width() - p - scroll_margin_ - 1);
  }
}

void TextFieldCore::set_text_x(qreal x) {
  if (text_x_ == x) return;
  text_x_ = x;
  emit text_x_changed();
  place_input();
}

// The input is at least as wide as the field less the cursor, or as its text; it never moves
// right of 0, nor left of where its end meets the right edge.
void TextFieldCore::place_input() {
  if (!input_) return;
  // With a width of 100 and a content of 150, the input is 150 wide and its x stays between -51
  // and 0. A content of 40 gives a width of 99 and an x of 0 whatever the shift. A content width
  // that is not a number counts as 0.
  const qreal content = input_->property("contentWidth").toReal();
  const qreal input_width = std::max(width() - 1, std::isnan(content) ? 0.0 : content);
  placing_ = true;
  input_->setWidth(input_width);
  input_->setX(std::min(0.0, std::max(width() - input_width - 1, text_x_)));
  placing_ = false;
}

void TextFieldCore::open_menu(qreal x, qreal y) {
  if (menu_popup_) call(menu_popup_, "close");
  if (!menu_component_) return;
  auto* menu = menu_component_->createWithInitialProperties(
      {{QStringLiteral("field"), QVariant::fromValue<QObject*>(this)}, {QStringLiteral("x"), x}, {QStringLiteral("y"), y}},
      qmlContext(this));
  if (menu == nullptr) return;
  // The QObject parent ties the menu's lifetime to the field, while the "parent" property set next
  // is the item it is shown in. Both are set before the menu opens.
  menu->setParent(this);
  menu->setProperty("parent", QVariant::fromValue<QQuickItem*>(this));
  menu_popup_ = menu;
  emit menu_popup_changed();
  call(menu, "open");
}

void TextFieldCore::menu_closed(QObject* menu) {
  if (menu == nullptr) return;
  menu->deleteLater();
  // A menu that closes after a newer one has opened is still deleted, but must not clear the
  // pointer to the newer one.
  if (menu_popup_ != menu) return;
  menu_popup_ = nullptr;
  emit menu_popup_changed();
}

// Sees the input's key presses before the input does; returning true keeps a key from it, and
// false lets it through.
bool TextFieldCore::eventFilter(QObject* watched, QEvent* event) {
  if (watched != input_ || event->type() != QEvent::KeyPress) return false;
  auto* key = static_cast<QKeyEvent*>(event);
  // A revealed password shows in Normal echo mode, whose own shortcuts would copy it.
  if (is_password() && (key->matches(QKeySequence::Copy) || key->matches(QKeySequence::Cut))) {
    key->accept();
    return true;
  }
  if (key->key() == Qt::Key_Menu || (key->key() == Qt::Key_F10 && (key->modifiers() & Qt::ShiftModifier))) {
    key->accept();
    open_menu(0, 0);
    return true;
  }
  return false;
}

}  // namespace velmarquin::controls

// The behaviour of the text fields' editing core, under TextFieldBase.qml: the editing operations
// on its text input, the scrolling that keeps the cursor in view, the keys it takes before the
// input does, and the one context menu it keeps open. The markup holds the input, the placeholder
// and the looks.
#pragma once

#include <QPointer>
#include <QQmlComponent>
#include <QQuickItem>
#include <QString>
#include <QtQml/qqmlregistration.h>

namespace velmarquin::controls {

class TextFieldCore : public QQuickItem {
  Q_OBJECT
  QML_ELEMENT
  Q_PROPERTY(InputType input_type READ input_type WRITE set_input_type NOTIFY input_type_changed)
  Q_PROPERTY(bool is_password READ is_password NOTIFY input_type_changed)
  Q_PROPERTY(bool revealed READ revealed WRITE set_revealed NOTIFY revealed_changed)
  Q_PROPERTY(qreal scroll_margin READ scroll_margin WRITE set_scroll_margin NOTIFY scroll_margin_changed)
  // The input's scroll position by the cursor rule; the core places the input by it.
  Q_PROPERTY(qreal text_x READ text_x NOTIFY text_x_changed)
  Q_PROPERTY(QQuickItem* text_input READ text_input WRITE set_text_input NOTIFY text_input_changed)
  // Makes a context menu for one opening; it is given `field`, `x` and `y`.
  Q_PROPERTY(QQmlComponent* menu_component READ menu_component WRITE set_menu_component NOTIFY menu_component_changed)
  Q_PROPERTY(QObject* menu_popup READ menu_popup NOTIFY menu_popup_changed)

 public:
  enum InputType { Text, Password, Number };
  Q_ENUM(InputType)

  explicit TextFieldCore(QQuickItem* parent = nullptr);

  InputType input_type() const { return input_type_; }
  void set_input_type(InputType type);
  bool is_password() const { return input_type_ == Password; }
  bool revealed() const { return revealed_; }
  void set_revealed(bool revealed);
  qreal scroll_margin() const { return scroll_margin_; }
  void set_scroll_margin(qreal margin);
  qreal text_x() const { return text_x_; }
  QQuickItem* text_input() const { return input_; }
  void set_text_input(QQuickItem* input);
  QQmlComponent* menu_component() const { return menu_component_; }
  void set_menu_component(QQmlComponent* component);
  QObject* menu_popup() const { return menu_popup_; }

  Q_INVOKABLE void focus_input();
  Q_INVOKABLE void select_all();
  // Neither ever acts on a password field, masked or revealed.
  Q_INVOKABLE void cut();
  Q_INVOKABLE void copy();
  Q_INVOKABLE void paste();
  Q_INVOKABLE void undo();
  Q_INVOKABLE void redo();
  Q_INVOKABLE void set_selection_offsets(double start, double end);
  // Replaces the text as one edit reported once by `edited`; the owner's binding on the text
  // stays. A number field refuses anything but digits, whole. False when refused.
  Q_INVOKABLE bool replace_text(const QString& value);
  Q_INVOKABLE void clear_text();
  // Closes the menu this field has open, if any, and opens a fresh one at (x, y).
  Q_INVOKABLE void open_menu(qreal x, qreal y);
  // Called by a menu once it has closed; the menu goes.
  Q_INVOKABLE void menu_closed(QObject* menu);

 signals:
  void input_type_changed();
  void revealed_changed();
  void scroll_margin_changed();
  void text_x_changed();
  void text_input_changed();
  void menu_component_changed();
  void menu_popup_changed();
  void accepted(const QString& text);
  void edited(const QString& text);

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override;

 private slots:
  void follow_cursor();
  void report_edit();
  void report_accepted();
  void place_input();

 private:
  QString text() const;
  bool has_selection() const;
  void set_text_x(qreal x);

  InputType input_type_ = Text;
  bool revealed_ = false;
  qreal scroll_margin_ = 0;
  qreal text_x_ = 0;
  bool replacing_ = false;
  bool placing_ = false;
  QPointer<QQuickItem> input_;
  QPointer<QQmlComponent> menu_component_;
  QPointer<QObject> menu_popup_;
};

}  // namespace velmarquin::controls

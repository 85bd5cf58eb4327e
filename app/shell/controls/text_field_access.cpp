/*
 * Presents a text field's text as its input displays it, so a masked password reads as its mask,
 * and passes writes on to the field's TextFieldCore. Reads take the input's displayText, writes go
 * through replace_text when the field is editable, and changes in what is shown come back as
 * text_changed. Until a core with an input is set, the text reads as empty and a write changes
 * nothing.
 */
#include "controls/text_field_access.hpp"

namespace velmarquin::controls {

TextFieldAccess::TextFieldAccess(QQuickItem* parent) : QQuickItem(parent) { setFlag(ItemIsFocusScope); }

QString TextFieldAccess::text() const {
  auto* input = core_ ? core_->text_input() : nullptr;
  return input != nullptr ? input->property("displayText").toString() : QString();
}

void TextFieldAccess::set_text(const QString& value) {
  if (value == text()) return;
  if (editable_ && core_) core_->replace_text(value);
  // Refused or masked, what is shown differs from what was written.
  emit text_changed();
}

void TextFieldAccess::set_core(TextFieldCore* core) {
  if (core_ == core) return;
  if (core_) disconnect(core_, nullptr, this, nullptr);
  core_ = core;
  if (core_) connect(core_, &TextFieldCore::text_input_changed, this, &TextFieldAccess::watch_input);
  watch_input();
  emit core_changed();
}

void TextFieldAccess::watch_input() {
  // Runs again whenever the core or its input changes, so the earlier connection is dropped first;
  // otherwise a replaced input would go on reporting its changes here.
  disconnect(shown_);
  auto* input = core_ ? core_->text_input() : nullptr;
  if (input != nullptr) shown_ = connect(input, SIGNAL(displayTextChanged()), this, SIGNAL(text_changed()));
  emit text_changed();
}

void TextFieldAccess::set_editable(bool editable) {
  if (editable_ == editable) return;
  editable_ = editable;
  emit editable_changed();
}

}  // namespace velmarquin::controls

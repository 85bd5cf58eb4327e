/*
 * Answers the window's callbacks by changing its own properties and noting the call. The
 * properties share one notifier, `changed`, so each callback writes its fields first and then
 * calls record, whose single signal announces them all. A field written after record would go
 * unannounced until the next call.
 */
#include "fake_bridge.hpp"

#include "shell/texts.hpp"

namespace velmarquin::shell {

void FakeAppBridge::record(const QString& call) {
  calls_ << call;
  emit changed();
}

void FakeAppBridge::new_host() {
  settings_open_ = false;
  // One empty map stands for one blank form, which is the open editor; an empty list is the closed
  // one.
  host_editor_forms_ = QVariantList{QVariantMap{}};
  editor_name_.clear();
  editor_host_.clear();
  editor_port_ = QStringLiteral("5900");
  record(QStringLiteral("new_host"));
}

void FakeAppBridge::host_edit(const QString& host_id) { record(QStringLiteral("host_edit:") + host_id); }

void FakeAppBridge::settings_opened() {
  host_editor_forms_ = QVariantList{};
  settings_open_ = true;
  record(QStringLiteral("settings_opened"));
}

void FakeAppBridge::settings_closed() {
  settings_open_ = false;
  record(QStringLiteral("settings_closed"));
}

void FakeAppBridge::host_editor_closed() {
  host_editor_forms_ = QVariantList{};
  record(QStringLiteral("host_editor_closed"));
}

void FakeAppBridge::host_editor_saved() { record(QStringLiteral("host_editor_saved")); }

void FakeAppBridge::show_log_folder() { record(QStringLiteral("show_log_folder")); }

void FakeAppBridge::reset() {
  host_editor_forms_ = QVariantList{};
  settings_open_ = false;
  selected_host_.clear();
  is_macos_ = false;
  settings_form_ = QVariantMap{};
  host_file_problems_ = QVariantList{};
  editor_name_.clear();
  editor_host_.clear();
  editor_port_.clear();
  calls_.clear();
  emit changed();
}

void FakeAppBridge::attach(UpdateTexts& update_texts) {
  // The handler keeps a reference to update_texts and a pointer to this object, so both have to
  // outlive its last call.
  update_texts.set_dismissed_handler([this, &update_texts] {
    record(QStringLiteral("update_dialog_dismissed"));
    if (update_texts.state() != 4 && update_texts.state() != 5) update_texts.set_dialog_visible(false);
  });
}

}  // namespace velmarquin::shell

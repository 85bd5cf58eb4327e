/*
 * Stands behind the AppBridge and UpdateTexts singletons of a QML engine, recording the calls they
 * receive and opening or closing the editor and the settings in response. attach has to come
 * first: until it has found the bridge, the getters give false or empty and the setters do
 * nothing. The open states and the selected host are kept in the bridge and read back from it,
 * while the recorded calls and the list of problems are kept here.
 */
#include "fake_back_end.hpp"

#include <QQmlComponent>
#include <QQmlEngine>
#include <QVariantMap>

#include <memory>

#include "hosts/ui/app_bridge.hpp"
#include "shell/texts.hpp"

namespace velmarquin::shell {
namespace {

template <class T>
T* singleton(QQmlEngine& engine, const char* uri, const char* name) {
  // qmlTypeId gives a negative number for a type that is not registered, which becomes null here.
  const int type = qmlTypeId(uri, 1, 0, name);
  return type >= 0 ? engine.singletonInstance<T*>(type) : nullptr;
}

}  // namespace

void FakeBackEnd::attach(QQmlEngine& engine) {
  // The modules register their types when first imported.
  QQmlComponent imports(&engine);
  // The object made from this text is thrown away at once; it is created for the sake of its
  // imports. Without them the lookups below could find no type.
  imports.setData("import QtQml\nimport Velmarquin.Hosts\nimport Velmarquin.Shell\nQtObject {}", QUrl());
  std::unique_ptr<QObject>(imports.create());
  bridge_ = singleton<app::AppBridge>(engine, "Velmarquin.Hosts", "AppBridge");
  update_texts_ = singleton<UpdateTexts>(engine, "Velmarquin.Shell", "UpdateTexts");
  if (!bridge_ || !update_texts_) return;

  app::AppBridgeHandlers handlers;
  // The settings close before the editor opens, so the two are not open together. The call is
  // recorded last, so whoever reacts to calls_changed sees the finished state.
  handlers.new_host = [this] {
    set_settings_open(false);
    set_editor_open(true);
    bridge_->set_editor_name({});
    bridge_->set_editor_host({});
    bridge_->set_editor_port(QStringLiteral("5900"));
    record(QStringLiteral("new_host"));
  };
  // An edit request is recorded and nothing more; the editor does not open in answer to it.
  handlers.host_edit = [this](const std::string& key) { record(QStringLiteral("host_edit:") + QString::fromStdString(key)); };
  handlers.settings_opened = [this] {
    set_editor_open(false);
    set_settings_open(true);
    record(QStringLiteral("settings_opened"));
  };
  handlers.settings_closed = [this] {
    set_settings_open(false);
    record(QStringLiteral("settings_closed"));
  };
  handlers.host_editor_closed = [this] {
    set_editor_open(false);
    record(QStringLiteral("host_editor_closed"));
  };
  handlers.host_editor_saved = [this] { record(QStringLiteral("host_editor_saved")); };
  handlers.show_log_folder = [this] { record(QStringLiteral("show_log_folder")); };
  // The handlers hold a pointer to this object, so it has to stay alive while the bridge can call
  // them.
  bridge_->install(std::move(handlers));

  update_texts_->set_dismissed_handler([this] {
    record(QStringLiteral("update_dialog_dismissed"));
    // In states 4 and 5 the dismissal is recorded but the dialog stays visible.
    if (update_texts_->state() != 4 && update_texts_->state() != 5) update_texts_->set_dialog_visible(false);
  });
}

void FakeBackEnd::record(const QString& call) {
  calls_ << call;
  emit calls_changed();
}

// No flag is kept for the editor: it counts as open while the bridge's model has a form in it.
bool FakeBackEnd::editor_open() const { return bridge_ && bridge_->host_editor_forms()->count() > 0; }

void FakeBackEnd::set_editor_open(bool open) {
  // Setting the state it already has does nothing, so an open form is not replaced by a blank one
  // and no signal is sent.
  if (!bridge_ || open == editor_open()) return;
  std::optional<app::sidebar::HostEditorForm> form;
  if (open) {
    form.emplace();
    form->is_new = true;
  }
  bridge_->host_editor_forms()->set_row(std::move(form));
  emit editor_open_changed();
}

bool FakeBackEnd::settings_open() const { return bridge_ && bridge_->settings_open(); }

void FakeBackEnd::set_settings_open(bool open) {
  if (!bridge_ || open == settings_open()) return;
  bridge_->set_settings_open(open);
  emit settings_open_changed();
}

QString FakeBackEnd::selected_host() const { return bridge_ ? bridge_->selected_host() : QString(); }

void FakeBackEnd::set_selected_host(const QString& key) {
  if (!bridge_ || key == selected_host()) return;
  bridge_->set_selected_host(key);
  emit selected_host_changed();
}

void FakeBackEnd::set_host_file_problems(const QVariantList& problems) {
  if (!bridge_) return;
  // The list is kept as it was given, beside the typed rows made from it for the bridge. A key
  // missing from an entry turns into an empty string or 0.
  problems_ = problems;
  std::vector<app::HostFileProblem> rows;
  for (const auto& value : problems) {
    const auto record = value.toMap();
    rows.push_back({record.value(QStringLiteral("file")).toString().toStdString(),
                    record.value(QStringLiteral("kind")).toInt(),
                    record.value(QStringLiteral("detail")).toString().toStdString()});
  }
  bridge_->host_file_problems()->set_rows(std::move(rows));
  emit host_file_problems_changed();
}

void FakeBackEnd::reset() {
  set_editor_open(false);
  set_settings_open(false);
  set_selected_host({});
  set_host_file_problems({});
  if (bridge_) {
    bridge_->set_editor_name({});
    bridge_->set_editor_host({});
    bridge_->set_editor_port({});
  }
  // Cleared after the setters have run, so nothing recorded while closing the editor or the
  // settings is left in the list.
  calls_.clear();
  emit calls_changed();
}

}  // namespace velmarquin::shell

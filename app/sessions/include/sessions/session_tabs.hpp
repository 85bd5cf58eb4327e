// The sessions as the window's markup sees them: the tab model (one SessionViewState per open
// tab, written in place so that the tab strip and the session area rebind only what changed),
// the shown tab, its record, its display menu and its statistics, and the session callbacks.
// The markup binds the window's inputs to them; the sessions write them, each only when it
// changed.
#pragma once

#include <QAbstractListModel>
#include <QObject>
#include <QStringList>
#include <QtQml/qqmlregistration.h>

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "sessions/panel_texts.hpp"
#include "velmarquin/app/statistics.hpp"
#include "secure/secret.hpp"
#include "sessions/session_view_fields.hpp"
#include "sessions/session_view_state.hpp"

namespace velmarquin::app {

class SessionTabModel : public QAbstractListModel {
  Q_OBJECT
  QML_ANONYMOUS
 public:
  using QAbstractListModel::QAbstractListModel;

  int rowCount(const QModelIndex& parent = QModelIndex()) const override;
  QVariant data(const QModelIndex& index, int role) const override;
  QHash<int, QByteArray> roleNames() const override;

  // The rows follow `ids` (the tabs' ids in order): rows of gone tabs are removed, new tabs get
  // an empty record at their place.
  void sync_ids(const std::vector<std::uint64_t>& ids);
  // The one place a tab's record is written: its object signals each changed field and the
  // model emits dataChanged for their roles. False when the row is unchanged or missing.
  bool set_row(std::size_t index, const SessionViewFields& row);
  const SessionViewFields* row(std::size_t index) const;
  // The tab's object, alive until its row is removed; null past the last row.
  SessionViewState* state(std::size_t index) const;

 private:
  std::vector<std::uint64_t> ids_;
  // Children of the model; a removed one is deleted once the event loop runs, so that a binding
  // still holding it reads a live object.
  std::vector<SessionViewState*> rows_;
};

// The handlers the callbacks forward to; each does nothing while it is empty.
struct SessionCallbacks {
  std::function<void(int, int, const std::string&, secure::SecretString, bool)> sign_in_answered;
  std::function<void(int)> sign_in_cancelled;
  std::function<void(int, const std::string&)> session_choice_answered;
  std::function<void(int)> session_choice_cancelled;
  std::function<void(int, bool)> certificate_answered;
  std::function<void(int)> certificate_cancelled;
  std::function<void(int, bool)> receive_files_answered;
  std::function<void(int)> save_dragged_files_cancelled;
  std::function<void(int, int)> transfer_cancel;
  std::function<void(int)> tab_close_requested, current_tab_close_requested, reconnect_requested;
  std::function<void(int, int)> display_chosen, quality_chosen, keyboard_chosen;
  std::function<void(int, bool)> curtain_switched, view_only_switched;
  std::function<void(int)> reserved_combination;
  std::function<void(float, float, float, float)> session_view_area_changed;
  std::function<void()> session_view_area_cleared;
  std::function<void(float, float, float, float)> session_viewport_changed;
  std::function<void(int)> tab_selected;
  std::function<void()> session_view_resized;
};

class SessionTabs : public QObject {
  Q_OBJECT
  QML_ELEMENT
  QML_SINGLETON
  Q_PROPERTY(velmarquin::app::SessionTabModel* session_tabs READ session_tabs CONSTANT)
  Q_PROPERTY(int active_tab READ active_tab NOTIFY active_tab_changed)
  Q_PROPERTY(velmarquin::app::SessionViewState* session_view READ session_view NOTIFY session_view_changed)
  // The all-empty record: what a part of the session area shows while it is given none.
  Q_PROPERTY(velmarquin::app::SessionViewState* empty_view READ empty_view CONSTANT)
  Q_PROPERTY(QStringList display_names READ display_names NOTIFY display_names_changed)

 public:
  explicit SessionTabs(QObject* parent = nullptr);
  void install(SessionCallbacks callbacks) { callbacks_ = std::move(callbacks); }

  SessionTabModel* session_tabs() { return &tabs_; }
  SessionTabModel& model() { return tabs_; }
  int active_tab() const { return active_tab_; }
  // The shown tab's object; the all-empty one while no tab is shown.
  SessionViewState* session_view() { return shown_ != nullptr ? shown_ : &empty_view_; }
  SessionViewState* empty_view() { return &empty_view_; }
  QStringList display_names() const { return display_names_; }

  // The shown tab (-1 for none), the row whose record is shown (none: the all-empty record) and
  // the Display menu's texts, each written only when it changed; the shown session's figures and
  // transfers, which the shown record carries (its objects signal only what changed).
  void write_current_tab(int tab);
  void write_shown_view(std::optional<std::size_t> row);
  void write_display_names(const std::vector<std::string>& names);
  void write_statistics(const SessionStatistics& statistics);
  void write_transfer_rows(const std::vector<TransferRow>& rows);

  // The session callbacks; the program's markup sends each of the window's signals to its slot.
 public slots:
  void sign_in_answered(int tab, int method, const QString& account, const QString& password, bool remember);
  void sign_in_cancelled(int tab) { call(callbacks_.sign_in_cancelled, tab); }
  void session_choice_answered(int tab, const QString& key) {
    call(callbacks_.session_choice_answered, tab, key.toStdString());
  }
  void session_choice_cancelled(int tab) { call(callbacks_.session_choice_cancelled, tab); }
  void certificate_answered(int tab, bool trusted) { call(callbacks_.certificate_answered, tab, trusted); }
  void certificate_cancelled(int tab) { call(callbacks_.certificate_cancelled, tab); }
  // Runs after the dialog's click: the answer may open the folder picker, whose own event loop must
  // not run inside the dialog's handler, since the session can end meanwhile and take the dialog.
  void receive_files_answered(int tab, bool choose) {
    QMetaObject::invokeMethod(
        this, [this, tab, choose] { call(callbacks_.receive_files_answered, tab, choose); }, Qt::QueuedConnection);
  }
  void save_dragged_files_cancelled(int tab) { call(callbacks_.save_dragged_files_cancelled, tab); }
  void transfer_cancel(int tab, int id) { call(callbacks_.transfer_cancel, tab, id); }
  void tab_close_requested(int tab) { call(callbacks_.tab_close_requested, tab); }
  void current_tab_close_requested(int tab) { call(callbacks_.current_tab_close_requested, tab); }
  void reconnect_requested(int tab) { call(callbacks_.reconnect_requested, tab); }
  void display_chosen(int tab, int index) { call(callbacks_.display_chosen, tab, index); }
  void quality_chosen(int tab, int index) { call(callbacks_.quality_chosen, tab, index); }
  void keyboard_chosen(int tab, int mode) { call(callbacks_.keyboard_chosen, tab, mode); }
  void curtain_switched(int tab, bool on) { call(callbacks_.curtain_switched, tab, on); }
  void view_only_switched(int tab, bool on) { call(callbacks_.view_only_switched, tab, on); }
  void reserved_combination(int tab) { call(callbacks_.reserved_combination, tab); }
  void session_view_area_changed(double x, double y, double w, double h) {
    call(callbacks_.session_view_area_changed, static_cast<float>(x), static_cast<float>(y), static_cast<float>(w),
         static_cast<float>(h));
  }
  void session_view_area_cleared() { call(callbacks_.session_view_area_cleared); }
  void session_viewport_changed(double x, double y, double w, double h) {
    call(callbacks_.session_viewport_changed, static_cast<float>(x), static_cast<float>(y), static_cast<float>(w),
         static_cast<float>(h));
  }
  void tab_selected(int tab) { call(callbacks_.tab_selected, tab); }
  void session_view_resized() { call(callbacks_.session_view_resized); }

 signals:
  void active_tab_changed();
  void session_view_changed();
  void display_names_changed();

 private:
  template <class F, class... A>
  static void call(const F& f, A&&... args) {
    if (f) f(std::forward<A>(args)...);
  }

  SessionCallbacks callbacks_;
  SessionTabModel tabs_;
  int active_tab_ = -1;
  SessionViewState empty_view_;
  SessionViewState* shown_ = nullptr;
  QStringList display_names_;
  // What was last written: the names compared as texts, the figures and transfers for the next
  // shown record.
  std::optional<std::vector<std::string>> written_names_;
  SessionStatistics written_statistics_;
  std::vector<TransferRow> written_rows_;
};

}  // namespace velmarquin::app

// The main window's keyboard commands: an event filter on the window that sees every key press
// before the focused element, reads the key from its code (not the produced text, which Control
// turns into control characters), decides with ui::decide_key_press and reports the outcome as
// signals, property writes first. QML binds the state it reads and handles the signals.
#pragma once

#include <QObject>
#include <QPointer>
#include <QQuickItem>
#include <QString>
#include <QWindow>
#include <QtQml/qqmlregistration.h>

#include "ui/key_commands.hpp"

class QKeyEvent;

namespace velmarquin::shell {

// The Qt-free key event of a Qt key press.
ui::KeyEvent key_event_of(const QKeyEvent& event);

class KeyCommands : public QObject {
  Q_OBJECT
  QML_ELEMENT
  Q_PROPERTY(QWindow* window READ window WRITE set_window NOTIFY window_changed)
  Q_PROPERTY(bool settings_open MEMBER settings_open_)
  Q_PROPERTY(int host_editor_forms MEMBER host_editor_forms_)
  Q_PROPERTY(QString selected_host MEMBER selected_host_)
  Q_PROPERTY(bool dialog_visible MEMBER dialog_visible_)
  Q_PROPERTY(bool sidebar_open MEMBER sidebar_open_)
  Q_PROPERTY(double sidebar_width MEMBER sidebar_width_)
  Q_PROPERTY(int active_tab MEMBER active_tab_)
  Q_PROPERTY(int session_tabs MEMBER session_tabs_)
  Q_PROPERTY(bool is_macos MEMBER is_macos_)
  // A modal card: while set, Tab and Shift+Tab move the focus only among the items inside it.
  Q_PROPERTY(QQuickItem* focus_trap MEMBER focus_trap_)
  Q_PROPERTY(int session_prompt MEMBER session_prompt_)
 public:
  using QObject::QObject;
  ~KeyCommands() override;

  QWindow* window() const { return window_; }
  void set_window(QWindow* window);

  // The decision for one press, applied through the signals; true when the key is consumed.
  bool handle(const ui::KeyEvent& key);
  // Moves the focus to the next item of the trap's focus chain, wrapping inside it; false when
  // there is no trap or the focus is in a popup, which keeps its own keys.
  bool move_focus_in_trap(bool forward);
  // Whether the keyboard focus is in an open popup or in a combo box showing its list.
  bool focus_in_open_popup() const;

 signals:
  void window_changed();
  void sidebar_open_written(bool open);
  void search_focus_requested_written();
  void update_dialog_dismissed();
  void settings_closed();
  void settings_opened();
  void host_editor_closed();
  void new_host();
  void host_edit(const QString& host_id);
  void sidebar_changed(bool open, double width);
  void tab_close_requested(int tab);
  void tab_selected(int tab);
  void session_prompt_cancelled(int prompt);

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  QPointer<QWindow> window_;
  bool settings_open_ = false;
  int host_editor_forms_ = 0;
  QString selected_host_;
  bool dialog_visible_ = false;
  bool sidebar_open_ = false;
  double sidebar_width_ = 0;
  int active_tab_ = -1;
  int session_tabs_ = 0;
  bool is_macos_ = false;
  QPointer<QQuickItem> focus_trap_;
  int session_prompt_ = 0;
};

}  // namespace velmarquin::shell

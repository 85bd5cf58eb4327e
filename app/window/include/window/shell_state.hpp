// The main window as the program sees it: what the program sets in it (the stored sidebar and its
// limits, full screen, focus, the title bar), what the window's layout tells the program (the
// session area, the caption band, an open prompt, the transfers panel's dismissal), and the
// requests the window raises. The program's markup binds the window to it; the program reads and
// writes it by member and connects to its signals by member. UI thread only.
#pragma once

#include <QObject>
#include <QRectF>
#include <QtQml/qqmlregistration.h>

namespace velmarquin::app {

class ShellState : public QObject {
  Q_OBJECT
  QML_ELEMENT
  QML_SINGLETON

  // The sidebar as stored: the window opens with it and reports its changes through sidebar_changed.
  Q_PROPERTY(bool sidebar_open READ sidebar_open WRITE set_sidebar_open NOTIFY sidebar_open_changed)
  Q_PROPERTY(double sidebar_width READ sidebar_width WRITE set_sidebar_width NOTIFY sidebar_width_changed)
  Q_PROPERTY(double sidebar_min_width READ sidebar_min_width WRITE set_sidebar_min_width NOTIFY sidebar_min_width_changed)
  Q_PROPERTY(double sidebar_max_width READ sidebar_max_width WRITE set_sidebar_max_width NOTIFY sidebar_max_width_changed)
  Q_PROPERTY(bool full_screen READ full_screen WRITE set_full_screen NOTIFY full_screen_changed)
  Q_PROPERTY(bool window_focused READ window_focused WRITE set_window_focused NOTIFY window_focused_changed)
  Q_PROPERTY(bool custom_title_bar READ custom_title_bar WRITE set_custom_title_bar NOTIFY custom_title_bar_changed)
  Q_PROPERTY(bool is_macos READ is_macos WRITE set_is_macos NOTIFY is_macos_changed)

  // Written by the window's layout; lengths logical, in window coordinates.
  Q_PROPERTY(QRectF session_area READ session_area WRITE set_session_area NOTIFY session_area_changed)
  Q_PROPERTY(bool caption_revealed READ caption_revealed WRITE set_caption_revealed NOTIFY caption_revealed_changed)
  Q_PROPERTY(double caption_height READ caption_height WRITE set_caption_height NOTIFY caption_height_changed)
  Q_PROPERTY(bool session_prompt_open READ session_prompt_open WRITE set_session_prompt_open NOTIFY
                 session_prompt_open_changed)
  Q_PROPERTY(bool transfers_dismissed READ transfers_dismissed WRITE set_transfers_dismissed NOTIFY
                 transfers_dismissed_changed)

 public:
  using QObject::QObject;

  bool sidebar_open() const { return sidebar_open_; }
  double sidebar_width() const { return sidebar_width_; }
  double sidebar_min_width() const { return sidebar_min_width_; }
  double sidebar_max_width() const { return sidebar_max_width_; }
  bool full_screen() const { return full_screen_; }
  bool window_focused() const { return window_focused_; }
  bool custom_title_bar() const { return custom_title_bar_; }
  bool is_macos() const { return is_macos_; }
  QRectF session_area() const { return session_area_; }
  bool caption_revealed() const { return caption_revealed_; }
  double caption_height() const { return caption_height_; }
  bool session_prompt_open() const { return session_prompt_open_; }
  bool transfers_dismissed() const { return transfers_dismissed_; }

  void set_sidebar_open(bool v) { write(sidebar_open_, v, &ShellState::sidebar_open_changed); }
  void set_sidebar_width(double v) { write(sidebar_width_, v, &ShellState::sidebar_width_changed); }
  void set_sidebar_min_width(double v) { write(sidebar_min_width_, v, &ShellState::sidebar_min_width_changed); }
  void set_sidebar_max_width(double v) { write(sidebar_max_width_, v, &ShellState::sidebar_max_width_changed); }
  void set_full_screen(bool v) { write(full_screen_, v, &ShellState::full_screen_changed); }
  void set_window_focused(bool v) { write(window_focused_, v, &ShellState::window_focused_changed); }
  void set_custom_title_bar(bool v) { write(custom_title_bar_, v, &ShellState::custom_title_bar_changed); }
  void set_is_macos(bool v) { write(is_macos_, v, &ShellState::is_macos_changed); }
  void set_session_area(const QRectF& v) { write(session_area_, v, &ShellState::session_area_changed); }
  void set_caption_revealed(bool v) { write(caption_revealed_, v, &ShellState::caption_revealed_changed); }
  void set_caption_height(double v) { write(caption_height_, v, &ShellState::caption_height_changed); }
  void set_session_prompt_open(bool v) { write(session_prompt_open_, v, &ShellState::session_prompt_open_changed); }
  void set_transfers_dismissed(bool v) { write(transfers_dismissed_, v, &ShellState::transfers_dismissed_changed); }

 signals:
  void sidebar_open_changed();
  void sidebar_width_changed();
  void sidebar_min_width_changed();
  void sidebar_max_width_changed();
  void full_screen_changed();
  void window_focused_changed();
  void custom_title_bar_changed();
  void is_macos_changed();
  void session_area_changed();
  void caption_revealed_changed();
  void caption_height_changed();
  void session_prompt_open_changed();
  void transfers_dismissed_changed();

  // The window's requests.
  void sidebar_changed(bool open, double width);
  void caption_button(int code);
  void window_shell_request();
  void full_screen_requested();
  void caption_geometry(double sidebar_extent, double drag_start, double drag_end, double buttons_start,
                        double caption_height);
  void layout_changed();
  void tab_strip_changed();

 private:
  template <class T>
  void write(T& field, const T& value, void (ShellState::*changed)()) {
    if (field == value) return;
    field = value;
    emit(this->*changed)();
  }

  bool sidebar_open_ = true;
  double sidebar_width_ = 300;
  double sidebar_min_width_ = 230;
  double sidebar_max_width_ = 560;
  bool full_screen_ = false;
  bool window_focused_ = false;
  bool custom_title_bar_ = false;
  bool is_macos_ = false;
  QRectF session_area_;
  bool caption_revealed_ = false;
  double caption_height_ = 0;
  bool session_prompt_open_ = false;
  bool transfers_dismissed_ = false;
};

}  // namespace velmarquin::app

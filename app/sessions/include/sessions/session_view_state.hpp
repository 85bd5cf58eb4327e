// The shown tab's record as the markup reads it: one typed value whose members carry the
// SessionViewRow field names, so that every reader writes `session.prompt` as before. A default
// value is the all-empty record the area reads while no tab is shown.
#pragma once

#include <QObject>
#include <QString>
#include <QtQml/qqmlregistration.h>

#include "sessions/session_view_row.hpp"

namespace velmarquin::app {

class SessionViewState {
  Q_GADGET
  QML_VALUE_TYPE(sessionViewState)
  Q_PROPERTY(QString title MEMBER title)
  Q_PROPERTY(int connection_status MEMBER connection_status)
  Q_PROPERTY(int prompt MEMBER prompt)
  Q_PROPERTY(bool live MEMBER live)
  Q_PROPERTY(double picture_x MEMBER picture_x)
  Q_PROPERTY(double picture_y MEMBER picture_y)
  Q_PROPERTY(double picture_width MEMBER picture_width)
  Q_PROPERTY(double picture_height MEMBER picture_height)
  Q_PROPERTY(int progress_stage MEMBER progress_stage)
  Q_PROPERTY(QString progress_host MEMBER progress_host)
  Q_PROPERTY(int retry_seconds MEMBER retry_seconds)
  Q_PROPERTY(int retry_attempt MEMBER retry_attempt)
  Q_PROPERTY(int retry_limit MEMBER retry_limit)
  Q_PROPERTY(QString sign_in_host MEMBER sign_in_host)
  Q_PROPERTY(QString sign_in_detail MEMBER sign_in_detail)
  Q_PROPERTY(QString sign_in_error MEMBER sign_in_error)
  Q_PROPERTY(QString sign_in_account MEMBER sign_in_account)
  Q_PROPERTY(int sign_in_method MEMBER sign_in_method)
  Q_PROPERTY(bool offers_account MEMBER offers_account)
  Q_PROPERTY(bool offers_vnc_password MEMBER offers_vnc_password)
  Q_PROPERTY(bool offers_ask MEMBER offers_ask)
  Q_PROPERTY(bool offers_no_security MEMBER offers_no_security)
  Q_PROPERTY(bool keychain_allowed MEMBER keychain_allowed)
  Q_PROPERTY(bool vnc_session MEMBER vnc_session)
  Q_PROPERTY(QString join_host MEMBER join_host)
  Q_PROPERTY(QString console_user MEMBER console_user)
  Q_PROPERTY(bool offers_virtual_display MEMBER offers_virtual_display)
  Q_PROPERTY(bool offers_share_asking MEMBER offers_share_asking)
  Q_PROPERTY(bool offers_take_console MEMBER offers_take_console)
  Q_PROPERTY(bool ask_only MEMBER ask_only)
  Q_PROPERTY(bool choice_refused MEMBER choice_refused)
  Q_PROPERTY(bool connected MEMBER connected)
  Q_PROPERTY(bool is_rdp MEMBER is_rdp)
  Q_PROPERTY(bool has_displays MEMBER has_displays)
  Q_PROPERTY(int display_index MEMBER display_index)
  Q_PROPERTY(bool quality_offered MEMBER quality_offered)
  Q_PROPERTY(bool quality_changeable MEMBER quality_changeable)
  Q_PROPERTY(int quality_index MEMBER quality_index)
  Q_PROPERTY(int keyboard_index MEMBER keyboard_index)
  Q_PROPERTY(bool curtain_offered MEMBER curtain_offered)
  Q_PROPERTY(bool curtained MEMBER curtained)
  Q_PROPERTY(bool observing MEMBER observing)
  Q_PROPERTY(bool ctrl_alt_del_available MEMBER ctrl_alt_del_available)
  Q_PROPERTY(int security_note MEMBER security_note)
  Q_PROPERTY(QString host_name MEMBER host_name)
  Q_PROPERTY(int error_title MEMBER error_title)
  Q_PROPERTY(int error_cause MEMBER error_cause)
  Q_PROPERTY(QString error_message MEMBER error_message)
  Q_PROPERTY(QString error_detail MEMBER error_detail)
  Q_PROPERTY(bool reconnecting MEMBER reconnecting)
  Q_PROPERTY(QString certificate_host MEMBER certificate_host)
  Q_PROPERTY(QString remembered_fingerprint MEMBER remembered_fingerprint)
  Q_PROPERTY(QString presented_fingerprint MEMBER presented_fingerprint)
  Q_PROPERTY(int save_item_count MEMBER save_item_count)
  Q_PROPERTY(QString save_item_name MEMBER save_item_name)
  Q_PROPERTY(QString save_folder_name MEMBER save_folder_name)

 public:
  SessionViewState() = default;
  explicit SessionViewState(const SessionViewRow& row);

  friend bool operator==(const SessionViewState&, const SessionViewState&) = default;

  QString title;
  int connection_status = 0;
  int prompt = 0;
  bool live = false;
  double picture_x = 0;
  double picture_y = 0;
  double picture_width = 0;
  double picture_height = 0;
  int progress_stage = 0;
  QString progress_host;
  int retry_seconds = 0;
  int retry_attempt = 0;
  int retry_limit = 0;
  QString sign_in_host;
  QString sign_in_detail;
  QString sign_in_error;
  QString sign_in_account;
  int sign_in_method = 0;
  bool offers_account = false;
  bool offers_vnc_password = false;
  bool offers_ask = false;
  bool offers_no_security = false;
  bool keychain_allowed = false;
  bool vnc_session = false;
  QString join_host;
  QString console_user;
  bool offers_virtual_display = false;
  bool offers_share_asking = false;
  bool offers_take_console = false;
  bool ask_only = false;
  bool choice_refused = false;
  bool connected = false;
  bool is_rdp = false;
  bool has_displays = false;
  int display_index = 0;
  bool quality_offered = false;
  bool quality_changeable = false;
  int quality_index = 0;
  int keyboard_index = 0;
  bool curtain_offered = false;
  bool curtained = false;
  bool observing = false;
  bool ctrl_alt_del_available = false;
  int security_note = 0;
  QString host_name;
  int error_title = 0;
  int error_cause = 0;
  QString error_message;
  QString error_detail;
  bool reconnecting = false;
  QString certificate_host;
  QString remembered_fingerprint;
  QString presented_fingerprint;
  int save_item_count = 0;
  QString save_item_name;
  QString save_folder_name;
};

}  // namespace velmarquin::app

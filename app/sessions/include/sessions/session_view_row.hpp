// One tab as the session view components read it, and the session area it is laid out in. The
// session code fills the records; the tab model (session_tabs.hpp) keeps them for the window.
// Neither Qt nor the engines appear here.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "velmarquin/app/statistics.hpp"

namespace velmarquin::app {

// The record of one tab. The field order is the order of the model's roles; the role names are
// the field names.
struct SessionViewRow {
  // The tab and its picture.
  std::string title;
  std::int32_t connection_status = 0;  // 1 connected, 2 waiting for the user, 3 failed, 0 on the way
  std::int32_t prompt = 0;             // 0 none, 1 sign-in, 2 session choice, 3 error, 4 certificate, 5 save files
  bool live = false;
  float picture_x = 0;
  float picture_y = 0;
  float picture_width = 0;
  float picture_height = 0;
  std::int32_t progress_stage = 0;
  std::string progress_host;
  std::int32_t retry_seconds = 0;
  std::int32_t retry_attempt = 0;
  std::int32_t retry_limit = 0;
  // The sign-in prompt.
  std::string sign_in_host;
  std::string sign_in_detail;
  std::string sign_in_error;
  std::string sign_in_account;
  std::int32_t sign_in_method = 0;
  bool offers_account = false;
  bool offers_vnc_password = false;
  bool offers_ask = false;
  bool offers_no_security = false;
  bool keychain_allowed = false;
  bool vnc_session = false;
  // The console-session prompt.
  std::string join_host;
  std::string console_user;
  bool offers_virtual_display = false;
  bool offers_share_asking = false;
  bool offers_take_console = false;
  bool ask_only = false;
  bool choice_refused = false;
  // The session toolbar.
  bool connected = false;
  bool is_rdp = false;
  bool has_displays = false;
  std::int32_t display_index = 0;
  bool quality_offered = false;
  // The host acts on a quality choice (an Apple host); others keep their encodings.
  bool quality_changeable = false;
  std::int32_t quality_index = 0;
  std::int32_t keyboard_index = 0;
  bool curtain_offered = false;
  bool curtained = false;
  bool observing = false;
  bool ctrl_alt_del_available = false;
  std::int32_t security_note = 0;
  // The error overlay, the certificate dialog and the save dialog.
  std::string host_name;
  std::int32_t error_title = 0;
  std::int32_t error_cause = 0;
  std::string error_message;
  std::string error_detail;
  bool reconnecting = false;
  std::string certificate_host;
  std::string remembered_fingerprint;
  std::string presented_fingerprint;
  std::int32_t save_item_count = 0;
  std::string save_item_name;
  std::string save_folder_name;

  // Floats compare as floats: a NaN rectangle always counts as changed.
  friend bool operator==(const SessionViewRow&, const SessionViewRow&) = default;
};

// The session area as the window lays it out, in logical pixels, and the window's scale.
struct SessionArea {
  float x = 0;
  float y = 0;
  float width = 0;
  float height = 0;
  double scale = 1.0;
};

}  // namespace velmarquin::app

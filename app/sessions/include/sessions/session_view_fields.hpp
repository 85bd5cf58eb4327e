// The fields of one tab as the session view components read them, each named once here: the
// session code fills a SessionViewFields record, the tab's SessionViewState (session_view_state.hpp)
// carries it to the markup with a change signal per field, and the tab model's roles are the same
// names. Adding a field to a tab is one line in its group below. Neither Qt nor the
// engines appear here.
#pragma once

#include <cstdint>
#include <string>

#include "session_core/view.hpp"

// X(kind, name) per field, in role order. The kinds: Text (std::string, QString in the markup),
// Number (std::int32_t, int), Flag (bool), Length (float, double; logical pixels). The fields come
// in three groups, each one object in the markup: the tab itself, what its prompt shows and its
// toolbar.
#define VELMARQUIN_SESSION_VIEW_FIELDS(X) \
  VELMARQUIN_SESSION_TAB_FIELDS(X)        \
  VELMARQUIN_SESSION_PROMPT_FIELDS(X)     \
  VELMARQUIN_SESSION_TOOLBAR_FIELDS(X)

// The tab and its picture; `session.title`.
#define VELMARQUIN_SESSION_TAB_FIELDS(X)                                                               \
  X(Text, title)                                                                                     \
  X(Number, connection_status) /* 1 connected, 2 waiting for the user, 3 failed, 0 on the way */     \
  X(Number, prompt) /* 0 none, 1 sign-in, 2 session choice, 3 error, 4 certificate, 5 save files */  \
  X(Flag, live)                                                                                      \
  X(Length, picture_x)                                                                               \
  X(Length, picture_y)                                                                               \
  X(Length, picture_width)                                                                           \
  X(Length, picture_height)                                                                          \
  X(Number, progress_stage)                                                                          \
  X(Text, progress_host)                                                                             \
  X(Number, retry_seconds)                                                                           \
  X(Number, retry_attempt)                                                                           \
  X(Number, retry_limit)                                                                             \
  /* Read by the sign-in prompt and the toolbar alike. */                                            \
  X(Flag, vnc_session)

// What the prompt of kind `prompt` shows; `session.prompt_state.sign_in_host`.
#define VELMARQUIN_SESSION_PROMPT_FIELDS(X)                                                            \
  /* The sign-in prompt. */                                                                          \
  X(Text, sign_in_host)                                                                              \
  X(Text, sign_in_detail)                                                                            \
  X(Text, sign_in_error)                                                                             \
  X(Text, sign_in_account)                                                                           \
  X(Number, sign_in_method)                                                                          \
  X(Flag, offers_account)                                                                            \
  X(Flag, offers_vnc_password)                                                                       \
  X(Flag, offers_ask)                                                                                \
  X(Flag, offers_no_security)                                                                        \
  X(Flag, keychain_allowed)                                                                          \
  /* The console-session prompt. */                                                                  \
  X(Text, join_host)                                                                                 \
  X(Text, console_user)                                                                              \
  X(Flag, offers_virtual_display)                                                                    \
  X(Flag, offers_share_asking)                                                                       \
  X(Flag, offers_take_console)                                                                       \
  X(Flag, ask_only)                                                                                  \
  X(Flag, choice_refused)                                                                            \
  /* The error overlay, the certificate dialog and the save dialog. */                               \
  X(Text, host_name)                                                                                 \
  X(Number, error_title)                                                                             \
  X(Number, error_cause)                                                                             \
  X(Text, error_message)                                                                             \
  X(Text, error_detail)                                                                              \
  X(Flag, reconnecting)                                                                              \
  X(Text, certificate_host)                                                                          \
  X(Flag, certificate_first_use)                                                                     \
  X(Text, remembered_fingerprint)                                                                    \
  X(Text, presented_fingerprint)                                                                     \
  X(Number, save_item_count)                                                                         \
  X(Text, save_item_name)                                                                            \
  X(Text, save_folder_name)

// The session toolbar; `session.toolbar.quality_index`.
#define VELMARQUIN_SESSION_TOOLBAR_FIELDS(X)                                                           \
  X(Flag, connected)                                                                                 \
  X(Flag, is_rdp)                                                                                    \
  X(Flag, has_displays)                                                                              \
  X(Number, display_index)                                                                           \
  X(Flag, quality_offered)                                                                           \
  /* The host acts on a quality choice (an Apple host); others keep their encodings. */              \
  X(Flag, quality_changeable)                                                                        \
  X(Number, quality_index)                                                                           \
  X(Number, keyboard_index)                                                                          \
  X(Flag, curtain_offered)                                                                           \
  X(Flag, curtained)                                                                                 \
  X(Flag, observing)                                                                                 \
  X(Flag, ctrl_alt_del_available)                                                                    \
  X(Number, security_note)

namespace velmarquin::app {

namespace session_view_kind {
using Text = std::string;
using Number = std::int32_t;
using Flag = bool;
using Length = float;
}  // namespace session_view_kind

// The record of one tab, as the session code builds it.
struct SessionViewFields {
#define VELMARQUIN_SESSION_VIEW_MEMBER(kind, name) session_view_kind::kind name{};
  VELMARQUIN_SESSION_VIEW_FIELDS(VELMARQUIN_SESSION_VIEW_MEMBER)
#undef VELMARQUIN_SESSION_VIEW_MEMBER

  // Lengths compare as numbers: a NaN rectangle always counts as changed.
  friend bool operator==(const SessionViewFields&, const SessionViewFields&) = default;
};

// The session area as the window lays it out, in logical pixels, and the window's scale.
struct SessionArea {
  session_core::view::LogicalRect rect;
  double scale = 1.0;
};

}  // namespace velmarquin::app

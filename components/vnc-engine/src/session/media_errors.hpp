// What the negotiation and the active step share: their log target and the media error.
#pragma once

#include "session_core/error.hpp"

#include <string>
#include <string_view>

namespace vnc_engine::session::media_control {

inline constexpr std::string_view kControlTarget = "vnc_engine::session::media_control";

inline session_core::error::SessionError media_error(std::string message, session_core::error::FailureReason reason,
                                                     bool show = false) {
  return session_core::error::SessionError(session_core::error::SessionErrorKind::Media, std::move(message), reason,
                                           show);
}

}  // namespace vnc_engine::session::media_control

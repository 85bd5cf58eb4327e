// The error both clipboard and drag messages end with when a message cannot be built.
#pragma once

#include <expected>
#include <string>
#include <string_view>

#include "session_core/error.hpp"

namespace vnc_engine::session::clipboard {

inline std::unexpected<session_core::error::SessionError> protocol_error(std::string_view message) {
  return std::unexpected(session_core::error::SessionError(session_core::error::SessionErrorKind::Protocol,
                                                           std::string(message)));
}

}  // namespace vnc_engine::session::clipboard

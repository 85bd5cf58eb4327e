// The UI's words for a failed session: a heading code, a sentence code with the text for its
// placeholder, and the engine's message when it is to be shown.
#pragma once

#include <cstdint>
#include <string>

#include "session_core/error.hpp"

namespace velmarquin::app {

struct SessionErrorView {
  std::string detail;
  std::string message;
  std::uint8_t title_code = 0;
  std::uint8_t detail_code = 0;

  friend bool operator==(const SessionErrorView&, const SessionErrorView&) = default;
};

// `was_connected` picks "Connection lost" over "Could not connect" for a connection error.
SessionErrorView map_session_state(const session_core::error::SessionError* error, bool was_connected);

// The window could not draw the session's picture: a renderer failure of this computer, which
// no engine reports and no reconnection mends.
SessionErrorView picture_not_drawn();

}  // namespace velmarquin::app

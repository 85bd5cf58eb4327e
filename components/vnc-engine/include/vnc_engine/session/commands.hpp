// The application's commands to a running connection.
#pragma once

#include "session_core/buffer.hpp"
#include "session_core/error.hpp"
#include "vnc_engine/session/clipboard_send.hpp"
#include "vnc_engine/session/command.hpp"

#include <cstdint>
#include <expected>
#include <utility>

namespace vnc_engine::session {
class Actor;
}

namespace vnc_engine::session::commands {

using session_core::buffer::FixedBuffer;
using session_core::error::SessionError;

// True: stop the session (Disconnect). Messages go into `staging`; clipboard messages wait in
// `pending` for outbox room.
std::expected<bool, SessionError> dispatch(Actor& actor, Command command, FixedBuffer& staging,
                                           clipboard::PendingCommandMessage& pending);

std::expected<void, SessionError> request_full_update(Actor& actor, FixedBuffer& staging);
std::expected<void, SessionError> set_scale_factor(Actor& actor, double factor, FixedBuffer& staging);
std::expected<void, SessionError> set_quality(Actor& actor, Quality quality, FixedBuffer& staging);
std::expected<void, SessionError> select_display(Actor& actor, bool one_display, std::uint32_t display_id,
                                                 FixedBuffer& staging);
std::expected<void, SessionError> request_desktop_size(Actor& actor, const DisplayRequest& request,
                                                       FixedBuffer& staging);
std::expected<void, SessionError> set_curtain(Actor& actor, bool on, FixedBuffer& staging);

// The framebuffer's width and height under its read lock.
std::pair<std::uint32_t, std::uint32_t> framebuffer_size(const Actor& actor);

}  // namespace vnc_engine::session::commands

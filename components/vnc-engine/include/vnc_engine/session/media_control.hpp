// The High Performance hooks the session calls. High Performance is not built yet: the state
// never leaves Disabled and every hook is a no-op with the documented answer for that state.
#pragma once

#include "vnc_engine/session/config.hpp"

#include <chrono>
#include <optional>
#include <string_view>

namespace vnc_engine::session::media_control {

enum class MediaStateKind : std::uint8_t { Disabled, Requested, AwaitingStart, AwaitingAnswer, Active };

struct MediaState {
  MediaStateKind kind = MediaStateKind::Disabled;
};

// "disabled", "requested", "awaiting start", "awaiting answer", "active".
std::string_view to_string(const MediaState& state);

// None for Disabled and Requested, the only states reached so far.
std::optional<std::chrono::steady_clock::time_point> next_deadline(const MediaState& state);

// True when RFB_MEDIA_H264 is set.
bool h264_forced();

// Takes the state out, leaving Disabled; there is never a media task to stop yet.
void stop_media(MediaState& state);

}  // namespace vnc_engine::session::media_control

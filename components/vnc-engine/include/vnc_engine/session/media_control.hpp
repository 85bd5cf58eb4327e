// The High Performance negotiation of one VNC session: a state the connected loop steps after
// every event it handles. Every step looks at the state, the newest media-init message and the
// clock, acts, and returns; nothing here waits.
#pragma once

#include "apple_media/offer.hpp"
#include "rfb_protocol/types.hpp"
#include "session_core/buffer.hpp"
#include "session_core/error.hpp"
#include "vnc_engine/media/ports.hpp"
#include "vnc_engine/media/receiver.hpp"
#include "vnc_engine/session/config.hpp"

#include <chrono>
#include <cstdint>
#include <optional>
#include <span>
#include <string_view>
#include <variant>
#include <vector>

namespace vnc_engine::session {
class Actor;
namespace decode {
struct UpdateHints;
}
}  // namespace vnc_engine::session

namespace vnc_engine::session::media_control {

using Clock = std::chrono::steady_clock;
using session_core::buffer::FixedBuffer;
using session_core::error::SessionError;

enum class MediaStateKind : std::uint8_t { Disabled, Requested, AwaitingStart, AwaitingAnswer, Active };

inline constexpr auto kStartDeadline = std::chrono::seconds(10);
inline constexpr auto kAnswerDeadline = std::chrono::seconds(5);
inline constexpr auto kWarmupResend = std::chrono::milliseconds(200);
inline constexpr std::uint32_t kWarmupAttempts = 15;
inline constexpr auto kDisplayRequestLifetime = std::chrono::seconds(2);
inline constexpr std::uint32_t kStallRestarts = 3;

using InitMessage = std::optional<std::vector<std::uint8_t>>;

struct Disabled {};
struct Requested {};

struct AwaitingStart {
  InitMessage pending_init;
  Clock::time_point deadline;
  std::optional<media::MediaPorts> ports;
  apple_media::offer::MediaOffer offer;
};

struct AwaitingAnswer {
  InitMessage pending_init;
  Clock::time_point deadline;
  std::optional<Clock::time_point> resend_at;
  std::optional<media::MediaPorts> ports;
  apple_media::offer::MediaOffer offer;
  std::uint32_t warmup_attempts = 0;
};

struct Reoffer {
  Clock::time_point sent_at;
  std::optional<Clock::time_point> resend_at;
  std::uint32_t warmup_attempts = 0;
};

struct Active {
  std::optional<std::uint64_t> frames_mark;
  InitMessage pending_init;
  std::optional<DisplayRequest> queued_size;
  std::optional<Reoffer> reoffer;
  std::optional<Clock::time_point> display_asked_at;
  media::MediaHandles handles;
  apple_media::offer::MediaOffer offer;
  std::uint32_t restarts_in_a_row = 0;
};

struct MediaState {
  std::variant<Disabled, Requested, AwaitingStart, AwaitingAnswer, Active> value;
  // Bit 0x40 of the host's flag byte 1: the full picture asked for at the start also goes as
  // Apple message 9.
  bool message_9 = false;

  MediaStateKind kind() const { return static_cast<MediaStateKind>(value.index()); }
  template <class T>
  T* as() {
    return std::get_if<T>(&value);
  }
  template <class T>
  const T* as() const {
    return std::get_if<T>(&value);
  }
};

// "disabled", "requested", "awaiting start", "awaiting answer", "active".
std::string_view to_string(const MediaState& state);

// When the loop must step the state even without an event; none while nothing is timed.
std::optional<Clock::time_point> next_deadline(const MediaState& state);

// At the start of a connection's main loop: Disabled without High Performance or a decoder
// factory, Requested when the host's flag byte 3 has 0x04 and 0x08, else reason 31.
std::expected<MediaState, SessionError> initial_state(
    const SessionConfig& config, const std::optional<rfb_protocol::types::AppleServerInitPrefix>& apple);

// One step of the state machine. The loop marks framebuffer requests with `hints`; `records`
// tells whether the connection runs over the Apple encrypted record layer.
std::expected<void, SessionError> media_step(Actor& actor, FixedBuffer& outgoing, decode::UpdateHints& hints,
                                             bool records, Clock::time_point now);

// The active step: restarts, answers to re-offers, timing, queued sizes and stalls.
std::expected<void, SessionError> reoffer_and_restart(Actor& actor, FixedBuffer& outgoing, Clock::time_point now);

// After a step without error while active: the newest statistics into the snapshot, which is
// published when they changed.
void publish_media_stats(Actor& actor);

// Logs a media-init message and keeps it for the next step (while waiting or active).
void log_media_init(MediaState& state, std::vector<std::uint8_t> message);

apple_media::offer::OfferConfig offer_config(const SessionConfig& config);
// On the process's random source.
std::expected<apple_media::offer::MediaOffer, SessionError> build_offer(const SessionConfig& config);

// H264Only when RFB_MEDIA_H264 is present, whatever its value; the configuration's otherwise.
CodecPreference h264_forced(const SessionConfig& config);

// An unsigned decimal from the environment: blanks around and one leading "+" allowed; anything
// else, or an absent variable, is none.
std::optional<std::uint64_t> env_u64(const char* name);

// The host's refusal of a stream: "one at a time" for its fixed 16-byte form, else the status.
SessionError refusal_error(std::span<const std::uint8_t> message);

// With RFB_MEDIA_INIT_DUMP = V, writes the message to V.n; n counts every message of the process,
// a failed write included.
void dump_media_init(std::span<const std::uint8_t> message);

// Takes the state out, leaving Disabled: the ports' token or the receiver's is cancelled.
void stop_media(MediaState& state);

// The kind of a media-init message: its first two bytes, big-endian; none when shorter.
std::optional<std::uint16_t> init_kind(std::span<const std::uint8_t> message);

}  // namespace vnc_engine::session::media_control

// The negotiation up to a running stream: the preface, the host's announcement, the offer and
// its warm-up resends, the answer and the start of the receiver.
#include "vnc_engine/session/media_control.hpp"

#include "logging/log.hpp"
#include "media_errors.hpp"
#include "rfb_protocol/client.hpp"
#include "runtime/runtime.hpp"
#include "vnc_engine/session/actor.hpp"
#include "vnc_engine/session/commands.hpp"
#include "vnc_engine/session/decode_sink.hpp"
#include "vnc_engine/session/media_preface.hpp"

#include <algorithm>
#include <utility>

namespace vnc_engine::session::media_control {
namespace {

using session_core::SessionPhase;
using session_core::error::FailureReason;
using session_core::error::SessionErrorKind;

template <class T>
using Result = std::expected<T, SessionError>;

// Every path that drops the ports cancels their token first, so that the priming task lets go
// of both sockets at once and a reconnect can bind them again.
void cancel_ports(std::optional<media::MediaPorts>& ports) {
  // An empty optional is left alone, so calling this twice does no harm.
  if (ports) ports->token.cancel();
  ports.reset();
}

Result<void> append(FixedBuffer& outgoing, std::span<const std::uint8_t> bytes) {
  if (auto pushed = outgoing.push(bytes); !pushed) return std::unexpected(SessionError::from_buffer(pushed.error()));
  return {};
}

// A launcher in the config takes the place of the system one. Opening the ports, priming them and
// starting the receiver all go through here.
media::MediaLauncher& launcher(const Actor& a) {
  return a.config.media_launcher ? *a.config.media_launcher : *media::system_launcher();
}

std::string_view codec_name(CodecPreference codec) { return codec == CodecPreference::H264Only ? "H264Only" : "Hevc"; }

// Leaves the state at `Requested` and reports success until `records` is true, so it is simply
// tried again next turn. Then it builds the offer, opens and primes the ports and writes the
// preface, but does not send the offer: that waits for the host's announcement.
Result<void> start_negotiation(Actor& a, FixedBuffer& outgoing, bool records, Clock::time_point now) {
  if (!records) return {};
  if (!a.config.media_decoders) return std::unexpected(media_error("no High Performance decoder on this system", FailureReason::NoVideoDecoder));
  if (!a.peer) return std::unexpected(media_error("the host's address is unknown", FailureReason::HostAddressUnknown));
  // Built before the ports are opened, so a failure here has nothing to release.
  auto offer = build_offer(a.config);
  if (!offer) {
    return std::unexpected(media_error("the High Performance offer could not be built: " + to_string(offer.error()),
                                       FailureReason::MediaRequestNotPrepared, true));
  }
  const auto executor = a.runtime.executor();
  const asio::ip::udp::endpoint host(a.peer->address(), a.peer->port());
  // A child token lets the ports be dropped without cancelling the session.
  auto token = a.parts.token.child();
  auto ports = launcher(a).open_ports(executor, host, token);
  if (!ports) {
    token.cancel();
    return std::unexpected(media_error("the High Performance media ports are unavailable: " + ports.error().message,
                                       FailureReason::MediaPortsUnavailable, true));
  }
  std::optional<media::MediaPorts> held(std::move(*ports));
  // Priming starts before the preface is written, so a failure from here on has to go through
  // `cancel_ports`.
  launcher(a).prime(executor, *held);
  if (auto preface = configure_display_and_encodings(a, outgoing); !preface) {
    cancel_ports(held);
    return std::unexpected(std::move(preface.error()));
  }
  logging::info(kControlTarget, "High Performance asked for; waiting for the host's announcement",
                {{"codec", codec_name(h264_forced(a.config))}, {"audio", a.config.audio}});
  log_phase_change(a.publisher, SessionPhase::NegotiatingMedia);
  // The state now owns the ports and the offer, and the deadline is for the announcement, not for
  // the answer.
  a.media.value = AwaitingStart{.pending_init = std::nullopt,
                                .deadline = now + kStartDeadline,
                                .ports = std::move(held),
                                .offer = std::move(*offer)};
  return {};
}

// Must be called in `AwaitingStart`, since the state is dereferenced unchecked. Kind 1 sends the
// offer and kind 3 is a refusal; another message is dropped and the wait goes on. The message is
// looked at before the deadline, so an announcement handled late still counts.
Result<void> on_awaiting_start(Actor& a, FixedBuffer& outgoing, Clock::time_point now) {
  auto& state = *a.media.as<AwaitingStart>();
  const auto message = std::exchange(state.pending_init, std::nullopt);
  const auto kind = message ? init_kind(*message) : std::nullopt;
  if (kind == 1) {
    if (auto pushed = append(outgoing, state.offer.message.span()); !pushed) {
      // The ports are cancelled first, because the assignment below destroys the state that
      // `state` refers to.
      cancel_ports(state.ports);
      a.media.value = Disabled{};
      return pushed;
    }
    logging::debug(kControlTarget, "the host announced a stream; media offer sent");
    // Ports and offer are moved out of the old state before it is overwritten; `state` must not be
    // used after the assignment.
    AwaitingAnswer next{.pending_init = std::nullopt,
                        .deadline = now + kAnswerDeadline,
                        .resend_at = std::nullopt,
                        .ports = std::move(state.ports),
                        .offer = std::move(state.offer),
                        .warmup_attempts = 0};
    a.media.value = std::move(next);
    return {};
  }
  if (kind == 3) {
    cancel_ports(state.ports);
    a.media.value = Disabled{};
    return std::unexpected(refusal_error(*message));
  }
  if (now >= state.deadline) {
    cancel_ports(state.ports);
    a.media.value = Disabled{};
    return std::unexpected(
        media_error("the host did not start a High Performance display in time", FailureReason::MediaDisplayTimedOut));
  }
  return {};
}

// `on_answer` has already set the media to `Disabled`, so a failure before `Active` is stored
// leaves it off. Starting the receiver uses up the ports, while the offer moves on into `Active`
// for later re-offers.
Result<void> start_stream(Actor& a, FixedBuffer& outgoing, decode::UpdateHints& hints, AwaitingAnswer state,
                          const apple_media::offer::VideoAnswer& answer) {
  if (!state.ports) return std::unexpected(media_error("the High Performance media ports were lost", FailureReason::MediaPortsLost));
  if (!a.config.media_decoders) {
    cancel_ports(state.ports);
    return std::unexpected(media_error("no High Performance decoder on this system", FailureReason::NoVideoDecoder));
  }
  const media::StreamGeometry layout{.backing_width = answer.width,
                                     .backing_height = answer.height,
                                     .aux_0 = answer.width,
                                     .aux_1 = answer.height,
                                     .tiles = answer.tiles == 0 ? 1 : answer.tiles};
  // Audio is optional: if it is switched off, or no decoder is returned, the stream starts without
  // sound.
  auto audio = a.config.audio ? a.config.media_decoders->audio_decoder() : nullptr;
  // Noted now because `audio` is moved into the receiver before the log line needs the answer.
  const bool with_audio = audio != nullptr;
  // The same test fills `h264_only` in `offer_config`, so the decoder is started for the codec
  // that was offered.
  const auto codec = h264_forced(a.config) == CodecPreference::H264Only ? media::VideoCodec::H264 : media::VideoCodec::Hevc;
  // A copy of the token is kept because the ports are moved away below; if the receiver fails to
  // start, this copy is what still cancels them.
  const auto ports_token = state.ports->token;
  auto handles = launcher(a).start_receiver(media::ReceiverStart{.ports = std::move(*state.ports),
                                                                 .layout = layout,
                                                                 .keys = state.offer,
                                                                 .factory = a.config.media_decoders,
                                                                 .audio = std::move(audio),
                                                                 .codec = codec,
                                                                 .executor = a.runtime.executor(),
                                                                 .limits = a.config.media_limits});
  // The optional still holds a moved-from value, and the reset makes it truly empty.
  state.ports.reset();
  if (!handles) {
    ports_token.cancel();
    return std::unexpected(media_error("the High Performance decoder could not start: " + handles.error().message,
                                       FailureReason::VideoDecoderFailed, true));
  }
  logging::info(kControlTarget, "media active",
                {{"canvas_width", answer.width},
                 {"canvas_height", answer.height},
                 {"tiles", layout.tiles},
                 {"audio", with_audio}});
  // Has to come before the handles are moved into `Active`.
  a.snapshot().media_stats = handles->stats.borrow();
  a.media.value = Active{.frames_mark = std::nullopt,
                         .pending_init = std::nullopt,
                         .queued_size = std::nullopt,
                         .reoffer = std::nullopt,
                         .display_asked_at = std::nullopt,
                         .handles = std::move(*handles),
                         .offer = std::move(state.offer),
                         .restarts_in_a_row = 0};
  a.update_seen = true;
  log_phase_change(a.publisher, SessionPhase::MediaActive);

  const auto [fb_width, fb_height] = commands::framebuffer_size(a);
  // The size is capped before it is narrowed, since a plain cast would wrap: 70000 would turn into
  // 4464 instead of 65535.
  const auto width = static_cast<std::uint16_t>(std::min<std::uint32_t>(fb_width, 65535));
  const auto height = static_cast<std::uint16_t>(std::min<std::uint32_t>(fb_height, 65535));
  if (auto pushed = append(outgoing, rfb_protocol::client::framebuffer_update_request(false, 0, 0, width, height)); !pushed) {
    return pushed;
  }
  // The hint changes only once the message has been accepted by the buffer.
  if (a.media.message_9) {
    if (auto pushed = append(outgoing, rfb_protocol::client::apple_message_9(0, 0, width, height, 1)); !pushed) return pushed;
    hints.continuous = 2;
  }
  hints.requests_suspended = 0;
  return {};
}

// The state is moved out and `Disabled` put in its place, so each failing path leaves the media
// off, and the two paths that go on waiting must put `state` back. `pending_init` must hold a
// message, which `media_step` checks; `value()` would throw otherwise.
Result<void> on_answer(Actor& a, FixedBuffer& outgoing, decode::UpdateHints& hints, Clock::time_point now) {
  AwaitingAnswer state = std::move(*a.media.as<AwaitingAnswer>());
  a.media.value = Disabled{};
  const auto message = std::exchange(state.pending_init, std::nullopt).value();
  // Only a refusal is sorted out by its kind; `parse_answer` judges the rest.
  if (init_kind(message) == 3) {
    cancel_ports(state.ports);
    return std::unexpected(refusal_error(message));
  }
  auto answer = apple_media::offer::parse_answer(message, a.config.media_limits);
  if (!answer) {
    cancel_ports(state.ports);
    return std::unexpected(
        media_error("the host's High Performance answer could not be read", FailureReason::MediaAnswerUnreadable));
  }
  // Readable, but not a video answer. The wait continues with the old deadline, and a planned
  // resend is called off.
  if (!*answer) {
    logging::debug(kControlTarget, "media-init message is not a video answer; still waiting");
    state.resend_at.reset();
    a.media.value = std::move(state);
    return {};
  }
  const auto& video = **answer;
  // A zero size is a warm-up answer: the offer is to be repeated after `kWarmupResend`, at most
  // `kWarmupAttempts` times in all. With a limit of 3, the fourth such answer is an error.
  if (video.width == 0 || video.height == 0) {
    const std::uint32_t attempt = state.warmup_attempts + 1;
    if (attempt > kWarmupAttempts) {
      cancel_ports(state.ports);
      return std::unexpected(media_error("the host's High Performance encoder never left warm-up",
                                         FailureReason::VideoEncoderNotStarted));
    }
    logging::debug(kControlTarget, "the encoder is still warming up; the offer goes again", {{"attempt", attempt}});
    state.deadline = now + kAnswerDeadline;
    state.resend_at = now + kWarmupResend;
    state.warmup_attempts = attempt;
    a.media.value = std::move(state);
    return {};
  }
  // `video` refers into the local `answer`, which lives until this call returns.
  return start_stream(a, outgoing, hints, std::move(state), video);
}

// Runs on turns without a message. A planned resend goes first, and until it is due the answer
// deadline is not looked at; sending sets a fresh deadline.
Result<void> tick_awaiting_answer(Actor& a, FixedBuffer& outgoing, Clock::time_point now) {
  auto& state = *a.media.as<AwaitingAnswer>();
  if (state.resend_at) {
    if (now < *state.resend_at) return {};
    state.resend_at.reset();
    state.deadline = now + kAnswerDeadline;
    if (auto pushed = append(outgoing, state.offer.message.span()); !pushed) {
      cancel_ports(state.ports);
      a.media.value = Disabled{};
      return pushed;
    }
    logging::debug(kControlTarget, "media offer sent again after a warm-up answer");
    return {};
  }
  if (now < state.deadline) return {};
  // Replaces the whole media state, so `state` is no longer valid afterwards.
  stop_media(a.media);
  return std::unexpected(
      media_error("the host did not answer the High Performance offer in time", FailureReason::MediaRequestTimedOut));
}

}  // namespace

std::string_view to_string(const MediaState& state) {
  // Indexed by the position of the alternative in the variant, so the names must keep its order,
  // and a new state needs a name here.
  static constexpr std::string_view kNames[] = {"disabled", "requested", "awaiting start", "awaiting answer", "active"};
  return kNames[state.value.index()];
}

// The next moment at which `media_step` has something to do because of time alone; empty while
// `Disabled` or `Requested`. Incoming messages, queued sizes and stalls are not timed and do not
// show here.
std::optional<Clock::time_point> next_deadline(const MediaState& state) {
  if (const auto* start = state.as<AwaitingStart>()) return start->deadline;
  if (const auto* answer = state.as<AwaitingAnswer>()) {
    return answer->resend_at ? std::min(answer->deadline, *answer->resend_at) : answer->deadline;
  }
  const auto* active = state.as<Active>();
  if (active == nullptr) return std::nullopt;
  std::optional<Clock::time_point> earliest;
  // A planned resend replaces the answer deadline instead of competing with it, just as
  // `reoffer_and_restart` ignores that deadline until the offer has gone out again.
  if (active->reoffer) earliest = active->reoffer->resend_at.value_or(active->reoffer->sent_at + kAnswerDeadline);
  if (active->display_asked_at) {
    const auto lapse = *active->display_asked_at + kDisplayRequestLifetime;
    // The earlier of the two wins: a resend due in 2 s and a lapse due in 5 s give 2 s.
    earliest = earliest ? std::min(*earliest, lapse) : lapse;
  }
  return earliest;
}

// The kind is the first two bytes in big-endian order, so 00 03 is kind 3. A shorter message has
// no kind and matches none of the comparisons in the callers.
std::optional<std::uint16_t> init_kind(std::span<const std::uint8_t> message) {
  if (message.size() < 2) return std::nullopt;
  return static_cast<std::uint16_t>(message[0] << 8 | message[1]);
}

std::expected<MediaState, SessionError> initial_state(
    const SessionConfig& config, const std::optional<rfb_protocol::types::AppleServerInitPrefix>& apple) {
  MediaState state;
  // Set whether or not High Performance is wanted; `start_stream` reads it later.
  state.message_9 = apple && (apple->opaque[1] & 0x40) != 0;
  // The local conditions come first, so a host without the feature is an error only when the
  // session wants it and has decoders. Missing decoders quietly leave the media disabled.
  if (!config.high_performance || !config.media_decoders) return state;
  // Both bits are required: 0x0C passes, while 0x04 or 0x08 alone is refused.
  if (!apple || (apple->opaque[3] & 0x04) == 0 || (apple->opaque[3] & 0x08) == 0) {
    return std::unexpected(media_error("the host does not offer High Performance", FailureReason::MediaNotOffered));
  }
  state.value = Requested{};
  return state;
}

// Does one step for the current state. A handler that changes the state leaves the new one to the
// next call. An error ends the step at once and goes to the caller.
std::expected<void, SessionError> media_step(Actor& a, FixedBuffer& outgoing, decode::UpdateHints& hints, bool records,
                                             Clock::time_point now) {
  switch (a.media.kind()) {
    case MediaStateKind::Requested:
      return start_negotiation(a, outgoing, records, now);
    case MediaStateKind::AwaitingStart:
      return on_awaiting_start(a, outgoing, now);
    case MediaStateKind::AwaitingAnswer:
      // A waiting message goes before the timers, so an answer that has already arrived is not
      // lost to a deadline that passed meanwhile.
      if (a.media.as<AwaitingAnswer>()->pending_init) return on_answer(a, outgoing, hints, now);
      return tick_awaiting_answer(a, outgoing, now);
    case MediaStateKind::Disabled:
      // Nothing to do, and no framebuffer lock to take on every turn of the loop.
      return {};
    case MediaStateKind::Active:
      break;
  }
  return reoffer_and_restart(a, outgoing, now);
}

// Copies the receiver's figures into the snapshot while the stream is active; in other states the
// stored figures stay as they are.
void publish_media_stats(Actor& a) {
  const auto* active = a.media.as<Active>();
  if (active == nullptr) return;
  auto stats = active->handles.stats.borrow();
  auto& stored = a.snapshot().media_stats;
  // Unchanged figures are not published again.
  if (stored == stats) return;
  stored = std::move(stats);
  publish_snapshot(a.publisher);
}

// Besides logging, this stores the message for the next `media_step`. There is one slot, so a
// second message arriving before that step replaces the first.
void log_media_init(MediaState& state, std::vector<std::uint8_t> message) {
  const auto kind = init_kind(message);
  logging::debug(kControlTarget, "media-init message from the host",
                 {{"kind", kind ? std::to_string(*kind) : std::string("none")},
                  {"bytes", message.size()},
                  {"state", to_string(state)}});
  std::visit(
      [&](auto& s) {
        // States without a `pending_init` member drop the message.
        if constexpr (requires { s.pending_init; }) s.pending_init = std::move(message);
      },
      state.value);
}

// Audio and codec follow the session config, so the offer matches what `start_stream` later sets
// up.
apple_media::offer::OfferConfig offer_config(const SessionConfig& config) {
  return {.video_field4 = env_u64("RFB_MEDIA_VIDEO_F4"),
          .resolution_field3 = env_u64("RFB_MEDIA_RES_F3"),
          .client_name = "Tallowmere 0.1.0",
          .endpoint_model = "Mac",
          .endpoint_version = "1.0.0",
          .endpoint_build = "0",
          .offer_field13 = 0,
          .video_field6 = 4,
          .audio_variant = config.audio,
          .long_term_references = true,
          .options_bit2_clear = false,
          .h264_only = h264_forced(config) == CodecPreference::H264Only};
}

// The offer draws on a random source, and `start_stream` passes that same offer to the receiver as
// its keys. This is why one offer is carried from state to state and sent again as it is, not
// built anew.
std::expected<apple_media::offer::MediaOffer, SessionError> build_offer(const SessionConfig& config) {
  auto offer = apple_media::offer::build_media_offer(offer_config(config), secure::random_source());
  if (!offer) return std::unexpected(SessionError(SessionErrorKind::Protocol, "media offer: " + offer.error().text()));
  return std::move(*offer);
}

// May be called in any state. The tokens are cancelled before the assignment, which destroys the
// ports or handles that hold them. It resets the whole `MediaState`, `message_9` included, unlike
// the places that assign `Disabled` to `value` alone; references into the old state are invalid
// afterwards.
void stop_media(MediaState& state) {
  if (auto* start = state.as<AwaitingStart>()) cancel_ports(start->ports);
  if (auto* answer = state.as<AwaitingAnswer>()) cancel_ports(answer->ports);
  if (auto* active = state.as<Active>()) active->handles.token.cancel();
  state = MediaState{};
}

}  // namespace vnc_engine::session::media_control

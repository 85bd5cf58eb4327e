// While the stream runs: the host's restarts, answers to re-offers, stalls and display sizes
// that waited for the one in flight. The state stays Active; only an error leaves it.
#include "vnc_engine/session/media_control.hpp"

#include "logging/log.hpp"
#include "media_errors.hpp"
#include "vnc_engine/session/actor.hpp"
#include "vnc_engine/session/commands.hpp"
#include "vnc_engine/session/media_preface.hpp"

#include <deque>
#include <utility>

namespace vnc_engine::session::media_control {
namespace {

using session_core::error::FailureReason;
using session_core::error::SessionErrorKind;

// Serves the log line of a stall; a stall other than `Dead` is shown as "Decode".
std::string_view stall_name(const std::optional<media::MediaStall>& stall) {
  if (!stall) return "none";
  return *stall == media::MediaStall::Dead ? "Dead" : "Decode";
}

// Messages of one step, sent in order once the step has decided: the stored offer is sent from
// where it lives, display configurations from here.
class Outgoing {
 public:
  // Only a view of the offer is queued, so the offer must stay alive and unchanged until `send`
  // has run.
  void offer(const apple_media::offer::MediaOffer& offer) { queue_.push_back(offer.message.span()); }
  // Takes the bytes over first and then queues a view of the stored copy, so the caller's vector
  // may go away.
  void own(std::vector<std::uint8_t> bytes) {
    owned_.push_back(std::move(bytes));
    queue_.push_back(owned_.back());
  }
  // Stops at the first message that does not fit; those pushed before it stay in `outgoing`.
  std::expected<void, SessionError> send(FixedBuffer& outgoing) const {
    for (auto bytes : queue_) {
      if (auto pushed = outgoing.push(bytes); !pushed) return std::unexpected(SessionError::from_buffer(pushed.error()));
    }
    return {};
  }

 private:
  // A deque leaves its elements in place as it grows, so the views in `queue_` stay valid when
  // further messages are added.
  std::deque<std::vector<std::uint8_t>> owned_;
  std::vector<std::span<const std::uint8_t>> queue_;
};

}  // namespace

// One turn of the active stream. The steps run in a fixed order: end of stream, host message,
// re-offer timers, lapse of a display request, queued size, stall. The first failure is kept in
// `held` and makes the later steps pass, but messages already queued still go out before the media
// is stopped and the error returned.
std::expected<void, SessionError> reoffer_and_restart(Actor& a, FixedBuffer& outgoing, Clock::time_point now) {
  const auto [fb_width, fb_height] = commands::framebuffer_size(a);
  std::optional<std::pair<std::uint32_t, std::uint32_t>> desktop;
  if (const auto& layout = a.snapshot().display_layout) desktop = std::pair{layout->desktop_width, layout->desktop_height};
  auto* st = a.media.as<Active>();
  if (st == nullptr) return {};

  const media::MediaStats stats = st->handles.stats.borrow();
  // The mark is the frame count at the last stall. With a mark of 500, the 501st frame shows that
  // the restart worked and clears the count, so the limit applies to restarts without a new
  // picture in between.
  if (st->frames_mark && stats.frames_presented > *st->frames_mark) {
    st->restarts_in_a_row = 0;
    st->frames_mark.reset();
  }
  Outgoing queued;
  std::optional<SessionError> held;
  std::optional<media::StreamGeometry> restarted;

  if (st->handles.stats.is_closed()) {
    held = media_error("the High Performance stream ended", FailureReason::MediaStreamEnded);
  }
  if (!held) {
    // Taking the message out of the state makes sure it is handled once.
    const auto message = std::exchange(st->pending_init, std::nullopt);
    const auto kind = message ? init_kind(*message) : std::nullopt;
    if (kind == 1) {
      // The offer already out stands. Sending another would also start its answer deadline afresh.
      if (st->reoffer) {
        logging::debug(kControlTarget, "the host announced a restart while a re-offer is out; nothing sent");
      } else {
        logging::debug(kControlTarget, "the host announced a restart; re-offering",
                       {{"after_display_request", st->display_asked_at.has_value()}});
        queued.offer(st->offer);
        // An empty `resend_at` means an answer is awaited, with the deadline counted from
        // `sent_at`; a set one means the offer is to go out again at that time.
        st->reoffer = Reoffer{.sent_at = now, .resend_at = std::nullopt, .warmup_attempts = 0};
        // The restart counts as the host's reaction to the display request, so its lapse no longer
        // applies.
        st->display_asked_at.reset();
      }
    } else if (kind == 2) {
      // There are three outcomes: an error for an unreadable message, an empty value for one that
      // is not a video answer, which changes nothing here, and a video answer.
      auto answer = apple_media::offer::parse_answer(*message, a.config.media_limits);
      if (!answer) {
        held = media_error("the host's High Performance answer could not be read", FailureReason::MediaAnswerUnreadable);
      } else if (*answer && ((*answer)->width == 0 || (*answer)->height == 0)) {
        if (st->reoffer) {
          const std::uint32_t attempt = st->reoffer->warmup_attempts + 1;
          // With a limit of 3, the first three such answers each plan another offer and the fourth
          // ends the stream.
          if (attempt > kWarmupAttempts) {
            held = media_error("the host's High Performance encoder never left warm-up after a restart",
                               FailureReason::VideoEncoderNotStarted);
          } else {
            st->reoffer->warmup_attempts = attempt;
            st->reoffer->resend_at = now + kWarmupResend;
            logging::debug(kControlTarget, "the restarted encoder is still warming up; re-offering again", {{"attempt", attempt}});
          }
        }
      } else if (*answer) {
        const auto& video = **answer;
        logging::debug(kControlTarget, "media answer while active",
                       {{"canvas_width", video.width},
                        {"canvas_height", video.height},
                        {"tiles", video.tiles},
                        {"desktop", desktop ? fmt::format("{}x{}", desktop->first, desktop->second) : std::string("none")},
                        {"reoffer_out", st->reoffer.has_value()}});
        // Only an answer to an outstanding re-offer changes the geometry; one that comes unasked
        // is logged and dropped. Clearing the re-offer here also lets a queued size go out later
        // in this same turn.
        if (std::exchange(st->reoffer, std::nullopt)) {
          // The canvas comes from the answer and the `aux` pair from the desktop, if its layout is
          // known. A 3840x2176 canvas on a 3840x2160 desktop gives 3840 and 2160; without a layout
          // the pair repeats the canvas. Zero tiles count as one.
          restarted = media::StreamGeometry{.backing_width = video.width,
                                            .backing_height = video.height,
                                            .aux_0 = desktop ? desktop->first : video.width,
                                            .aux_1 = desktop ? desktop->second : video.height,
                                            .tiles = video.tiles == 0 ? 1 : video.tiles};
        }
      }
    } else if (kind == 3) {
      held = refusal_error(*message);
    }
  }

  if (!held && st->reoffer) {
    auto& reoffer = *st->reoffer;
    // The answer deadline applies only while no resend is planned, so the warm-up pause is not
    // counted against the host.
    if (!reoffer.resend_at) {
      if (now >= reoffer.sent_at + kAnswerDeadline) {
        held = media_error("the host did not answer the High Performance restart in time",
                           FailureReason::MediaRestartTimedOut);
      }
    } else if (now >= *reoffer.resend_at) {
      // The deadline now runs from this resend, while `warmup_attempts` is kept so that the limit
      // holds across resends.
      reoffer.resend_at.reset();
      reoffer.sent_at = now;
      queued.offer(st->offer);
      logging::debug(kControlTarget, "media re-offer sent again");
    }
  }
  // A host may ignore a display request. Without this lapse `display_asked_at` would stay set and
  // hold back each later size.
  if (!held && st->display_asked_at && now >= *st->display_asked_at + kDisplayRequestLifetime) {
    st->display_asked_at.reset();
    const auto asked = a.last_sent_display_request;
    logging::debug(kControlTarget, "the host did not restart for the display asked; request dropped",
                   {{"asked", asked ? fmt::format("{}x{}", asked->first, asked->second) : std::string("none")}});
  }
  // One change is in flight at a time: a size waits in `queued_size` until neither a re-offer nor
  // a display request is out.
  if (!held && !st->reoffer && !st->display_asked_at) {
    if (auto size = std::exchange(st->queued_size, std::nullopt)) {
      const std::optional<DisplayRequest> wanted(*size);
      const auto mode = clamp_display_mode(wanted, fb_width, fb_height);
      // The clamped mode is compared, not the size asked for, so two sizes that clamp to the same
      // mode cause one request.
      if (a.last_sent_display_request == std::pair{mode.width, mode.height}) {
        logging::debug(kControlTarget, "queued display request is the display already asked for; not sent",
                       {{"width", mode.width}, {"height", mode.height}});
      } else {
        auto configuration = send_display_configuration(wanted, fb_width, fb_height);
        if (!configuration) return std::unexpected(std::move(configuration.error()));
        queued.own(std::move(*configuration));
        display_asked(mode, "queued resize");
        a.last_sent_display_request = std::pair{mode.width, mode.height};
        st->display_asked_at = now;
      }
    }
  }
  // The order of the tests matters: the flag is cleared only when no re-offer is out, so a stall
  // raised during one stays set until that re-offer is settled.
  if (!held && !st->reoffer && st->handles.stall->exchange(false)) {
    if (st->restarts_in_a_row < kStallRestarts) {
      ++st->restarts_in_a_row;
      st->frames_mark = stats.frames_presented;
      logging::warn(kControlTarget, "media stream stalled; re-offering to restart the encoder",
                    {{"reoffer", st->restarts_in_a_row},
                     {"limit", kStallRestarts},
                     {"stall", stall_name(stats.stall)},
                     {"stats", media::variant_form(stats)}});
      queued.offer(st->offer);
      st->reoffer = Reoffer{.sent_at = now, .resend_at = std::nullopt, .warmup_attempts = 0};
    } else {
      held = SessionError(SessionErrorKind::Media,
                          fmt::format("the High Performance stream did not recover after {} restarts in a row", kStallRestarts),
                          FailureReason::MediaNotRecovered(kStallRestarts));
    }
  }

  if (auto sent = queued.send(outgoing); !sent) return sent;
  if (restarted && a.media.as<Active>() != nullptr) {
    logging::info(kControlTarget, "media stream restarted; new canvas",
                  {{"canvas_width", restarted->backing_width},
                   {"canvas_height", restarted->backing_height},
                   {"tiles", restarted->tiles}});
    // A restart keeps the ports and handles; the running receiver is just given the new geometry.
    st->handles.new_group->put(*restarted);
  }
  if (held) {
    // This must come after `send`, because it destroys the `Active` state, and with it the offer
    // that the queue views. `st` is not valid past this point.
    stop_media(a.media);
    return std::unexpected(std::move(*held));
  }
  return {};
}

}  // namespace vnc_engine::session::media_control

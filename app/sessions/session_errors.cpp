#include "session_errors.hpp"

#include <fmt/format.h>

namespace velmarquin::app {

using session_core::error::FailureReason;
using session_core::error::HostEndCause;
using session_core::error::SessionErrorKind;

namespace {

std::uint8_t title_of(SessionErrorKind kind, bool was_connected) {
  switch (kind) {
    case SessionErrorKind::RuntimeUnavailable: return 1;
    case SessionErrorKind::Connect: return was_connected ? 3 : 2;
    case SessionErrorKind::Protocol: return 4;
    case SessionErrorKind::UnsupportedSecurity: return 5;
    case SessionErrorKind::AuthenticationRejected: return 6;
    case SessionErrorKind::Decode: return 7;
    case SessionErrorKind::Media: return 8;
    case SessionErrorKind::InputBackpressure: return 9;
    case SessionErrorKind::Renderer: return 10;
    case SessionErrorKind::Cancelled: return 0;
    case SessionErrorKind::EndedByHost: return 11;
  }
  return 0;
}

// The sentence codes of the host's end reasons do not follow the reasons' order.
std::uint8_t host_end_code(HostEndCause cause) {
  switch (cause) {
    case HostEndCause::ComponentFailed: return 59;
    case HostEndCause::HostShuttingDown: return 57;
    case HostEndCause::HostRestarting: return 58;
    default: return static_cast<std::uint8_t>(48 + static_cast<std::uint8_t>(cause));
  }
}

bool host_end_has_code(HostEndCause cause) {
  return cause == HostEndCause::ComponentFailed || cause == HostEndCause::LicensingFailed ||
         cause == HostEndCause::BrokerEnded || cause == HostEndCause::HostEndedOther;
}

}  // namespace

SessionErrorView map_session_state(const session_core::error::SessionError* error, bool was_connected) {
  SessionErrorView view;
  if (error == nullptr) return view;
  view.title_code = title_of(error->kind, was_connected);
  if (!error->reason) {
    view.message = error->message;
    return view;
  }
  const FailureReason& reason = *error->reason;
  if (error->show_message) view.message = error->message;
  const auto tag = reason.tag();
  if (tag == FailureReason::Tag::HostEnded) {
    view.detail_code = host_end_code(reason.host_end_cause());
    if (host_end_has_code(reason.host_end_cause())) view.detail = fmt::format("{:#06x}", reason.value());
    return view;
  }
  view.detail_code = static_cast<std::uint8_t>(static_cast<std::uint8_t>(tag) + 1);
  if (tag == FailureReason::Tag::SignInRefused) view.detail = fmt::format("{:#010x}", reason.value());
  if (tag == FailureReason::Tag::MediaNotRecovered) view.detail = fmt::format("{}", reason.value());
  return view;
}

SessionErrorView picture_not_drawn() {
  SessionErrorView view;
  view.title_code = title_of(SessionErrorKind::Renderer, false);
  view.detail_code = 63;
  return view;
}

}  // namespace velmarquin::app

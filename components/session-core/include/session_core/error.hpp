// The one error record of both engines, the precise failure reasons behind it, and the
// conversions from I/O and buffer errors. Engines fill the record; the application words it.
#pragma once

#include <fmt/format.h>

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>

namespace session_core::buffer {
// Declared without the enumerators, which is enough for from_buffer to take the enum by value and
// spares this header an include of the buffer code. The underlying type has to match the full
// definition, or a file that sees both will not compile.
enum class BufferError : std::uint8_t;
}
namespace framebuffer {
// Declared ahead for the same reason, for from_framebuffer.
enum class FramebufferError : std::uint8_t;
}

namespace session_core::error {

// The broad class of a failure, which every SessionError has. The precise cause is the separate
// and optional FailureReason, so the two can be tested independently.
enum class SessionErrorKind : std::uint8_t {
  RuntimeUnavailable = 0,
  Connect = 1,
  Protocol = 2,
  UnsupportedSecurity = 3,
  AuthenticationRejected = 4,
  Decode = 5,
  Media = 6,
  InputBackpressure = 7,
  Renderer = 8,
  Cancelled = 9,
  EndedByHost = 10,
};

// Display text, e.g. "connection failed".
std::string_view to_string(SessionErrorKind kind);
std::string_view name(SessionErrorKind kind);

// Says why the host ended a session, as the second half of a HostEnded reason. The numeric code
// travels beside it, so causes that share an enumerator can still be told apart by their code.
enum class HostEndCause : std::uint8_t {
  // Also serves as the filler cause in reasons other than HostEnded, so finding this value means
  // nothing until the tag has been checked.
  AdminDisconnected = 0,
  AdminSignedOut = 1,
  IdleTimeLimit = 2,
  SessionTimeLimit = 3,
  ReplacedByOtherUser = 4,
  HostOutOfMemory = 5,
  ConnectionDenied = 6,
  NoRemotePermission = 7,
  CredentialPromptRequired = 8,
  ComponentFailed = 9,
  HostShuttingDown = 10,
  HostRestarting = 11,
  LicensingFailed = 12,
  BrokerEnded = 13,
  HostEndedOther = 14,
};

std::string_view name(HostEndCause cause);

// A tagged value: the tag names the cause; SignInRefused and MediaNotRecovered carry a u32,
// HostEnded carries a HostEndCause and a u32 code. Payload-free reasons are the static
// constants (FailureReason::ConnectionRefused), the others are built by the functions of
// the same name (FailureReason::SignInRefused(status)).
class FailureReason {
 public:
  // A new tag without a payload needs a static constant declared and defined below. A new tag with
  // a payload needs a builder function, an entry in has_payload and a case in operator== instead.
  enum class Tag : std::uint8_t {
    HostNameNotFound = 0,
    HostNameHasNoAddress = 1,
    NoAddressReachable = 2,
    ConnectionRefused = 3,
    HostUnreachable = 4,
    TimedOut = 5,
    ConnectionReset = 6,
    ConnectionClosed = 7,
    TlsFailed = 8,
    WrongCredentials = 9,
    WrongPassword = 10,
    AccountNotAdmitted = 11,
    PasswordExpired = 12,
    AccountDisabled = 13,
    AccountLockedOut = 14,
    RemoteSignInNotAllowed = 15,
    SignInRefused = 16,
    SignInIncomplete = 17,
    AccountRequired = 18,
    PasswordRequired = 19,
    NameAndPasswordRequired = 20,
    TooManyAttempts = 21,
    ServerProofFailed = 22,
    CredentialsTooLong = 23,
    CertificateRejected = 24,
    NoSecurityRefused = 25,
    JoinModeMismatch = 26,
    SecurityTypeUnsupported = 27,
    NoAllowedSecurityType = 28,
    SecurityNotAgreed = 29,
    ServerGaveReason = 30,
    MediaNotOffered = 31,
    MediaBusy = 32,
    MediaRefused = 33,
    MediaRequestTimedOut = 34,
    MediaDisplayTimedOut = 35,
    MediaRestartTimedOut = 36,
    MediaAnswerUnreadable = 37,
    VideoEncoderNotStarted = 38,
    MediaStreamEnded = 39,
    MediaNotRecovered = 40,
    MediaPortsUnavailable = 41,
    MediaPortsLost = 42,
    MediaRequestNotPrepared = 43,
    VideoDecoderFailed = 44,
    NoVideoDecoder = 45,
    HostAddressUnknown = 46,
    HostEnded = 47,
  };

  // Only declared here, because the class is still incomplete at this point and a constexpr member
  // of its own type cannot be initialized yet. The definitions follow after the class.
  static const FailureReason HostNameNotFound;
  static const FailureReason HostNameHasNoAddress;
  static const FailureReason NoAddressReachable;
  static const FailureReason ConnectionRefused;
  static const FailureReason HostUnreachable;
  static const FailureReason TimedOut;
  static const FailureReason ConnectionReset;
  static const FailureReason ConnectionClosed;
  static const FailureReason TlsFailed;
  static const FailureReason WrongCredentials;
  static const FailureReason WrongPassword;
  static const FailureReason AccountNotAdmitted;
  static const FailureReason PasswordExpired;
  static const FailureReason AccountDisabled;
  static const FailureReason AccountLockedOut;
  static const FailureReason RemoteSignInNotAllowed;
  static const FailureReason SignInIncomplete;
  static const FailureReason AccountRequired;
  static const FailureReason PasswordRequired;
  static const FailureReason NameAndPasswordRequired;
  static const FailureReason TooManyAttempts;
  static const FailureReason ServerProofFailed;
  static const FailureReason CredentialsTooLong;
  static const FailureReason CertificateRejected;
  static const FailureReason NoSecurityRefused;
  static const FailureReason JoinModeMismatch;
  static const FailureReason SecurityTypeUnsupported;
  static const FailureReason NoAllowedSecurityType;
  static const FailureReason SecurityNotAgreed;
  static const FailureReason ServerGaveReason;
  static const FailureReason MediaNotOffered;
  static const FailureReason MediaBusy;
  static const FailureReason MediaRefused;
  static const FailureReason MediaRequestTimedOut;
  static const FailureReason MediaDisplayTimedOut;
  static const FailureReason MediaRestartTimedOut;
  static const FailureReason MediaAnswerUnreadable;
  static const FailureReason VideoEncoderNotStarted;
  static const FailureReason MediaStreamEnded;
  static const FailureReason MediaPortsUnavailable;
  static const FailureReason MediaPortsLost;
  static const FailureReason MediaRequestNotPrepared;
  static const FailureReason VideoDecoderFailed;
  static const FailureReason NoVideoDecoder;
  static const FailureReason HostAddressUnknown;

  // The cause is only a filler here and is left out of comparisons. SignInRefused(5) gives the tag
  // SignInRefused and value() 5.
  static constexpr FailureReason SignInRefused(std::uint32_t status) {
    return FailureReason(Tag::SignInRefused, status, HostEndCause::AdminDisconnected);
  }
  static constexpr FailureReason MediaNotRecovered(std::uint32_t restarts) {
    return FailureReason(Tag::MediaNotRecovered, restarts, HostEndCause::AdminDisconnected);
  }
  // Takes the cause first, while the private constructor takes the number first.
  // HostEnded(HostEndCause::IdleTimeLimit, 7) gives value() 7 and host_end_cause() IdleTimeLimit.
  static constexpr FailureReason HostEnded(HostEndCause cause, std::uint32_t code) {
    return FailureReason(Tag::HostEnded, code, cause);
  }

  // The payload-free reason of a tag; nothing for the three tags that carry a payload.
  static constexpr std::optional<FailureReason> of(Tag tag) {
    // Refused because a zero payload would pass for a real one: a HostEnded built here would claim
    // AdminDisconnected with code 0.
    if (has_payload(tag)) return std::nullopt;
    return FailureReason(tag, 0, HostEndCause::AdminDisconnected);
  }
  static constexpr bool has_payload(Tag tag) {
    // of() relies on this list to refuse tags. operator== keeps its own list in its switch, so the
    // two have to change together.
    return tag == Tag::SignInRefused || tag == Tag::MediaNotRecovered || tag == Tag::HostEnded;
  }

  constexpr Tag tag() const { return tag_; }
  // The status (SignInRefused), the restart count (MediaNotRecovered) or the code (HostEnded);
  // 0 for every other tag.
  constexpr std::uint32_t value() const { return value_; }
  // Meaningful only for HostEnded.
  constexpr HostEndCause host_end_cause() const { return cause_; }

  // Tags are compared; payloads only for the tags that carry one.
  friend constexpr bool operator==(const FailureReason& a, const FailureReason& b) {
    // Equal numbers under different tags do not match: SignInRefused(2) differs from
    // MediaNotRecovered(2).
    if (a.tag_ != b.tag_) return false;
    switch (a.tag_) {
      case Tag::SignInRefused:
      case Tag::MediaNotRecovered:
        // The filler cause is not looked at. MediaNotRecovered(2) equals another
        // MediaNotRecovered(2) but not MediaNotRecovered(3).
        return a.value_ == b.value_;
      case Tag::HostEnded:
        // Both halves count, so the same cause with another code is a different reason.
        return a.value_ == b.value_ && a.cause_ == b.cause_;
      // A tag that carries a payload but has no case above would land here, and reasons with
      // different payloads would compare equal.
      default:
        return true;
    }
  }

 private:
  // Private, so new reasons come from of() or the three builders. That is what keeps the value at
  // 0 for tags without a payload.
  constexpr FailureReason(Tag tag, std::uint32_t value, HostEndCause cause)
      : tag_(tag), value_(value), cause_(cause) {}

  Tag tag_;
  // What the number means depends on the tag, so read the tag first.
  std::uint32_t value_;
  HostEndCause cause_;
};

// Each constant unwraps the optional from of() at compile time. Naming a tag with a payload here
// would unwrap an empty optional, which does not compile. Being inline, the definitions can sit in
// a header that many source files include, and being constant-initialized, they can be used by
// other static initializers in any order.
inline constexpr FailureReason FailureReason::HostNameNotFound = *of(Tag::HostNameNotFound);
inline constexpr FailureReason FailureReason::HostNameHasNoAddress = *of(Tag::HostNameHasNoAddress);
inline constexpr FailureReason FailureReason::NoAddressReachable = *of(Tag::NoAddressReachable);
inline constexpr FailureReason FailureReason::ConnectionRefused = *of(Tag::ConnectionRefused);
inline constexpr FailureReason FailureReason::HostUnreachable = *of(Tag::HostUnreachable);
inline constexpr FailureReason FailureReason::TimedOut = *of(Tag::TimedOut);
inline constexpr FailureReason FailureReason::ConnectionReset = *of(Tag::ConnectionReset);
inline constexpr FailureReason FailureReason::ConnectionClosed = *of(Tag::ConnectionClosed);
inline constexpr FailureReason FailureReason::TlsFailed = *of(Tag::TlsFailed);
inline constexpr FailureReason FailureReason::WrongCredentials = *of(Tag::WrongCredentials);
inline constexpr FailureReason FailureReason::WrongPassword = *of(Tag::WrongPassword);
inline constexpr FailureReason FailureReason::AccountNotAdmitted = *of(Tag::AccountNotAdmitted);
inline constexpr FailureReason FailureReason::PasswordExpired = *of(Tag::PasswordExpired);
inline constexpr FailureReason FailureReason::AccountDisabled = *of(Tag::AccountDisabled);
inline constexpr FailureReason FailureReason::AccountLockedOut = *of(Tag::AccountLockedOut);
inline constexpr FailureReason FailureReason::RemoteSignInNotAllowed = *of(Tag::RemoteSignInNotAllowed);
// SignInRefused, the tag before this one, has no constant because it needs a status.
inline constexpr FailureReason FailureReason::SignInIncomplete = *of(Tag::SignInIncomplete);
inline constexpr FailureReason FailureReason::AccountRequired = *of(Tag::AccountRequired);
inline constexpr FailureReason FailureReason::PasswordRequired = *of(Tag::PasswordRequired);
inline constexpr FailureReason FailureReason::NameAndPasswordRequired = *of(Tag::NameAndPasswordRequired);
inline constexpr FailureReason FailureReason::TooManyAttempts = *of(Tag::TooManyAttempts);
inline constexpr FailureReason FailureReason::ServerProofFailed = *of(Tag::ServerProofFailed);
inline constexpr FailureReason FailureReason::CredentialsTooLong = *of(Tag::CredentialsTooLong);
inline constexpr FailureReason FailureReason::CertificateRejected = *of(Tag::CertificateRejected);
inline constexpr FailureReason FailureReason::NoSecurityRefused = *of(Tag::NoSecurityRefused);
inline constexpr FailureReason FailureReason::JoinModeMismatch = *of(Tag::JoinModeMismatch);
inline constexpr FailureReason FailureReason::SecurityTypeUnsupported = *of(Tag::SecurityTypeUnsupported);
inline constexpr FailureReason FailureReason::NoAllowedSecurityType = *of(Tag::NoAllowedSecurityType);
inline constexpr FailureReason FailureReason::SecurityNotAgreed = *of(Tag::SecurityNotAgreed);
inline constexpr FailureReason FailureReason::ServerGaveReason = *of(Tag::ServerGaveReason);
inline constexpr FailureReason FailureReason::MediaNotOffered = *of(Tag::MediaNotOffered);
inline constexpr FailureReason FailureReason::MediaBusy = *of(Tag::MediaBusy);
inline constexpr FailureReason FailureReason::MediaRefused = *of(Tag::MediaRefused);
inline constexpr FailureReason FailureReason::MediaRequestTimedOut = *of(Tag::MediaRequestTimedOut);
inline constexpr FailureReason FailureReason::MediaDisplayTimedOut = *of(Tag::MediaDisplayTimedOut);
inline constexpr FailureReason FailureReason::MediaRestartTimedOut = *of(Tag::MediaRestartTimedOut);
inline constexpr FailureReason FailureReason::MediaAnswerUnreadable = *of(Tag::MediaAnswerUnreadable);
inline constexpr FailureReason FailureReason::VideoEncoderNotStarted = *of(Tag::VideoEncoderNotStarted);
inline constexpr FailureReason FailureReason::MediaStreamEnded = *of(Tag::MediaStreamEnded);
// MediaNotRecovered is left out just before this one, since it needs a restart count.
inline constexpr FailureReason FailureReason::MediaPortsUnavailable = *of(Tag::MediaPortsUnavailable);
inline constexpr FailureReason FailureReason::MediaPortsLost = *of(Tag::MediaPortsLost);
inline constexpr FailureReason FailureReason::MediaRequestNotPrepared = *of(Tag::MediaRequestNotPrepared);
inline constexpr FailureReason FailureReason::VideoDecoderFailed = *of(Tag::VideoDecoderFailed);
inline constexpr FailureReason FailureReason::NoVideoDecoder = *of(Tag::NoVideoDecoder);
// The last constant: HostEnded, the one remaining tag, exists only through its builder.
inline constexpr FailureReason FailureReason::HostAddressUnknown = *of(Tag::HostAddressUnknown);

// Debug text of a tag: the enumerator name.
std::string_view name(FailureReason::Tag tag);

// The error record of both engines. Fields in this order: message, reason, show_message, kind.
struct SessionError {
  // Free text that is part of the record's identity: operator== below compares it as well.
  std::string message;
  // Empty when no precise cause is known; check it before reading a tag.
  std::optional<FailureReason> reason;
  // The application shows the message beside the reason's explanation.
  bool show_message = false;
  // Has no default value, but both constructors set it and there is no default constructor, so a
  // record cannot exist without a kind.
  SessionErrorKind kind;

  // Leaves the reason empty and show_message false.
  SessionError(SessionErrorKind error_kind, std::string error_message)
      : message(std::move(error_message)), kind(error_kind) {}
  // A plain FailureReason converts to the optional, so a constant such as
  // FailureReason::ConnectionRefused can be passed directly. The show flag can only be given
  // together with a reason argument, which may be std::nullopt.
  SessionError(SessionErrorKind error_kind, std::string error_message,
               std::optional<FailureReason> error_reason, bool show = false)
      : message(std::move(error_message)), reason(error_reason), show_message(show), kind(error_kind) {}

  // InputBackpressure, "the server stopped reading; input has nowhere to go".
  static SessionError server_stopped_reading();
  // Cancelled, "session cancelled": what every task that ends on the session's cancellation returns.
  static SessionError cancelled();
  // Message io_error_text(error), reason classify_io_error(error).
  static SessionError from_io(SessionErrorKind kind, std::error_code error);
  // InputBackpressure for Full, Protocol otherwise; the buffer error's text as message.
  static SessionError from_buffer(buffer::BufferError error);
  // Renderer, with the framebuffer error's text as message.
  static SessionError from_framebuffer(framebuffer::FramebufferError error);

  // Compares all four fields, so two records with the same kind and reason but different messages
  // are unequal. To test for a cause, compare kind or reason instead of the whole record.
  friend bool operator==(const SessionError&, const SessionError&) = default;
};

// "<kind text>: <message>".
std::string to_string(const SessionError& error);

// The user text of an I/O error: fixed sentences for the transport kinds, otherwise the
// error's own text cut before " (os error ".
std::string io_error_text(const std::error_code& error);
// The result has the type of SessionError::reason, so an empty one can be stored there as it is.
std::optional<FailureReason> classify_io_error(const std::error_code& error);

}  // namespace session_core::error

// Deriving from the string_view formatter brings its parsing of format specs along, so width and
// alignment, as in {:>24}, apply to the display text.
template <>
struct fmt::formatter<session_core::error::SessionErrorKind> : fmt::formatter<std::string_view> {
  template <class FormatContext>
  auto format(session_core::error::SessionErrorKind kind, FormatContext& ctx) const {
    return fmt::formatter<std::string_view>::format(session_core::error::to_string(kind), ctx);
  }
};

// Prints the record as one string, so a width in the format spec covers the kind and the message
// together.
template <>
struct fmt::formatter<session_core::error::SessionError> : fmt::formatter<std::string_view> {
  template <class FormatContext>
  auto format(const session_core::error::SessionError& error, FormatContext& ctx) const {
    // to_string returns a temporary std::string here. It lives until the end of the full
    // expression, so the view made from it stays valid while format writes it out.
    return fmt::formatter<std::string_view>::format(session_core::error::to_string(error), ctx);
  }
};

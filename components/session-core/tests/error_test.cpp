/*
 * Checks how failures from the buffer, the framebuffer and I/O calls become session errors with a
 * kind, a message and an optional reason. For I/O codes, one table row drives the text, the
 * classification and the finished error, which keeps the three in agreement. The remaining cases
 * fix the display texts, the equality of reasons that carry a payload, and the numbers and names
 * of the enums.
 */
#include "session_core/buffer.hpp"
#include "session_core/error.hpp"
#include "session_core/types.hpp"

#include "framebuffer/framebuffer.hpp"

#include <asio/error.hpp>
#include <gtest/gtest.h>

#include <cerrno>
#include <string>

namespace error_test {

using session_core::error::FailureReason;
using session_core::error::HostEndCause;
using session_core::error::SessionError;
using session_core::error::SessionErrorKind;

TEST(SessionErrorKind, DisplaysItsFixedText) {
  const std::pair<SessionErrorKind, const char*> cases[] = {
      {SessionErrorKind::RuntimeUnavailable, "async runtime unavailable"},
      {SessionErrorKind::Connect, "connection failed"},
      {SessionErrorKind::Protocol, "protocol error"},
      {SessionErrorKind::UnsupportedSecurity, "unsupported security"},
      {SessionErrorKind::AuthenticationRejected, "authentication rejected"},
      {SessionErrorKind::Decode, "framebuffer decode failed"},
      {SessionErrorKind::Media, "High Performance failed"},
      {SessionErrorKind::InputBackpressure, "input backpressure"},
      {SessionErrorKind::Renderer, "renderer error"},
      {SessionErrorKind::Cancelled, "cancelled"},
      {SessionErrorKind::EndedByHost, "session ended by the host"},
  };
  for (const auto& [kind, text] : cases) {
    // The direct conversion and the formatter are separate ways to the text, and both must give
    // the same result.
    EXPECT_EQ(session_core::error::to_string(kind), text);
    EXPECT_EQ(fmt::format("{}", kind), text);
  }
}

TEST(SessionError, DisplaysKindThenMessage) {
  EXPECT_EQ(fmt::format("{}", SessionError(SessionErrorKind::Connect, "the host name could not be resolved")),
            "connection failed: the host name could not be resolved");
  // The separator is written even for an empty message, so this text ends in a colon and a space.
  EXPECT_EQ(fmt::format("{}", SessionError(SessionErrorKind::EndedByHost, "")), "session ended by the host: ");
}

TEST(SessionError, FixedConstructorsCarryNoReason) {
  // Both constructors take no arguments, so their kind and message are fixed. The reason is left
  // empty because neither case comes from a classified I/O error.
  const auto stopped = SessionError::server_stopped_reading();
  EXPECT_EQ(stopped.kind, SessionErrorKind::InputBackpressure);
  EXPECT_EQ(stopped.message, "the server stopped reading; input has nowhere to go");
  EXPECT_FALSE(stopped.reason);
  const auto cancelled = SessionError::cancelled();
  EXPECT_EQ(cancelled.kind, SessionErrorKind::Cancelled);
  EXPECT_EQ(cancelled.message, "session cancelled");
  EXPECT_FALSE(cancelled.reason);
  EXPECT_FALSE(cancelled.show_message);
}

TEST(SessionError, FromBufferPicksKindByError) {
  using session_core::buffer::BufferError;
  // A full buffer becomes input backpressure, while the two count errors become protocol errors.
  // The message has to equal the text that the buffer error itself formats to, which the loop
  // checks against the same column.
  const std::tuple<BufferError, SessionErrorKind, const char*> cases[] = {
      {BufferError::Full, SessionErrorKind::InputBackpressure, "fixed I/O buffer is full"},
      {BufferError::CommitTooLarge, SessionErrorKind::Protocol,
       "attempted to commit more bytes than writable capacity"},
      {BufferError::ConsumeTooLarge, SessionErrorKind::Protocol, "attempted to consume more bytes than are readable"},
  };
  for (const auto& [error, kind, text] : cases) {
    const auto converted = SessionError::from_buffer(error);
    EXPECT_EQ(converted.kind, kind);
    EXPECT_EQ(converted.message, text);
    EXPECT_EQ(fmt::format("{}", error), text);
    EXPECT_FALSE(converted.reason);
  }
}

TEST(SessionError, FromFramebufferIsARendererError) {
  using framebuffer::FramebufferError;
  // All four errors share one kind, so the message is what tells them apart.
  for (auto error : {FramebufferError::DimensionsOverflow, FramebufferError::RectOutside,
                     FramebufferError::StrideTooSmall, FramebufferError::SourceTooShort}) {
    const auto converted = SessionError::from_framebuffer(error);
    EXPECT_EQ(converted.kind, SessionErrorKind::Renderer);
    EXPECT_EQ(converted.message, framebuffer::to_string(error));
    EXPECT_FALSE(converted.reason);
  }
  // The loop compares two results of the same text function and would still pass if a text
  // changed. This literal pins one of them.
  EXPECT_EQ(SessionError::from_framebuffer(FramebufferError::RectOutside).message,
            "rectangle is outside the framebuffer");
}

// A category whose messages look like an operating-system sentence with its number.
class OsSentenceCategory : public std::error_category {
 public:
  const char* name() const noexcept override { return "test.os"; }
  // Value 1 ends in a bracketed number that the conversion has to strip; other values give a
  // sentence that must pass through unchanged.
  std::string message(int value) const override {
    return value == 1 ? "Permission denied (os error 13)" : "something odd happened";
  }
};

const OsSentenceCategory& os_sentence_category() {
  // An error code keeps a pointer to its category, and categories are compared by address. The
  // single static instance gives each code the same category and outlives the test tables.
  static const OsSentenceCategory category;
  return category;
}

struct IoCase {
  const char* label;
  std::error_code error;
  // Owns its characters, because one row takes its expected text from the system category at run
  // time.
  std::string text;
  // Empty where the code must stay unclassified and is described by its text alone.
  std::optional<FailureReason> reason;
};

TEST(IoError, TextAndReasonFollowTheErrorKind) {
  // The codes come from the generic, system and Asio categories, so matching a single category
  // would miss rows. Aborted connections and broken pipes share the text and reason of a reset.
  // End of stream is an Asio code without an errno number and needs its own match. The last row
  // asks the system for its wording, which differs between platforms, and checks that it is passed
  // on as it is.
  const IoCase cases[] = {
      {"refused", std::make_error_code(std::errc::connection_refused), "the server refused the connection",
       FailureReason::ConnectionRefused},
      {"asio refused", asio::error::connection_refused, "the server refused the connection",
       FailureReason::ConnectionRefused},
      {"reset", std::error_code(ECONNRESET, std::system_category()), "the connection was reset",
       FailureReason::ConnectionReset},
      {"aborted", std::error_code(ECONNABORTED, std::system_category()), "the connection was reset",
       FailureReason::ConnectionReset},
      {"broken pipe", std::make_error_code(std::errc::broken_pipe), "the connection was reset",
       FailureReason::ConnectionReset},
      {"host unreachable", std::error_code(EHOSTUNREACH, std::system_category()), "the host cannot be reached",
       FailureReason::HostUnreachable},
      {"network unreachable", std::error_code(ENETUNREACH, std::system_category()), "the host cannot be reached",
       FailureReason::HostUnreachable},
      {"timed out", std::error_code(ETIMEDOUT, std::system_category()), "the server did not answer in time",
       FailureReason::TimedOut},
      {"asio network unreachable", asio::error::network_unreachable, "the host cannot be reached",
       FailureReason::HostUnreachable},
      {"asio aborted", asio::error::connection_aborted, "the connection was reset", FailureReason::ConnectionReset},
      {"end of stream", asio::error::eof, "the server closed the connection", FailureReason::ConnectionClosed},
      {"os sentence", std::error_code(1, os_sentence_category()), "Permission denied", std::nullopt},
      {"plain text", std::error_code(2, os_sentence_category()), "something odd happened", std::nullopt},
      {"other system error", std::error_code(EACCES, std::system_category()),
       std::error_code(EACCES, std::system_category()).message(), std::nullopt},
  };
  for (const auto& c : cases) {
    // The rows share the same expectation lines, so the label is what identifies the failing row.
    SCOPED_TRACE(c.label);
    EXPECT_EQ(session_core::error::io_error_text(c.error), c.text);
    EXPECT_EQ(session_core::error::classify_io_error(c.error), c.reason);
    // The kind is the caller's choice and must survive whatever the code says; the code supplies
    // just the message and the reason.
    const auto error = SessionError::from_io(SessionErrorKind::Connect, c.error);
    EXPECT_EQ(error.kind, SessionErrorKind::Connect);
    EXPECT_EQ(error.message, c.text);
    EXPECT_EQ(error.reason, c.reason);
    EXPECT_FALSE(error.show_message);
  }
}

TEST(FailureReason, EqualityComparesPayloadOnlyWhereThereIsOne) {
  EXPECT_EQ(FailureReason::ConnectionRefused, FailureReason::ConnectionRefused);
  EXPECT_NE(FailureReason::ConnectionRefused, FailureReason::ConnectionReset);
  // Both parts of the payload count: first the cause is equal and the numbers 5 and 6 differ, then
  // the number is equal and the causes differ.
  EXPECT_NE(FailureReason::HostEnded(HostEndCause::LicensingFailed, 5),
            FailureReason::HostEnded(HostEndCause::LicensingFailed, 6));
  EXPECT_NE(FailureReason::HostEnded(HostEndCause::LicensingFailed, 5),
            FailureReason::HostEnded(HostEndCause::BrokerEnded, 5));
  EXPECT_EQ(FailureReason::HostEnded(HostEndCause::LicensingFailed, 5),
            FailureReason::HostEnded(HostEndCause::LicensingFailed, 5));
  EXPECT_NE(FailureReason::SignInRefused(1), FailureReason::SignInRefused(2));
  // An equal number under different tags must not make two reasons equal, so the tag has to be
  // compared along with the payload.
  EXPECT_NE(FailureReason::MediaNotRecovered(3), FailureReason::SignInRefused(3));
  EXPECT_EQ(FailureReason::MediaNotRecovered(3).value(), 3u);
  // HostEnded needs a cause and a number that a bare tag cannot supply, so the conversion gives an
  // empty result. MediaBusy has no payload and converts.
  EXPECT_FALSE(FailureReason::of(FailureReason::Tag::HostEnded));
  EXPECT_EQ(FailureReason::of(FailureReason::Tag::MediaBusy), FailureReason::MediaBusy);
}

TEST(FailureReason, TagsKeepTheirNumbersAndNames) {
  // The samples run from 0 to 47. If tags are numbered in sequence, one inserted or removed in
  // between shifts those after it and fails here; new tags therefore belong after the existing
  // ones.
  EXPECT_EQ(static_cast<int>(FailureReason::HostNameNotFound.tag()), 0);
  EXPECT_EQ(static_cast<int>(FailureReason::ConnectionClosed.tag()), 7);
  EXPECT_EQ(static_cast<int>(FailureReason::ServerGaveReason.tag()), 30);
  EXPECT_EQ(static_cast<int>(FailureReason::HostAddressUnknown.tag()), 46);
  EXPECT_EQ(static_cast<int>(FailureReason::HostEnded(HostEndCause::HostEndedOther, 0).tag()), 47);
  EXPECT_EQ(session_core::error::name(FailureReason::Tag::MediaNotRecovered), "MediaNotRecovered");
  EXPECT_EQ(session_core::error::name(FailureReason::Tag::HostEnded), "HostEnded");
  EXPECT_EQ(session_core::error::name(HostEndCause::HostEndedOther), "HostEndedOther");
  EXPECT_EQ(session_core::error::name(SessionErrorKind::EndedByHost), "EndedByHost");
  EXPECT_EQ(session_core::name(session_core::SessionPhase::Failed), "Failed");
  EXPECT_EQ(session_core::name(session_core::SessionPhase::InitializingFramebuffer), "InitializingFramebuffer");
  EXPECT_EQ(session_core::name(session_core::SecurityKind::RdpPlain), "RdpPlain");
  EXPECT_EQ(session_core::name(session_core::CredentialKind::NoSecurity), "NoSecurity");
}

}  // namespace error_test

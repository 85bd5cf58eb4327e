// The handshake of a spawned session against scripted servers: what it sends, how far it gets,
// how it fails, and that cancelling it at any wait ends the session Closed without an error.
#include "scripted_server.hpp"
#include "session_harness.hpp"
#include "test_crypto.hpp"

#include "logging/log.hpp"

#include <gtest/gtest.h>

#include <mutex>
#include <thread>

namespace handshake_test {

using namespace vnc_test;
using namespace std::chrono_literals;
using session_core::CredentialKind;
using session_core::SecurityKind;
using session_core::error::FailureReason;
using session_core::error::SessionErrorKind;
using vnc_engine::AppleSessionMode;
using vnc_engine::session::Command;
using vnc_engine::session::SessionConfig;
using vnc_engine::session::SignInAnswer;
namespace command = vnc_engine::session::command;

const Bytes kChallenge = {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15};

// A 64-byte odd modulus, generator 2 and public value 5: enough to pass the client's checks.
Bytes dh_parameters() {
  Bytes p(64, 0xFF);
  Bytes y(64, 0);
  y.back() = 5;
  return cat({u16(2), u16(64), p, y});
}

// SetPixelFormat (32 bpp, depth 24, little-endian, true colour, 255/255/255, 16/8/0), SetEncodings
// and a full update request, as a non-Apple session sends them.
Bytes first_messages(std::uint16_t width, std::uint16_t height, const std::vector<std::int32_t>& encodings) {
  Bytes out = {0, 0, 0, 0, 32, 24, 0, 1, 0, 255, 0, 255, 0, 255, 16, 8, 0, 0, 0, 0};
  out = cat({out, {2, 0}, u16(static_cast<std::uint16_t>(encodings.size()))});
  for (std::int32_t e : encodings) out = cat({out, u32(static_cast<std::uint32_t>(e))});
  return cat({out, {3, 0}, u16(0), u16(0), u16(width), u16(height)});
}

const std::vector<std::int32_t> kDefaultEncodings = {1011, 7,    16,   6,    1002, 1001, 1000,
                                                     5,    1,    0,    1104, -239, 1100, -232,
                                                     1102, 1103, 1105, 1101, -223, -224,
                                                     static_cast<std::int32_t>(0xC0A1E5CE)};

TEST(Handshake, ClassicVncSessionSignsInAndPublishesTheServerInit) {
  ScriptedServer server({send(banner(3, 8)), expect(banner(3, 8)), send({1, 2}), expect({2}), send(kChallenge),
                         expect(expected_vnc_response(kChallenge, "secret12")), send(u32(0)), expect({1}),
                         send(server_init(1024, 768, text("root@vm"))), expect(first_messages(1024, 768, kDefaultEncodings))});
  SessionHarness harness;
  auto config = config_for(server.endpoint());
  config.vnc_password.emplace("secret12");
  auto& handle = harness.start(std::move(config));

  const auto connected = harness.wait_phase(SessionPhase::Connected);
  ASSERT_TRUE(connected) << server.failure();
  EXPECT_EQ(server.failure(), "");
  EXPECT_EQ(connected->server_name, "root@vm");
  EXPECT_EQ(connected->width, 1024u);
  EXPECT_EQ(connected->height, 768u);
  EXPECT_EQ(connected->security, SecurityKind::ClassicVncAuthentication);
  EXPECT_FALSE(connected->apple);
  EXPECT_FALSE(connected->encrypted_input);
  EXPECT_FALSE(connected->drag_supported || connected->transfers_supported || connected->pasteboard_supported);
  EXPECT_TRUE(connected->connected_at);
  {
    std::shared_lock lock(handle.framebuffer->lock);
    EXPECT_EQ(handle.framebuffer->framebuffer.width(), 1024u);
    EXPECT_EQ(handle.framebuffer->framebuffer.height(), 768u);
  }
  const auto update = handle.mailbox->take();
  ASSERT_TRUE(update);
  EXPECT_EQ(update->resized, (framebuffer::Size{1024, 768}));

  harness.send(command::Disconnect{});
  const auto end = harness.wait_end();
  ASSERT_TRUE(end);
  EXPECT_EQ(end->phase, SessionPhase::Closed);
  EXPECT_FALSE(end->last_error);
  EXPECT_TRUE(server.wait_client_closed());
}

TEST(Handshake, AnswersEachServerVersionWithItsOwn) {
  const struct {
    std::uint16_t server_minor;
    std::uint16_t reply_minor;
  } cases[] = {{5, 3}, {7, 7}, {10, 8}, {889, 889}};
  for (const auto& c : cases) {
    ScriptedServer server({send(banner(3, c.server_minor)), expect(banner(3, c.reply_minor)), stall()});
    SessionHarness harness;
    harness.start(config_for(server.endpoint()));
    EXPECT_TRUE(server.wait_stalled()) << c.server_minor;
    EXPECT_EQ(server.failure(), "") << c.server_minor;
  }
}

TEST(Handshake, NoSecurityReadsASecurityResultOnlyWith38) {
  for (const std::uint16_t minor : {7, 8}) {
    std::vector<Step> script = {send(banner(3, minor)), expect(banner(3, minor)), send({2, 1, 2}), expect({1})};
    if (minor == 8) script.push_back(send(u32(0)));
    script.push_back(expect({0}));
    script.push_back(send(server_init(640, 480, text("desk"))));
    SessionHarness harness;
    ScriptedServer server(std::move(script));
    auto config = config_for(server.endpoint());
    config.allow_no_security = true;
    config.shared = false;
    harness.start(std::move(config));
    const auto connected = harness.wait_phase(SessionPhase::Connected);
    ASSERT_TRUE(connected) << minor << " " << server.failure();
    EXPECT_EQ(connected->security, SecurityKind::None);
    EXPECT_EQ(connected->server_name, "desk");
  }
}

struct FailureCase {
  const char* name;
  std::vector<Step> script;
  std::function<void(SessionConfig&)> configure;
  SessionErrorKind kind;
  std::string message;
  std::optional<FailureReason> reason;
  bool show_message;
};

void PrintTo(const FailureCase& c, std::ostream* os) { *os << c.name; }

class HandshakeFailure : public testing::TestWithParam<FailureCase> {};

TEST_P(HandshakeFailure, EndsTheSessionFailedWithTheError) {
  const auto& c = GetParam();
  ScriptedServer server(c.script);
  SessionHarness harness;
  auto config = config_for(server.endpoint());
  if (c.configure) c.configure(config);
  harness.start(std::move(config));
  const auto end = harness.wait_end();
  ASSERT_TRUE(end);
  ASSERT_EQ(end->phase, SessionPhase::Failed);
  ASSERT_TRUE(end->last_error);
  EXPECT_EQ(end->last_error->kind, c.kind);
  EXPECT_EQ(end->last_error->message, c.message);
  EXPECT_EQ(end->last_error->reason, c.reason);
  EXPECT_EQ(end->last_error->show_message, c.show_message);
  EXPECT_EQ(server.failure(), "");
}

const auto with_password = [](SessionConfig& c) { c.vnc_password.emplace("pw"); };

Bytes first(Bytes bytes, std::size_t count) {
  bytes.resize(count);
  return bytes;
}

INSTANTIATE_TEST_SUITE_P(
    Cases, HandshakeFailure,
    testing::Values(
        FailureCase{"Version32", {send(banner(3, 2)), stall()}, {}, SessionErrorKind::Decode,
                    "unsupported RFB version 3.002", std::nullopt, false},
        FailureCase{"Version40", {send(banner(4, 0)), stall()}, {}, SessionErrorKind::Decode,
                    "unsupported RFB version 4.000", std::nullopt, false},
        FailureCase{"GarbledBanner", {send(text("HTTP/1.1 200")), stall()}, {}, SessionErrorKind::Decode,
                    "invalid RFB version banner", std::nullopt, false},
        FailureCase{"NoTypesWithReason",
                    {send(banner(3, 8)), expect(banner(3, 8)), send({0}), send(reason("go away")), stall()},
                    {}, SessionErrorKind::UnsupportedSecurity, "go away", FailureReason::ServerGaveReason, true},
        FailureCase{"Type0In33",
                    {send(banner(3, 3)), expect(banner(3, 3)), send(u32(0)), send(reason("busy")), stall()},
                    {}, SessionErrorKind::UnsupportedSecurity, "busy", FailureReason::ServerGaveReason, true},
        FailureCase{"UnknownTypes",
                    {send(banner(3, 8)), expect(banner(3, 8)), send({3, 5, 16, 18}), stall()}, with_password,
                    SessionErrorKind::UnsupportedSecurity,
                    "server and connection profile have no mutually permitted security type",
                    FailureReason::NoAllowedSecurityType, false},
        FailureCase{"ReasonAboveLimit",
                    {send(banner(3, 8)), expect(banner(3, 8)), send({0}), send(u32(65537)), stall()}, {},
                    SessionErrorKind::Protocol, "server reason exceeds configured limit", std::nullopt, false},
        FailureCase{"ReasonNotUtf8",
                    {send(banner(3, 8)), expect(banner(3, 8)), send({0}), send(cat({u32(2), {0xC3, 0x28}})), stall()},
                    {}, SessionErrorKind::Protocol, "server reason is not valid UTF-8", std::nullopt, false},
        FailureCase{"NoSecurityNotPermitted33",
                    {send(banner(3, 3)), expect(banner(3, 3)), send(u32(1)), stall()}, {},
                    SessionErrorKind::UnsupportedSecurity,
                    "server offered unauthenticated access but this profile does not permit it",
                    FailureReason::NoSecurityRefused, false},
        FailureCase{"PasswordMissing33",
                    {send(banner(3, 3)), expect(banner(3, 3)), send(u32(2)), stall()}, {},
                    SessionErrorKind::AuthenticationRejected, "server requires a classic VNC password",
                    FailureReason::PasswordRequired, false},
        FailureCase{"WrongPasswordWithReason",
                    {send(banner(3, 8)), expect(banner(3, 8)), send({1, 2}), expect({2}), send(kChallenge), skip(16),
                     send(u32(1)), send(reason("Authentication failed")), stall()},
                    with_password, SessionErrorKind::AuthenticationRejected, "Authentication failed",
                    FailureReason::WrongPassword, true},
        FailureCase{"TooManyAttempts37",
                    {send(banner(3, 7)), expect(banner(3, 7)), send({1, 2}), expect({2}), send(kChallenge), skip(16),
                     send(u32(2)), stall()},
                    with_password, SessionErrorKind::AuthenticationRejected, "too many authentication attempts",
                    FailureReason::TooManyAttempts, false},
        FailureCase{"WidthZero",
                    {send(banner(3, 3)), expect(banner(3, 3)), send(u32(1)), expect({1}),
                     send(server_init(0, 480, text("x"))), stall()},
                    [](SessionConfig& c) { c.allow_no_security = true; }, SessionErrorKind::Decode,
                    "server declared an empty 0x480 framebuffer", std::nullopt, false},
        FailureCase{"PasswordNeeded", {send(banner(3, 8)), expect(banner(3, 8)), send({1, 2}), stall()}, {},
                    SessionErrorKind::AuthenticationRejected, "server requires a classic VNC password",
                    FailureReason::PasswordRequired, false},
        FailureCase{"ReasonWithTrailingNuls",
                    {send(banner(3, 8)), expect(banner(3, 8)), send({1, 2}), expect({2}), send(kChallenge), skip(16),
                     send(u32(1)), send(reason(std::string_view("Authentication failure\0\0", 24))), stall()},
                    with_password, SessionErrorKind::AuthenticationRejected, "Authentication failure",
                    FailureReason::WrongPassword, true},
        FailureCase{"NameNotUtf8",
                    {send(banner(3, 3)), expect(banner(3, 3)), send(u32(1)), expect({1}),
                     send(server_init(8, 8, {0xFF, 0xFE})), stall()},
                    [](SessionConfig& c) { c.allow_no_security = true; }, SessionErrorKind::Protocol,
                    "server name is not valid UTF-8", std::nullopt, false},
        FailureCase{"ServerClosesEarly", {send(banner(3, 8)), expect(banner(3, 8)), custom([](auto& s) {
                                  s.close();
                                  return std::string();
                                })},
                    {}, SessionErrorKind::Connect, "the server closed the connection",
                    FailureReason::ConnectionClosed, false}),
    [](const testing::TestParamInfo<FailureCase>& info) { return std::string(info.param.name); });

// A host that stops answering mid-handshake ends the attempt once it has been silent for the
// configured time, wherever the handshake waits for it.
TEST(Handshake, ASilentHostEndsTheAttemptWithItsError) {
  const struct {
    const char* name;
    std::vector<Step> script;
  } cases[] = {
      {"AfterTheVersions", {send(banner(3, 8)), expect(banner(3, 8)), stall()}},
      {"AtTheChallenge", {send(banner(3, 8)), expect(banner(3, 8)), send({1, 2}), expect({2}), stall()}},
      {"AtTheSecurityResult",
       {send(banner(3, 8)), expect(banner(3, 8)), send({1, 2}), expect({2}), send(kChallenge), skip(16), stall()}},
      {"AtTheServerInit",
       {send(banner(3, 8)), expect(banner(3, 8)), send({1, 2}), expect({2}), send(kChallenge), skip(16), send(u32(0)),
        expect({1}), send(first(server_init(8, 8, text("name")), 26)), stall()}},
  };
  for (const auto& c : cases) {
    ScriptedServer server(c.script);
    SessionHarness harness;
    auto config = config_for(server.endpoint());
    with_password(config);
    config.handshake_silence = 200ms;
    harness.start(std::move(config));
    const auto end = harness.wait_end(5s);
    ASSERT_TRUE(end) << c.name;
    EXPECT_EQ(end->phase, SessionPhase::Failed) << c.name;
    ASSERT_TRUE(end->last_error) << c.name;
    EXPECT_EQ(end->last_error->kind, SessionErrorKind::Connect) << c.name;
    EXPECT_EQ(end->last_error->message, "the server stopped answering during the handshake (nothing for 0.2 s)")
        << c.name;
    EXPECT_EQ(end->last_error->reason, FailureReason::TimedOut) << c.name;
    EXPECT_TRUE(server.wait_stalled()) << c.name;
    EXPECT_EQ(server.failure(), "") << c.name;
  }
}

// Sends `bytes` one at a time, `gap` apart: each byte in time for the per-read silence.
Step drip(Bytes bytes, std::chrono::milliseconds gap) {
  return custom([bytes = std::move(bytes), gap](asio::ip::tcp::socket& socket) {
    for (std::uint8_t byte : bytes) {
      std::this_thread::sleep_for(gap);
      std::error_code error;
      asio::write(socket, asio::buffer(&byte, 1), error);
      if (error) return std::string();  // the client gave up, as it should
    }
    return std::string();
  });
}

// Closes the connection after `delay`, as a host that gives up on a waiting client does.
Step close_after(std::chrono::milliseconds delay) {
  return custom([delay](asio::ip::tcp::socket& socket) {
    std::this_thread::sleep_for(delay);
    std::error_code ignored;
    socket.shutdown(asio::ip::tcp::socket::shutdown_both, ignored);
    socket.close(ignored);
    return std::string();
  });
}

// A host that drips the handshake, each byte well within the per-read silence, still ends the
// attempt once the whole handshake has taken the configured limit, with the silent host's kind
// and reason; wherever the drip happens.
TEST(Handshake, ADripEndsTheAttemptAtTheWholeHandshakesLimit) {
  const struct {
    const char* name;
    std::vector<Step> script;
  } cases[] = {
      {"TheVersion", {drip(banner(3, 8), 100ms), stall()}},
      {"TheServerInit",
       {send(banner(3, 8)), expect(banner(3, 8)), send({1, 2}), expect({2}), send(kChallenge), skip(16), send(u32(0)),
        expect({1}), drip(server_init(8, 8, text("a dripping host")), 100ms), stall()}},
  };
  for (const auto& c : cases) {
    ScriptedServer server(c.script);
    SessionHarness harness;
    auto config = config_for(server.endpoint());
    with_password(config);
    config.handshake_silence = 5s;
    config.handshake_limit = 600ms;
    const auto started = std::chrono::steady_clock::now();
    harness.start(std::move(config));
    const auto end = harness.wait_end(10s);
    ASSERT_TRUE(end) << c.name;
    EXPECT_LT(std::chrono::steady_clock::now() - started, 2400ms) << c.name << ": the drip outlasted the limit";
    EXPECT_EQ(end->phase, SessionPhase::Failed) << c.name;
    ASSERT_TRUE(end->last_error) << c.name;
    EXPECT_EQ(end->last_error->kind, SessionErrorKind::Connect) << c.name;
    EXPECT_EQ(end->last_error->message, "the server did not complete the handshake within 0.6 s") << c.name;
    EXPECT_EQ(end->last_error->reason, FailureReason::TimedOut) << c.name;
  }
}

// The time the sign-in card waits for the person is not the host's: an answer that comes after
// the limit still completes the handshake.
TEST(Handshake, TheCardsWaitDoesNotCountAgainstTheLimit) {
  ScriptedServer server({send(banner(3, 8)), expect(banner(3, 8)), send({1, 2}), expect({2}), send(kChallenge),
                         expect(expected_vnc_response(kChallenge, "typed late")), send(u32(0)), expect({1}),
                         send(server_init(8, 8, text("patient"))), stall()});
  SessionHarness harness;
  auto config = config_for(server.endpoint());
  config.allow_sign_in_prompt = true;
  config.handshake_limit = 400ms;
  harness.start(std::move(config));
  ASSERT_TRUE(harness.wait_phase(SessionPhase::AwaitingCredentials));
  std::this_thread::sleep_for(800ms);
  harness.send(SignInAnswer::vnc_password("typed late"));
  const auto connected = harness.wait_until([](const Snapshot& s) {
    return s.phase == SessionPhase::Connected || s.phase == SessionPhase::Failed || s.phase == SessionPhase::Closed;
  });
  ASSERT_TRUE(connected);
  EXPECT_EQ(connected->phase, SessionPhase::Connected)
      << (connected->last_error ? connected->last_error->message : std::string("no error"));
  EXPECT_EQ(server.failure(), "");
}

// A host that closes the connection while a sign-in card waits ends the attempt with that error
// at once; the card does not wait for an answer that could only fail.
TEST(Handshake, AHostClosingDuringTheCardEndsTheAttempt) {
  const struct {
    const char* name;
    std::vector<Step> script;
  } cases[] = {
      {"ThePasswordCard", {send(banner(3, 8)), expect(banner(3, 8)), send({1, 2}), expect({2}), send(kChallenge),
                           close_after(300ms)}},
      {"TheChoiceCard", {send(banner(3, 8)), expect(banner(3, 8)), send({3, 2, 30, 32}), close_after(300ms)}},
  };
  for (const auto& c : cases) {
    ScriptedServer server(c.script);
    SessionHarness harness;
    auto config = config_for(server.endpoint());
    config.allow_sign_in_prompt = true;
    harness.start(std::move(config));
    ASSERT_TRUE(harness.wait_until([](const Snapshot& s) { return s.sign_in_prompt.has_value(); })) << c.name;
    ASSERT_TRUE(server.wait_stalled()) << c.name;
    const auto closed = std::chrono::steady_clock::now();
    const auto end = harness.wait_end(10s);
    ASSERT_TRUE(end) << c.name;
    EXPECT_LT(std::chrono::steady_clock::now() - closed, 2s) << c.name;
    EXPECT_EQ(end->phase, SessionPhase::Failed) << c.name;
    EXPECT_FALSE(end->sign_in_prompt) << c.name;
    ASSERT_TRUE(end->last_error) << c.name;
    EXPECT_EQ(end->last_error->kind, SessionErrorKind::Connect) << c.name;
    EXPECT_EQ(end->last_error->reason, FailureReason::ConnectionClosed) << c.name;
  }
}

// The warnings of the negotiation, as a sink sees them.
struct WarningSink : logging::Sink {
  void write(const logging::Record& record) override {
    if (record.level != logging::Level::Warn) return;
    std::lock_guard lock(mutex);
    lines.emplace_back(record.message);
  }
  std::vector<std::string> taken() {
    std::lock_guard lock(mutex);
    return lines;
  }
  std::mutex mutex;
  std::vector<std::string> lines;
};

TEST(Handshake, ARefusalIsLoggedOnceWithTheHostsWords) {
  ScriptedServer server({send(banner(3, 8)), expect(banner(3, 8)), send({1, 2}), expect({2}), send(kChallenge),
                         skip(16), send(u32(1)), send(reason(std::string_view("Authentication failure\0", 23))),
                         stall()});
  auto sink = std::make_shared<WarningSink>();
  logging::add_sink(sink);
  {
    SessionHarness harness;
    auto config = config_for(server.endpoint());
    with_password(config);
    harness.start(std::move(config));
    ASSERT_TRUE(harness.wait_end());
  }
  logging::remove_sink(sink);
  const auto lines = sink->taken();
  EXPECT_NE(std::find(lines.begin(), lines.end(), "authentication rejected: Authentication failure"), lines.end())
      << testing::PrintToString(lines);
}

// ---- cancellation ----------------------------------------------------------------------------

struct CancelCase {
  const char* name;
  std::vector<Step> script;
  std::function<void(SessionConfig&)> configure;
  SessionPhase waiting_in;
  std::optional<Command> answer;  // sent once the session is in `waiting_in`
};

void PrintTo(const CancelCase& c, std::ostream* os) { *os << c.name; }

class HandshakeCancellation : public testing::TestWithParam<CancelCase> {};

TEST_P(HandshakeCancellation, LeavesTheSessionClosedWithoutAnError) {
  const auto& c = GetParam();
  ScriptedServer server(c.script);
  SessionHarness harness;
  auto config = config_for(server.endpoint());
  if (c.configure) c.configure(config);
  auto& handle = harness.start(std::move(config));
  if (c.answer) {
    ASSERT_TRUE(harness.wait_phase(c.waiting_in)) << server.failure();
    harness.send(*c.answer);
    ASSERT_TRUE(server.wait_stalled());
  } else {
    ASSERT_TRUE(server.wait_stalled());
    ASSERT_TRUE(harness.wait_phase(c.waiting_in)) << server.failure();
  }
  ASSERT_EQ(server.failure(), "");
  std::this_thread::sleep_for(50ms);  // let the session settle into its wait
  handle.cancel.cancel();
  const auto end = harness.wait_end(5s);
  ASSERT_TRUE(end);
  EXPECT_EQ(end->phase, SessionPhase::Closed);
  EXPECT_FALSE(end->last_error);
  EXPECT_TRUE(server.wait_client_closed(5s));
}

const Bytes kAppleName = cat({apple_prefix(4, {10, 16, 21}), text("Mac")});

std::vector<Step> apple_until_console_record() {
  return {send(banner(3, 889)), expect(banner(3, 889)), send({1, 30}), expect({30}), send(dh_parameters()),
          skip(128 + 64),       send(u32(0)),           expect({0xC1}), send(server_init(1280, 800, kAppleName)),
          send(session_record(1, "alice"))};
}

const auto apple_account = [](SessionConfig& c) {
  c.apple_user = "bob";
  c.apple_password.emplace("pw");
};
const auto prompt_allowed = [](SessionConfig& c) { c.allow_sign_in_prompt = true; };

std::vector<Step> with(std::vector<Step> a, std::initializer_list<Step> b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

const std::vector<Step> kAt38 = {send(banner(3, 8)), expect(banner(3, 8))};
const std::vector<Step> kAtChallenge = with(kAt38, {send({1, 2}), expect({2}), send(kChallenge)});

INSTANTIATE_TEST_SUITE_P(
    EveryWait, HandshakeCancellation,
    testing::Values(
        CancelCase{"Banner", {stall()}, {}, SessionPhase::NegotiatingSecurity, {}},
        CancelCase{"SecurityTypes", with(kAt38, {stall()}), {}, SessionPhase::NegotiatingSecurity, {}},
        CancelCase{"SecurityType33", {send(banner(3, 3)), expect(banner(3, 3)), stall()}, {},
                   SessionPhase::NegotiatingSecurity, {}},
        CancelCase{"OfferedTypes", with(kAt38, {send({2}), stall()}), with_password, SessionPhase::NegotiatingSecurity, {}},
        CancelCase{"Challenge", with(kAt38, {send({1, 2}), expect({2}), stall()}), with_password,
                   SessionPhase::NegotiatingSecurity, {}},
        CancelCase{"SecurityResult", with(kAtChallenge, {skip(16), stall()}), with_password,
                   SessionPhase::NegotiatingSecurity, {}},
        CancelCase{"ReasonText", with(kAtChallenge, {skip(16), send(u32(1)), send(u32(10)), stall()}), with_password,
                   SessionPhase::NegotiatingSecurity, {}},
        CancelCase{"ServerInit", with(kAtChallenge, {skip(16), send(u32(0)), expect({1}), stall()}), with_password,
                   SessionPhase::NegotiatingSecurity, {}},
        CancelCase{"DesktopName",
                   with(kAtChallenge, {skip(16), send(u32(0)), expect({1}),
                                       send(first(server_init(8, 8, text("name")), 26)),
                                       stall()}),
                   with_password, SessionPhase::NegotiatingSecurity, {}},
        CancelCase{"PromptForTheMethod", with(kAt38, {send({2, 2, 32}), stall()}), prompt_allowed,
                   SessionPhase::AwaitingCredentials, {}},
        CancelCase{"PromptForThePassword", with(kAtChallenge, {stall()}), prompt_allowed,
                   SessionPhase::AwaitingCredentials, {}},
        CancelCase{"AppleDhParameters",
                   {send(banner(3, 889)), expect(banner(3, 889)), send({1, 30}), expect({30}), stall()},
                   apple_account, SessionPhase::NegotiatingSecurity, {}},
        CancelCase{"ConsoleRecord",
                   {send(banner(3, 889)), expect(banner(3, 889)), send({1, 30}), expect({30}), send(dh_parameters()),
                    skip(128 + 64), send(u32(0)), expect({0xC1}), send(server_init(1280, 800, kAppleName)), stall()},
                   apple_account, SessionPhase::NegotiatingSecurity, {}},
        CancelCase{"ConsoleChoice", with(apple_until_console_record(), {stall()}), apple_account,
                   SessionPhase::SelectingSession, {}},
        CancelCase{"SessionSelectAcknowledgement", with(apple_until_console_record(), {skip(74), stall()}),
                   apple_account, SessionPhase::SelectingSession,
                   Command{command::SessionChoice{AppleSessionMode::ShareConsoleAsking}}}),
    [](const testing::TestParamInfo<CancelCase>& info) { return std::string(info.param.name); });

}  // namespace handshake_test

// A scripted Apple host over loopback: RFB 3.889, the Diffie-Hellman sign-ins (type 30 with an
// account, 31 and 32 asking the person at the host), the extended ServerInit and the
// console-session choice. The host opens the client's credentials with its own OpenSSL code.
#include "apple_host_steps.hpp"
#include "rfb_protocol/client.hpp"
#include "session_harness.hpp"
#include "vnc_engine/session/negotiate.hpp"

#include <gtest/gtest.h>

namespace apple_host_test {

using namespace vnc_test;
using namespace std::chrono_literals;
using session_core::SecurityKind;
using session_core::error::FailureReason;
using session_core::error::SessionErrorKind;
using vnc_engine::AppleSessionMode;
using vnc_engine::session::SessionConfig;
namespace command = vnc_engine::session::command;

Step expect_message_type(std::uint8_t type, std::size_t length) {
  return custom([type, length](asio::ip::tcp::socket& socket) -> std::string {
    Bytes message(length);
    asio::read(socket, asio::buffer(message));
    return message[0] == type ? "" : "message type " + std::to_string(message[0]);
  });
}

Bytes apple_encodings() {
  Bytes out = cat({{2, 0}, u16(15)});
  for (std::int32_t e : {1011, 1002, 6, 16, 1104, -239, 1100, -232, 1102, 1103, 1105, 1101, -223, -224,
                         static_cast<std::int32_t>(0xC0A1E5CE)}) {
    out = cat({out, u32(static_cast<std::uint32_t>(e))});
  }
  return out;
}

const Bytes kPixelFormat = {0, 0, 0, 0, 32, 24, 0, 1, 0, 255, 0, 255, 0, 255, 16, 8, 0, 0, 0, 0};
const Bytes kRekeyAck = {18, 0, 0, 1, 0, 1, 0, 1, 0, 0, 0, 1};

// What a signed-in Apple session sends after ServerInit when the host lists 10, 16 and 21.
std::vector<Step> first_apple_messages(bool view_only, std::uint16_t width, std::uint16_t height) {
  const auto control = rfb_protocol::client::apple_control_mode(true);
  return {expect(kPixelFormat),
          expect(apple_encodings()),
          expect_message_type(33, 66),
          expect(kRekeyAck),
          expect({10, 0, 0, static_cast<std::uint8_t>(view_only ? 0 : 2)}),
          expect(Bytes(control.begin(), control.end())),
          expect(cat({{3, 0}, u16(0), u16(0), u16(width), u16(height)}))};
}

std::vector<Step> joined(std::vector<Step> a, const std::vector<Step>& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

struct SignInCase {
  std::uint8_t type;
  bool view_only;
  SecurityKind kind;
  std::string user;      // what the host must find
  std::string password;
};

class AppleSignIn : public testing::TestWithParam<SignInCase> {};

TEST_P(AppleSignIn, HostOpensTheCredentialsAndTheSessionConnects) {
  const auto& c = GetParam();
  const Bytes name = cat({apple_prefix(3, {10, 14, 16, 21, 31, 32, 34}), text("Mac Studio")});
  ScriptedServer server(joined({send(banner(3, 889)), expect(banner(3, 889)), send({1, c.type}), expect({c.type}),
                                dh_exchange(c.user, c.password), send(u32(0)), expect({0xC1}),
                                send(server_init(1440, 900, name))},
                               first_apple_messages(c.view_only, 1440, 900)));
  SessionHarness harness;
  auto config = config_for(server.endpoint());
  config.apple_user = "bob";
  config.apple_password.emplace("hunter2");
  config.view_only = c.view_only;
  config.file_transfer = true;
  harness.start(std::move(config));

  const auto connected = harness.wait_phase(SessionPhase::Connected, 10s);
  ASSERT_TRUE(connected) << server.failure();
  EXPECT_EQ(server.failure(), "");
  EXPECT_EQ(connected->security, c.kind);
  EXPECT_EQ(connected->server_name, "Mac Studio");
  EXPECT_EQ(connected->width, 1440u);
  EXPECT_EQ(connected->height, 900u);
  ASSERT_TRUE(connected->apple);
  EXPECT_EQ(connected->apple->flags, 3u);
  EXPECT_TRUE(connected->encrypted_input);  // the host lists message 16
  EXPECT_TRUE(connected->pasteboard_supported);
  EXPECT_TRUE(connected->transfers_supported);
  EXPECT_FALSE(connected->drag_supported);  // not asked for in the configuration
}

INSTANTIATE_TEST_SUITE_P(
    Types, AppleSignIn,
    testing::Values(SignInCase{30, false, SecurityKind::AppleDiffieHellman, "bob", "hunter2"},
                    SignInCase{31, true, SecurityKind::AppleAskObserve, "Velmarquin", ""},
                    SignInCase{32, false, SecurityKind::AppleAskControl, "Velmarquin", ""}),
    [](const testing::TestParamInfo<SignInCase>& info) { return "Type" + std::to_string(info.param.type); });

// The Diffie-Hellman exchange that keeps the AES key the host derived, for the steps after it.
Step dh_exchange_keeping_key(std::shared_ptr<std::vector<std::uint8_t>> key) {
  return custom([key](asio::ip::tcp::socket& socket) -> std::string {
    DhHost host;
    asio::write(socket, asio::buffer(host.challenge()));
    Bytes answer(128 + host.key_length());
    asio::read(socket, asio::buffer(answer));
    *key = host.open(answer).aes_key;
    return "";
  });
}

// Reads one client message 16 and compares its decrypted block with `plain`.
Step expect_encrypted_input(std::shared_ptr<std::vector<std::uint8_t>> key, std::uint8_t second_byte, Bytes plain) {
  return custom([key, second_byte, plain](asio::ip::tcp::socket& socket) -> std::string {
    Bytes message(18);
    asio::read(socket, asio::buffer(message));
    if (message[0] != 16 || message[1] != second_byte) {
      return "message " + std::to_string(message[0]) + " " + std::to_string(message[1]);
    }
    const auto opened = ecb(EVP_aes_128_ecb(), *key, std::span(message).subspan(2), false);
    return opened == plain ? "" : "the block does not decrypt to the event under the sign-in key";
  });
}

TEST(AppleHost, InputEventsTravelEncryptedUnderTheSignInKey) {
  auto key = std::make_shared<std::vector<std::uint8_t>>();
  const Bytes name = cat({apple_prefix(3, {10, 16, 21}), text("Mac mini")});
  // Pointer at (100, 200) with no buttons: elapsed time 0 for the first event, then the marker,
  // the mask and the position.
  const Bytes pointer = cat({Bytes(10, 0), {0xFF, 0}, u16(100), u16(200)});
  ScriptedServer server(joined(
      joined({send(banner(3, 889)), expect(banner(3, 889)), send({1, 30}), expect({30}), dh_exchange_keeping_key(key),
              send(u32(0)), expect({0xC1}), send(server_init(1024, 768, name))},
             first_apple_messages(false, 1024, 768)),
      {expect_encrypted_input(key, 0, pointer), stall()}));
  SessionHarness harness;
  auto config = config_for(server.endpoint());
  config.apple_user = "bob";
  config.apple_password.emplace("hunter2");
  auto& handle = harness.start(std::move(config));

  const auto connected = harness.wait_phase(SessionPhase::Connected, 10s);
  ASSERT_TRUE(connected) << server.failure();
  EXPECT_TRUE(connected->encrypted_input);
  const auto deadline = std::chrono::steady_clock::now() + 10s;
  while (!handle.input->move_pointer({100, 200, 0}) && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(5ms);
  }
  EXPECT_TRUE(server.wait_stalled()) << server.failure();
  EXPECT_EQ(server.failure(), "");
}

TEST(AppleHost, RefusedSignInReadsNoReasonString) {
  // Nothing follows the refusal: a client that waited for a reason would never end.
  ScriptedServer server({send(banner(3, 889)), expect(banner(3, 889)), send({1, 30}), expect({30}),
                         dh_exchange("bob", "hunter2"), send(u32(1)), stall()});
  SessionHarness harness;
  auto config = config_for(server.endpoint());
  config.apple_user = "bob";
  config.apple_password.emplace("hunter2");
  harness.start(std::move(config));
  const auto end = harness.wait_end(10s);
  ASSERT_TRUE(end);
  ASSERT_TRUE(end->last_error);
  EXPECT_EQ(end->last_error->kind, SessionErrorKind::AuthenticationRejected);
  EXPECT_EQ(end->last_error->message, "authentication rejected");
  EXPECT_EQ(end->last_error->reason, FailureReason::WrongCredentials);
  EXPECT_FALSE(end->last_error->show_message);
}

// Reads one session-selection request and checks its command byte and user name.
Step expect_selection(std::uint8_t mode) {
  return custom([mode](asio::ip::tcp::socket& socket) -> std::string {
    Bytes request(74);
    asio::read(socket, asio::buffer(request));
    if (request[8] != mode) return "selection command " + std::to_string(request[8]);
    const std::string user(reinterpret_cast<const char*>(&request[10]));
    if (user != vnc_engine::session::negotiate::local_host_name()) return "selection user " + user;
    return "";
  });
}

std::vector<Step> until_console_record(std::uint32_t allowed, std::string_view user) {
  const Bytes name = cat({apple_prefix(4, {}), text("iMac")});
  return {send(banner(3, 889)), expect(banner(3, 889)), send({1, 30}), expect({30}), dh_exchange("bob", "pw"),
          send(u32(0)),         expect({0xC1}),         send(server_init(1920, 1080, name)),
          send(session_record(allowed, user))};
}

SessionConfig apple_config(const std::string& endpoint) {
  auto config = config_for(endpoint);
  config.apple_user = "bob";
  config.apple_password.emplace("pw");
  return config;
}

TEST(AppleConsoleChoice, DisallowedChoiceIsIgnoredAndARefusalShowsTheNewRecord) {
  auto script = until_console_record(6, "alice");
  for (auto step : {expect_selection(1), send(ack(1, session_record(1, "carol"))), expect_selection(0), send(ack(0)),
                    expect(kPixelFormat)}) {
    script.push_back(step);
  }
  ScriptedServer server(std::move(script));
  SessionHarness harness;
  harness.start(apple_config(server.endpoint()));

  const auto first = harness.wait_until([](const Snapshot& s) { return s.session_choice_prompt.has_value(); });
  ASSERT_TRUE(first) << server.failure();
  EXPECT_EQ(first->phase, SessionPhase::SelectingSession);
  EXPECT_EQ(first->session_choice_prompt->console_user, "alice");
  EXPECT_EQ(first->session_choice_prompt->allowed, (std::array<bool, 4>{false, true, true, false}));
  EXPECT_FALSE(first->session_choice_prompt->previously_refused);
  // Bit 0 is clear: asking the console user is not allowed, so that choice is dropped.
  harness.send(command::SessionChoice{AppleSessionMode::ShareConsoleAsking});
  harness.send(command::SetQuality{vnc_engine::Quality::Highest});
  harness.send(command::SessionChoice{AppleSessionMode::ShareConsoleWithoutAsking});

  const auto second = harness.wait_until(
      [](const Snapshot& s) { return s.session_choice_prompt && s.session_choice_prompt->previously_refused; });
  ASSERT_TRUE(second) << server.failure();
  EXPECT_EQ(second->session_choice_prompt->console_user, "carol");
  EXPECT_EQ(second->session_choice_prompt->allowed, (std::array<bool, 4>{true, false, false, true}));
  harness.send(command::SessionChoice{AppleSessionMode::ShareConsoleAsking});

  const auto connected = harness.wait_phase(SessionPhase::Connected, 10s);
  ASSERT_TRUE(connected) << server.failure();
  EXPECT_FALSE(connected->session_choice_prompt);
  EXPECT_EQ(server.failure(), "");
}

TEST(AppleConsoleChoice, EightRefusalsEndTheHandshake) {
  auto script = until_console_record(1, "alice");
  for (int i = 0; i < 8; ++i) {
    script.push_back(expect_selection(0));
    script.push_back(send(ack(2)));
  }
  script.push_back(stall());
  ScriptedServer server(std::move(script));
  SessionHarness harness;
  harness.start(apple_config(server.endpoint()));
  for (int i = 0; i < 8; ++i) harness.send(command::SessionChoice{AppleSessionMode::ShareConsoleAsking});
  const auto end = harness.wait_end(10s);
  ASSERT_TRUE(end) << server.failure();
  ASSERT_TRUE(end->last_error);
  EXPECT_EQ(end->last_error->kind, SessionErrorKind::Protocol);
  EXPECT_EQ(end->last_error->message, "server refused every session selection");
  EXPECT_EQ(server.failure(), "");
}

TEST(AppleConsoleChoice, DisconnectDuringTheChoiceClosesTheSession) {
  ScriptedServer server(joined(until_console_record(3, "alice"), {stall()}));
  SessionHarness harness;
  harness.start(apple_config(server.endpoint()));
  ASSERT_TRUE(harness.wait_phase(SessionPhase::SelectingSession));
  harness.send(command::Disconnect{});
  const auto end = harness.wait_end();
  ASSERT_TRUE(end);
  EXPECT_EQ(end->phase, SessionPhase::Closed);
  EXPECT_FALSE(end->last_error);
}

}  // namespace apple_host_test

namespace apple_host_test {

TEST(PromptedSignIn, AskPermissionAnswerJoinsThroughTheAskMode) {
  const Bytes name = cat({apple_prefix(0, {}), text("Mac")});
  ScriptedServer server({send(banner(3, 889)), expect(banner(3, 889)), send({2, 2, 32}), expect({32}),
                         dh_exchange("Velmarquin", ""), send(u32(0)), expect({0xC1}), send(server_init(800, 600, name)),
                         expect(kPixelFormat)});
  SessionHarness harness;
  auto config = config_for(server.endpoint());
  config.allow_sign_in_prompt = true;
  harness.start(std::move(config));
  const auto prompt = harness.wait_until([](const Snapshot& s) { return s.sign_in_prompt.has_value(); });
  ASSERT_TRUE(prompt) << server.failure();
  EXPECT_EQ(prompt->sign_in_prompt->offered,
            (std::vector<session_core::CredentialKind>{session_core::CredentialKind::VncPassword,
                                                       session_core::CredentialKind::AskPermission}));
  harness.send(vnc_engine::session::SignInAnswer::without_credentials(session_core::CredentialKind::AskPermission));
  const auto connected = harness.wait_phase(SessionPhase::Connected, 10s);
  ASSERT_TRUE(connected) << server.failure();
  EXPECT_EQ(connected->security, SecurityKind::AppleAskControl);
  EXPECT_FALSE(connected->encrypted_input);  // the host does not list message 16
}

TEST(PromptedSignIn, PasswordAnswerSignsInWithClassicVnc) {
  const Bytes challenge(16, 0x5A);
  ScriptedServer server({send(banner(3, 8)), expect(banner(3, 8)), send({1, 2}), expect({2}), send(challenge),
                         expect(expected_vnc_response(challenge, "typed-in")), send(u32(0)), expect({1}),
                         send(server_init(320, 200, text("desk")))});
  SessionHarness harness;
  auto config = config_for(server.endpoint());
  config.allow_sign_in_prompt = true;
  harness.start(std::move(config));
  const auto prompt = harness.wait_until([](const Snapshot& s) { return s.sign_in_prompt.has_value(); });
  ASSERT_TRUE(prompt) << server.failure();
  EXPECT_EQ(prompt->phase, SessionPhase::AwaitingCredentials);
  harness.send(vnc_engine::session::SignInAnswer::vnc_password("typed-in"));
  const auto connected = harness.wait_phase(SessionPhase::Connected, 10s);
  ASSERT_TRUE(connected) << server.failure();
  EXPECT_FALSE(connected->sign_in_prompt);
  EXPECT_EQ(server.failure(), "");
}

}  // namespace apple_host_test

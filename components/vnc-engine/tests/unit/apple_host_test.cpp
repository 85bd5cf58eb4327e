// A scripted Apple host over loopback: RFB 3.889, the Diffie-Hellman sign-ins (type 30 with an
// account, 31 and 32 asking the person at the host), the extended ServerInit and the
// console-session choice. The host opens the client's credentials with its own OpenSSL code.
#include <openssl/evp.h>
#include <sys/stat.h>

#include "apple_host_steps.hpp"
#include "file_copy_host.hpp"
#include "rfb_protocol/client.hpp"
#include "session_harness.hpp"
#include "transfer_test_support.hpp"
#include "vnc_engine/session/negotiate.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <fstream>
#include <thread>

namespace apple_host_test {

using namespace vnc_test;
using namespace std::chrono_literals;
using session_core::SecurityKind;
using session_core::error::FailureReason;
using session_core::error::SessionErrorKind;
using vnc_engine::AppleSessionMode;
using vnc_engine::session::SessionConfig;
namespace command = vnc_engine::session::command;

// Reads exactly `length` bytes and compares only the first, for a message whose remaining bytes
// this step leaves open. The length still matters: one byte too few or too many would shift
// everything the next step reads. `length` must be at least 1. As in the other steps here, an
// empty string means the step passed and other text is the failure.
Step expect_message_type(std::uint8_t type, std::size_t length) {
  return custom([type, length](asio::ip::tcp::socket& socket) -> std::string {
    Bytes message(length);
    asio::read(socket, asio::buffer(message));
    return message[0] == type ? "" : "message type " + std::to_string(message[0]);
  });
}

// Builds the encoding list as the client must send it, byte for byte, so the order of the values
// counts. The 15 in the header is written by hand and must change with the list: 4 header bytes
// and 15 values of 4 bytes make 64.
Bytes apple_encodings() {
  Bytes out = cat({{2, 0}, u16(15)});
  // The cast on the last value is needed because 0xC0A1E5CE does not fit a signed int, and a
  // braced list of mixed types would not compile. Negative values go out in two's complement, so
  // -239 becomes 0xFFFFFF11.
  for (std::int32_t e : {1011, 1002, 6, 16, 1104, -239, 1100, -232, 1102, 1103, 1105, 1101, -223, -224,
                         static_cast<std::int32_t>(0xC0A1E5CE)}) {
    out = cat({out, u32(static_cast<std::uint32_t>(e))});
  }
  return out;
}

// The standard RFB SetPixelFormat: 32 bits per pixel, depth 24, little-endian true colour, a
// maximum of 255 per channel, shifts 16, 8 and 0, then three padding bytes.
const Bytes kPixelFormat = {0, 0, 0, 0, 32, 24, 0, 1, 0, 255, 0, 255, 0, 255, 16, 8, 0, 0, 0, 0};
const Bytes kRekeyAck = {18, 0, 0, 1, 0, 1, 0, 1, 0, 0, 0, 1};

// What a signed-in Apple session sends after ServerInit when the host lists 10, 16 and 21.
std::vector<Step> first_apple_messages(bool view_only, std::uint16_t width, std::uint16_t height) {
  // This expectation comes from the client's own encoder, so the script checks that the message is
  // sent at this point, not its layout.
  const auto control = rfb_protocol::client::apple_control_mode(true);
  // The order is part of the expectation, because each step reads from the same byte stream. The
  // entry at index 2, the type 33 message, is replaced by position in the switches test, so
  // nothing may be inserted before it without changing that index. The last entry asks for the
  // whole picture: incremental 0, origin (0, 0) and the full size.
  return {expect(kPixelFormat),
          expect(apple_encodings()),
          expect_message_type(33, 66),
          expect(kRekeyAck),
          expect({10, 0, 0, static_cast<std::uint8_t>(view_only ? 0 : 2)}),
          expect(Bytes(control.begin(), control.end())),
          expect(cat({{3, 0}, u16(0), u16(0), u16(width), u16(height)}))};
}

// `a` is taken by value, so the caller's vector stays as it was and temporaries can be chained, as
// the nested calls below do.
std::vector<Step> joined(std::vector<Step> a, const std::vector<Step>& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

// One row per sign-in type. `user` and `password` are what the host must decrypt, which for types
// 31 and 32 differs from the account set in the configuration.
struct SignInCase {
  std::uint8_t type;
  bool view_only;
  SecurityKind kind;
  std::string user;      // what the host must find
  std::string password;
};

class AppleSignIn : public testing::TestWithParam<SignInCase> {};

// Every case configures the same account, bob with hunter2. Types 31 and 32 must still deliver
// another user name and an empty password, which proves that the configured account is not sent
// when the person at the host is asked.
TEST_P(AppleSignIn, HostOpensTheCredentialsAndTheSessionConnects) {
  const auto& c = GetParam();
  // The name field of ServerInit starts with a binary prefix holding the flags and the message
  // types the host lists, and the readable name follows. The checks below expect the session to
  // split them: flags 3 on one side, a bare "Mac Studio" on the other.
  const Bytes name = cat({apple_prefix(3, {10, 14, 16, 21, 31, 32, 34}), text("Mac Studio")});
  // The order on the wire is banners, a list of one security type and the client's pick, the key
  // exchange, a zero result for success, the ClientInit byte 0xC1 and then ServerInit. The
  // client's first messages may only come after that.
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

// The generator turns the type into the test name, giving Type30, Type31 and Type32 in place of
// bare indexes. Only type 31 runs view-only, which makes the last byte of the expected type 10
// message 0 instead of 2.
INSTANTIATE_TEST_SUITE_P(
    Types, AppleSignIn,
    testing::Values(SignInCase{30, false, SecurityKind::AppleDiffieHellman, "bob", "hunter2"},
                    SignInCase{31, true, SecurityKind::AppleAskObserve, "Velmarquin", ""},
                    SignInCase{32, false, SecurityKind::AppleAskControl, "Velmarquin", ""}),
    [](const testing::TestParamInfo<SignInCase>& info) { return "Type" + std::to_string(info.param.type); });

// The two switches, as a host that offers drags and file copies sees them in the hello, and as
// the session reports what it may do.
TEST(AppleHostSwitches, TheHelloAndTheSessionFollowTheSwitches) {
  // Each row pairs the switches with the feature list expected in the hello. File transfer adds 30
  // and 34, and drag and drop adds 32 ahead of them.
  struct Case {
    bool drag_and_drop;
    bool file_transfer;
    std::vector<std::uint8_t> features;
    bool drag_supported;
    bool transfers_supported;
  };
  for (const auto& c : {Case{false, false, {0, 1, 2, 3, 20, 31}, false, false},
                        Case{false, true, {0, 1, 2, 3, 20, 31, 30, 34}, false, true},
                        Case{true, true, {0, 1, 2, 3, 20, 31, 32, 30, 34}, true, true}}) {
    // The host lists the same messages in all three rounds, so any difference in the hello or in
    // the reported abilities comes from the switches alone.
    const Bytes name = cat({apple_prefix(3, {10, 14, 16, 21, 31, 32, 34}), text("Mac Studio")});
    auto after_init = first_apple_messages(false, 1440, 900);
    // Swaps the loose type-and-length check of the shared script for a full comparison, since this
    // test is about the feature list inside the hello. The versions passed here are therefore
    // fixed expectations too.
    const auto hello = rfb_protocol::client::apple_hello(1, 2, {1, 3, 0}, {10, 9, 2}, c.features);
    after_init[2] = expect(Bytes(hello.begin(), hello.end()));
    after_init.push_back(stall());
    ScriptedServer server(joined({send(banner(3, 889)), expect(banner(3, 889)), send({1, 30}), expect({30}),
                                  dh_exchange("bob", "hunter2"), send(u32(0)), expect({0xC1}),
                                  send(server_init(1440, 900, name))},
                                 after_init));
    SessionHarness harness;
    auto config = config_for(server.endpoint());
    config.apple_user = "bob";
    config.apple_password.emplace("hunter2");
    config.drag_and_drop = c.drag_and_drop;
    config.file_transfer = c.file_transfer;
    harness.start(std::move(config));
    const auto connected = harness.wait_phase(SessionPhase::Connected, 10s);
    ASSERT_TRUE(connected) << server.failure();
    // Reaching the stall shows that the host has read every expected message, so the failure text
    // read next covers the whole script, hello included. Being connected does not show that by
    // itself.
    ASSERT_TRUE(server.wait_stalled());
    EXPECT_EQ(server.failure(), "") << c.drag_and_drop << c.file_transfer;
    EXPECT_EQ(connected->drag_supported, c.drag_supported) << c.drag_and_drop << c.file_transfer;
    EXPECT_EQ(connected->transfers_supported, c.transfers_supported) << c.drag_and_drop << c.file_transfer;
  }
}

// The Diffie-Hellman exchange that keeps the AES key the host derived, for the steps after it.
Step dh_exchange_keeping_key(std::shared_ptr<std::vector<std::uint8_t>> key) {
  // The key is shared through a pointer because this step fills it when the script runs, long
  // after the step list was built. It does not check the account, only opens the answer: 128 bytes
  // of encrypted credentials and a public key as long as the host's key.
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
  // The pointer is captured, not the key, which is still empty when the script is put together.
  // This step must therefore come after the exchange that fills it. The plain text is copied into
  // the step.
  return custom([key, second_byte, plain](asio::ip::tcp::socket& socket) -> std::string {
    // A type byte, a second byte and one 16-byte AES block make 18. With a single block in ECB
    // mode there is no chaining state, so each event can be opened alone.
    Bytes message(18);
    asio::read(socket, asio::buffer(message));
    if (message[0] != 16 || message[1] != second_byte) {
      return "message " + std::to_string(message[0]) + " " + std::to_string(message[1]);
    }
    const auto opened = ecb(EVP_aes_128_ecb(), *key, std::span(message).subspan(2), false);
    return opened == plain ? "" : "the block does not decrypt to the event under the sign-in key";
  });
}

// Checks that the key from the sign-in is the one that protects input. The host derives its own
// copy during the exchange and must be able to open the first pointer event with it.
TEST(AppleHost, InputEventsTravelEncryptedUnderTheSignInKey) {
  auto key = std::make_shared<std::vector<std::uint8_t>>();
  const Bytes name = cat({apple_prefix(3, {10, 16, 21}), text("Mac mini")});
  // Pointer at (100, 200) with no buttons: elapsed time 0 for the first event, then the marker,
  // the mask and the position.
  const Bytes pointer = cat({Bytes(10, 0), {0xFF, 0}, u16(100), u16(200)});
  // The inner join is the sign-in and the usual first messages, and the outer one adds the input
  // event. The expected block is ten zeros, two single bytes and two 16-bit coordinates, exactly
  // 16 bytes. `Bytes(10, 0)` needs its round brackets: with braces it would be the two bytes 10
  // and 0.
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
  // A call may return false even though the session reports Connected, so it is repeated every 5
  // ms until one is accepted. The loop stops at the first success, which leaves a single event
  // with elapsed time 0 for the host to compare. The deadline keeps a session that never accepts
  // from hanging the test.
  while (!handle.input->move_pointer({100, 200, 0}) && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(5ms);
  }
  EXPECT_TRUE(server.wait_stalled()) << server.failure();
  EXPECT_EQ(server.failure(), "");
}

// A result of 1 instead of 0 is the whole refusal. The stall holds the connection open, so the
// client has to end on its own after those four bytes.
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
  // The host sent no text, so this wording is the client's own.
  EXPECT_EQ(end->last_error->message, "authentication rejected");
  EXPECT_EQ(end->last_error->reason, FailureReason::WrongCredentials);
  EXPECT_FALSE(end->last_error->show_message);
}

// Reads one session-selection request and checks its command byte and user name.
Step expect_selection(std::uint8_t mode) {
  // Reads the fixed 74-byte request. The command is at byte 8 and the user name starts at byte 10
  // and runs to its NUL. The name must be the client's `local_host_name()`, not the account used
  // to sign in.
  return custom([mode](asio::ip::tcp::socket& socket) -> std::string {
    Bytes request(74);
    asio::read(socket, asio::buffer(request));
    if (request[8] != mode) return "selection command " + std::to_string(request[8]);
    const std::string user(reinterpret_cast<const char*>(&request[10]));
    if (user != vnc_engine::session::negotiate::local_host_name()) return "selection user " + user;
    return "";
  });
}

// Scripts everything up to the host's console record. The prefix carries flags 4 and lists no
// messages, and the record follows ServerInit directly, so the client's next bytes must be a
// selection and not its pixel format. The password "pw" has to match `apple_config`.
std::vector<Step> until_console_record(std::uint32_t allowed, std::string_view user) {
  const Bytes name = cat({apple_prefix(4, {}), text("iMac")});
  return {send(banner(3, 889)), expect(banner(3, 889)), send({1, 30}), expect({30}), dh_exchange("bob", "pw"),
          send(u32(0)),         expect({0xC1}),         send(server_init(1920, 1080, name)),
          send(session_record(allowed, user))};
}

// The account here must stay the same as the one `until_console_record` expects, or the exchange
// fails before any choice is offered.
SessionConfig apple_config(const std::string& endpoint) {
  auto config = config_for(endpoint);
  config.apple_user = "bob";
  config.apple_password.emplace("pw");
  return config;
}

// The host expects command 1 first, refuses it with a new record, then expects command 0 and
// accepts. Seeing the pixel format afterwards proves that the handshake goes on only once a choice
// has been accepted.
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
  // 6 is binary 110: bit 0 is clear and bits 1 and 2 are set, which gives false, true, true for
  // the first three entries.
  EXPECT_EQ(first->session_choice_prompt->allowed, (std::array<bool, 4>{false, true, true, false}));
  EXPECT_FALSE(first->session_choice_prompt->previously_refused);
  // Bit 0 is clear: asking the console user is not allowed, so that choice is dropped.
  harness.send(command::SessionChoice{AppleSessionMode::ShareConsoleAsking});
  // A command that has nothing to do with the choice, sent while the session waits for one. It
  // must neither count as an answer nor end the wait: the host would report a failure if any
  // selection other than command 1 came first.
  harness.send(command::SetQuality{vnc_engine::Quality::Highest});
  harness.send(command::SessionChoice{AppleSessionMode::ShareConsoleWithoutAsking});

  // Waiting for a prompt alone could return the first one again, so the condition also asks for
  // the refused mark.
  const auto second = harness.wait_until(
      [](const Snapshot& s) { return s.session_choice_prompt && s.session_choice_prompt->previously_refused; });
  ASSERT_TRUE(second) << server.failure();
  EXPECT_EQ(second->session_choice_prompt->console_user, "carol");
  // The new record allows 1, so only bit 0 is set. Bit 3 is clear in both records, yet the fourth
  // entry is true here, so it does not mirror bit 3. In these two records it goes with bit 0.
  EXPECT_EQ(second->session_choice_prompt->allowed, (std::array<bool, 4>{true, false, false, true}));
  // The choice that was dropped earlier is now allowed, because the session must judge it by the
  // latest record and not by the first.
  harness.send(command::SessionChoice{AppleSessionMode::ShareConsoleAsking});

  const auto connected = harness.wait_phase(SessionPhase::Connected, 10s);
  ASSERT_TRUE(connected) << server.failure();
  EXPECT_FALSE(connected->session_choice_prompt);
  EXPECT_EQ(server.failure(), "");
}

// Puts a bound on the retries. After the eighth refusal the host only stalls, so the end must come
// from the client's own limit and not from a closed connection.
TEST(AppleConsoleChoice, EightRefusalsEndTheHandshake) {
  auto script = until_console_record(1, "alice");
  for (int i = 0; i < 8; ++i) {
    script.push_back(expect_selection(0));
    // This refusal carries no new record, so the first one still applies and command 0 stays
    // allowed in each round.
    script.push_back(send(ack(2)));
  }
  script.push_back(stall());
  ScriptedServer server(std::move(script));
  SessionHarness harness;
  harness.start(apple_config(server.endpoint()));
  // All eight answers are sent at once, without waiting for the prompts. They have to queue up and
  // be used one per round, or the host would wait for a selection that does not come.
  for (int i = 0; i < 8; ++i) harness.send(command::SessionChoice{AppleSessionMode::ShareConsoleAsking});
  const auto end = harness.wait_end(10s);
  ASSERT_TRUE(end) << server.failure();
  ASSERT_TRUE(end->last_error);
  EXPECT_EQ(end->last_error->kind, SessionErrorKind::Protocol);
  EXPECT_EQ(end->last_error->message, "server refused every session selection");
  EXPECT_EQ(server.failure(), "");
}

// Leaving on request during the choice is a normal end: the phase is Closed, not Failed, and no
// error is recorded. The host stalls, so nothing but the command can end the session.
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
  // The host offers two types, 2 and 32, and the client must not pick one until the prompt is
  // answered. Reading 32 here shows that the answer decided the type.
  ScriptedServer server({send(banner(3, 889)), expect(banner(3, 889)), send({2, 2, 32}), expect({32}),
                         dh_exchange("Velmarquin", ""), send(u32(0)), expect({0xC1}), send(server_init(800, 600, name)),
                         expect(kPixelFormat)});
  SessionHarness harness;
  auto config = config_for(server.endpoint());
  config.allow_sign_in_prompt = true;
  harness.start(std::move(config));
  const auto prompt = harness.wait_until([](const Snapshot& s) { return s.sign_in_prompt.has_value(); });
  ASSERT_TRUE(prompt) << server.failure();
  // Type 2 becomes the password choice and type 32 the permission choice, in the order the host
  // listed them.
  EXPECT_EQ(prompt->sign_in_prompt->offered,
            (std::vector<session_core::CredentialKind>{session_core::CredentialKind::VncPassword,
                                                       session_core::CredentialKind::AskPermission}));
  harness.send(vnc_engine::session::SignInAnswer::without_credentials(session_core::CredentialKind::AskPermission));
  const auto connected = harness.wait_phase(SessionPhase::Connected, 10s);
  ASSERT_TRUE(connected) << server.failure();
  EXPECT_EQ(connected->security, SecurityKind::AppleAskControl);
  EXPECT_FALSE(connected->encrypted_input);  // the host does not list message 16
}

// An ordinary RFB 3.8 host, to check that the same prompt also serves the classic sign-in.
// ClientInit is expected as plain 1 here instead of 0xC1. "typed-in" is exactly eight characters,
// the most that classic VNC authentication uses.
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
  // The prompt must be gone once it has been answered, so that a front end does not go on showing
  // it.
  EXPECT_FALSE(connected->sign_in_prompt);
  EXPECT_EQ(server.failure(), "");
}

// ---- file copy both ways ----

namespace filecopy = rfb_protocol::filecopy;
namespace cmd = filecopy::command;
using vnc_engine::transfer::TransferEntry;
using transfer_test::ScratchFolder;

// The download requests (command 1) for `count` paths, in the order they came.
Step expect_download_requests(std::size_t count, std::shared_ptr<std::vector<std::pair<std::uint32_t, std::string>>> seen) {
  // Each request is stored with the session number the client chose for it. The later steps must
  // answer under that number, because it is what ties the host's items to a request.
  return custom([count, seen](asio::ip::tcp::socket& socket) -> std::string {
    for (std::size_t i = 0; i < count; ++i) {
      Bytes message;
      if (auto wrong = read_until_type(socket, 34, message); !wrong.empty()) return wrong;
      const auto frame = file_copy_frame(message);
      if (frame.command != cmd::kDownloadRequest) return "file-copy command " + std::to_string(frame.command);
      // The path length is two bytes, high byte first, and the path follows at offset 10. For
      // "/Users/a/report.pdf" the bytes are 0 and 19, giving 0 << 8 | 19 = 19.
      const std::size_t length = std::size_t{frame.payload[8]} << 8 | frame.payload[9];
      seen->emplace_back(frame.session, std::string(frame.payload.begin() + 10,
                                                    frame.payload.begin() + 10 + static_cast<long>(length)));
    }
    return "";
  });
}

// Follows a host drag from request to files on disk: the client asks for the drag, the host
// answers with two paths, the test accepts them, and each path becomes a download with a session
// of its own.
TEST(AppleHostFileCopy, TheHostsDragBecomesAnOfferAndLandsInTheChosenFolder) {
  ScratchFolder scratch;
  const auto folder = scratch.path();
  // With both names taken, the incoming report has to land as "report 2.pdf", and the two old
  // files must keep their content.
  transfer_test::write_file(folder / "report.pdf", "old report");
  transfer_test::write_file(folder / "report 1.pdf", "older report");

  // Atomic because the host's step stores it while the script is running and the test reads it
  // before the script has ended. The request list needs no such care: the test reads it only after
  // the host has stalled.
  auto drag_id = std::make_shared<std::atomic<std::uint32_t>>(0);
  auto requests = std::make_shared<std::vector<std::pair<std::uint32_t, std::string>>>();
  const std::string big(300000, 'b');
  auto steps = signed_in_file_host();
  steps.push_back(custom([drag_id](asio::ip::tcp::socket& socket) -> std::string {
    Bytes request;
    if (auto wrong = read_until_type(socket, 14, request); !wrong.empty()) return wrong;
    // The client picks the drag number, and the host repeats it in the answer. The offer is then
    // expected to show the same nonzero number.
    drag_id->store(be32_at(request, 4));
    asio::write(socket, asio::buffer(drag_answer(drag_id->load(), {"/Users/a/report.pdf", "/Users/a/Docs"})));
    return "";
  }));
  steps.push_back(expect_download_requests(2, requests));
  steps.push_back(custom([requests, big](asio::ip::tcp::socket& socket) -> std::string {
    const auto report = (*requests)[0].first;
    const auto docs = (*requests)[1].first;
    transfer_test::Deflater deflater;
    using filecopy::ItemKind;
    // The info message opens with the byte total: 5 for a.txt and 300000 for big.bin make 300005,
    // and the empty file adds nothing. The number before each date is the depth. After big.bin at
    // depth 2, "empty" at depth 1 leaves "inner" and lands in Docs. Both compressed chunks use one
    // deflater, and a braced list is evaluated left to right, so they are compressed in the order
    // they are sent.
    const Bytes script = cat(
        {filecopy::session_info_message(report, {3, 1, 1, 0}), host_item(report, ItemKind::File, "report.pdf", 3, 0, kHostDate),
         host_chunk(report, "new"), host_message(cmd::kSessionEnd, report),
         filecopy::session_info_message(docs, {big.size() + 5, 3, 3, 2}),
         host_item(docs, ItemKind::Folder, "Docs", 0, 0, kHostDate),
         host_item(docs, ItemKind::File, "a.txt", 5, 1, kHostDate), host_chunk(docs, "hello"),
         host_item(docs, ItemKind::Folder, "inner", 0, 1, kHostDate),
         host_item(docs, ItemKind::File, "big.bin", big.size(), 2, kHostDate),
         host_message(cmd::kCompressedChunk, docs, deflater.chunk(big.substr(0, 100000))),
         host_message(cmd::kCompressedChunk, docs, deflater.chunk(big.substr(100000))),
         host_item(docs, ItemKind::File, "empty", 0, 1, kHostDate), host_message(cmd::kSessionEnd, docs)});
    asio::write(socket, asio::buffer(script));
    return "";
  }));
  steps.push_back(stall());
  ScriptedServer server(std::move(steps));
  SessionHarness harness;
  harness.start(file_copy_config(server.endpoint()));
  const auto connected = harness.wait_phase(SessionPhase::Connected, 10s);
  ASSERT_TRUE(connected) << server.failure();
  EXPECT_TRUE(connected->drag_supported);
  EXPECT_TRUE(connected->transfers_supported);

  harness.send(command::RequestHostDrag{});
  const auto offered = harness.wait_until([](const Snapshot& s) { return s.drag_offer != nullptr; }, 10s);
  ASSERT_TRUE(offered) << server.failure();
  EXPECT_NE(offered->drag_offer->id, 0u);
  EXPECT_EQ(offered->drag_offer->id, drag_id->load());
  EXPECT_EQ(offered->drag_offer->files, (std::vector<std::string>{"/Users/a/report.pdf", "/Users/a/Docs"}));

  harness.send(command::ReceiveFiles{offered->drag_offer->files, folder.string(), false});
  const auto finished = harness.wait_until([](const Snapshot& s) { return all_finished(s, 2); }, 20s);
  ASSERT_TRUE(finished) << server.failure();
  ASSERT_TRUE(server.wait_stalled());
  ASSERT_EQ(requests->size(), 2u);
  EXPECT_EQ((*requests)[0].second, "/Users/a/report.pdf");
  EXPECT_EQ((*requests)[1].second, "/Users/a/Docs");
  const auto& report = finished->transfers[0];
  EXPECT_EQ(report.state, TransferEntry::State::Done);
  // The entry reports the name that was really used, since it differs from the one the host sent.
  EXPECT_EQ(report.message, "report 2.pdf");
  EXPECT_EQ(finished->transfers[1].state, TransferEntry::State::Done);
  EXPECT_EQ(finished->transfers[1].detail, (std::pair<std::string, bool>((folder / "Docs").string(), true)));

  EXPECT_EQ(transfer_test::tree(folder),
            (std::map<std::string, std::string>{{"report.pdf", "old report"},
                                                {"report 1.pdf", "older report"},
                                                {"report 2.pdf", "new"},
                                                {"Docs", "<dir>"},
                                                {"Docs/a.txt", "hello"},
                                                {"Docs/inner", "<dir>"},
                                                {"Docs/inner/big.bin", big},
                                                {"Docs/empty", ""}}));
  // The modification times must come from the host's item records and not from the moment of
  // writing. The empty file is included because no chunk ever arrives for it.
  for (const char* name : {"report 2.pdf", "Docs/a.txt", "Docs/inner/big.bin", "Docs/empty"}) {
    struct stat info {};
    ASSERT_EQ(::stat((folder / name).c_str(), &info), 0) << name;
    EXPECT_EQ(info.st_mtime, 1700000000) << name;
  }
  EXPECT_EQ(server.failure(), "");
}

// Drops a folder and a file, lets the host name the destination, and compares the tree the host
// rebuilt with the local one. The named pipe inside the folder must be left out, and must not
// block the client.
TEST(AppleHostFileCopy, FilesDroppedOnThePictureReachTheFolderTheHostNames) {
  ScratchFolder scratch;
  const auto local = scratch.path();
  std::filesystem::create_directories(local / "Photos" / "2026");
  transfer_test::write_file(local / "Photos" / "a.jpg", "jpeg bytes");
  transfer_test::write_file(local / "Photos" / "2026" / "b.jpg", std::string(200000, 'p'));
  transfer_test::write_file(local / "Photos" / "2026" / "c.txt", "c");
  transfer_test::write_file(local / "notes.txt", "notes");
  // Read before the FIFO is made: opening it would wait for a writer.
  const auto expected = transfer_test::tree(local);
  ASSERT_EQ(::mkfifo((local / "Photos" / "pipe").c_str(), 0600), 0);

  auto uploads = std::make_shared<std::map<std::uint32_t, ReceivedUpload>>();
  auto dropped = std::make_shared<std::vector<std::string>>();
  auto steps = signed_in_file_host();
  steps.push_back(custom([dropped](asio::ip::tcp::socket& socket) -> std::string {
    Bytes drop;
    if (auto wrong = read_until_type(socket, 32, drop); !wrong.empty()) return wrong;
    // The header is 16 bytes long, with the drop's number at byte 4 and the inflated size at byte
    // 8. The body has to inflate to exactly that size.
    const auto body = rfb_protocol::scrap::inflate_exact(std::span(drop).subspan(16), be32_at(drop, 8), "clipboard zlib");
    if (!body) return "a drop that does not inflate";
    const auto flavors = rfb_protocol::scrap::parse_scrap(*body);
    if (!flavors) return "a drop the host cannot read";
    *dropped = rfb_protocol::scrap::file_paths(*flavors);
    // Repeats the drop's number with the destination folder. The uploads are then expected to
    // carry this folder unchanged, trailing slash included.
    asio::write(socket, asio::buffer(file_request(be32_at(drop, 4), "/Users/a/Desktop/")));
    return "";
  }));
  steps.push_back(custom([uploads](asio::ip::tcp::socket& socket) { return receive_uploads(socket, 2, *uploads); }));
  steps.push_back(stall());
  ScriptedServer server(std::move(steps));
  SessionHarness harness;
  harness.start(file_copy_config(server.endpoint()));
  ASSERT_TRUE(harness.wait_phase(SessionPhase::Connected, 10s)) << server.failure();

  const std::vector<std::string> paths = {(local / "Photos").string(), (local / "notes.txt").string()};
  harness.send(command::StartDrop{paths, {}, 100, 100});
  harness.send(command::FinishDrop{100, 100});
  const auto finished = harness.wait_until([](const Snapshot& s) { return all_finished(s, 2); }, 20s);
  ASSERT_TRUE(finished) << server.failure();
  ASSERT_TRUE(server.wait_stalled());
  EXPECT_EQ(*dropped, paths);
  for (const auto& t : finished->transfers) EXPECT_EQ(t.state, TransferEntry::State::Done) << t.name;

  ASSERT_EQ(uploads->size(), 2u);
  // Each dropped path arrives as its own upload. The session numbers do not say which is which, so
  // the trees are merged before comparing, and the photo upload is found by its root folder.
  std::map<std::string, std::string> arrived;
  std::vector<std::string> photo_order;
  for (const auto& [id, upload] : *uploads) {
    EXPECT_EQ(upload.folder, "/Users/a/Desktop/");
    EXPECT_TRUE(upload.ended);
    arrived.insert(upload.tree.begin(), upload.tree.end());
    if (upload.tree.contains("Photos")) photo_order = upload.order;
  }
  EXPECT_EQ(arrived, expected);
  // Depth first: a folder's whole content comes before its next sibling.
  const auto at = [&](const std::string& p) { return std::find(photo_order.begin(), photo_order.end(), p) - photo_order.begin(); };
  // Photos, a.jpg, 2026, b.jpg and c.txt make five. A sixth entry would mean the pipe had been
  // sent.
  ASSERT_EQ(photo_order.size(), 5u);
  EXPECT_EQ(photo_order.front(), "Photos");
  // The two files may come in either order but must be neighbours. In the order Photos, a.jpg,
  // 2026, b.jpg, c.txt they are at 3 and 4, a distance of 1. If a.jpg came between them the
  // distance would be 2. A missing path gives the index 5.
  EXPECT_EQ(std::abs(at("Photos/2026/b.jpg") - at("Photos/2026/c.txt")), 1);
  EXPECT_LT(at("Photos/2026"), at("Photos/2026/b.jpg"));
  EXPECT_EQ(server.failure(), "");
}

// A running SHA-256.
class Digest {
 public:
  Digest() : ctx_(EVP_MD_CTX_new()) { EVP_DigestInit_ex(ctx_, EVP_sha256(), nullptr); }
  ~Digest() { EVP_MD_CTX_free(ctx_); }
  // The object owns its context, and a copy would free it a second time.
  Digest(const Digest&) = delete;
  Digest& operator=(const Digest&) = delete;
  void add(std::span<const std::uint8_t> bytes) { EVP_DigestUpdate(ctx_, bytes.data(), bytes.size()); }
  // Ends the calculation, so it must be the last call: the context takes no more data without
  // being initialised again. 32 is the length of a SHA-256 digest in bytes.
  Bytes finish() {
    Bytes out(32);
    unsigned int length = 0;
    EVP_DigestFinal_ex(ctx_, out.data(), &length);
    return out;
  }

 private:
  EVP_MD_CTX* ctx_;
};

// The host's step fills this while the script runs, and the test reads it after the stall.
// `sha256` stays empty until the end of the session arrives.
struct StreamedUpload {
  std::uint64_t bytes = 0;
  Bytes sha256;
  bool ended = false;
};

// A host that reads a one-file send slowly (a pause after every mebibyte), hashing what arrives.
Step receive_slowly(std::shared_ptr<StreamedUpload> upload) {
  return custom([upload](asio::ip::tcp::socket& socket) -> std::string {
    // Hashing as the data arrives avoids holding the whole 300 MiB in memory. Commands other than
    // a chunk or the session end are passed over.
    Digest digest;
    std::uint64_t next_pause = 1 << 20;
    for (;;) {
      Bytes message;
      if (auto wrong = read_until_type(socket, 34, message); !wrong.empty()) return wrong;
      const auto frame = file_copy_frame(message);
      if (frame.command == cmd::kChunk) {
        const auto data = filecopy::parse_chunk(frame.payload);
        if (!data) return "a chunk the host cannot read";
        digest.add(*data);
        upload->bytes += data->size();
        // Checked after each chunk against a moving mark: the first pause comes once 1 MiB has
        // arrived, the next at 2 MiB. Over 300 MiB that is about 300 pauses of 5 ms, or 1.5
        // seconds, during which unread data piles up and the sender has to wait.
        if (upload->bytes >= next_pause) {
          next_pause += 1 << 20;
          std::this_thread::sleep_for(5ms);
        }
      } else if (frame.command == cmd::kSessionEnd) {
        upload->sha256 = digest.finish();
        upload->ended = true;
        // The status goes out under the same session number, and only after the end message has
        // been read, so that every byte is counted and hashed before the client gets its answer.
        asio::write(socket, asio::buffer(end_status(frame.session, 0)));
        return "";
      }
    }
  });
}

TEST(AppleHostFileCopy, A300MiBSendToASlowHostArrivesWhole) {
  ScratchFolder scratch;
  const auto path = scratch.path() / "large.bin";
  constexpr std::uint64_t kSize = std::uint64_t{300} << 20;
  Bytes expected_sha;
  {
    // The inner block closes the stream, which writes out its buffer, before the session opens the
    // file. Without it the client could find a file that is still short. The expected digest is
    // built from the same blocks while they are written.
    Digest digest;
    std::ofstream out(path, std::ios::binary);
    const transfer_test::VariedBytes varied;
    for (std::size_t k = 0; k < kSize / varied.kMebibyte; ++k) {
      const auto block = varied.mebibyte(k);
      out.write(block.data(), static_cast<std::streamsize>(block.size()));
      digest.add({reinterpret_cast<const std::uint8_t*>(block.data()), block.size()});
    }
    expected_sha = digest.finish();
  }
  auto upload = std::make_shared<StreamedUpload>();
  auto steps = signed_in_file_host();
  steps.push_back(answer_drop_with_folder("/Users/a/"));
  steps.push_back(receive_slowly(upload));
  steps.push_back(stall());
  ScriptedServer server(std::move(steps));
  SessionHarness harness;
  harness.start(file_copy_config(server.endpoint()));
  ASSERT_TRUE(harness.wait_phase(SessionPhase::Connected, 10s)) << server.failure();
  harness.send(command::StartDrop{{path.string()}, {}, 10, 10});
  harness.send(command::FinishDrop{10, 10});
  // The limit is far longer than elsewhere because the whole file goes through a host that pauses
  // on purpose.
  const auto finished = harness.wait_until([](const Snapshot& s) { return all_finished(s, 1); }, 120s);
  ASSERT_TRUE(finished) << server.failure();
  EXPECT_EQ(finished->transfers[0].state, TransferEntry::State::Done);
  EXPECT_EQ(finished->transfers[0].done_bytes, kSize);
  ASSERT_TRUE(server.wait_stalled());
  EXPECT_TRUE(upload->ended);
  EXPECT_EQ(upload->bytes, kSize);
  EXPECT_EQ(upload->sha256, expected_sha);
  // A slow reader must not cost the session its connection.
  EXPECT_EQ(finished->phase, SessionPhase::Connected);
  EXPECT_EQ(server.failure(), "");
}

// The host announces ten bytes, sends three and hangs up. The partial folder "x" must not remain,
// and the file that was there before must be untouched.
TEST(AppleHostFileCopy, AConnectionDroppedMidFileLeavesTheFolderAsItWas) {
  ScratchFolder scratch;
  const auto folder = scratch.path();
  transfer_test::write_file(folder / "kept.txt", "kept");
  const auto before = transfer_test::tree(folder);
  auto requests = std::make_shared<std::vector<std::pair<std::uint32_t, std::string>>>();
  auto steps = signed_in_file_host();
  steps.push_back(expect_download_requests(1, requests));
  steps.push_back(custom([requests](asio::ip::tcp::socket& socket) -> std::string {
    const auto id = (*requests)[0].first;
    asio::write(socket, asio::buffer(cat({filecopy::session_info_message(id, {10, 1, 1, 1}),
                                          host_item(id, filecopy::ItemKind::Folder, "x", 0, 0, kHostDate),
                                          host_item(id, filecopy::ItemKind::File, "f", 10, 1, kHostDate),
                                          host_chunk(id, "abc")})));
    // Long enough for the client to stage the part it has.
    std::this_thread::sleep_for(300ms);
    // The close comes with no session end message, so the client can tell from the missing bytes
    // and the lost connection that the copy is incomplete.
    socket.close();
    return "";
  }));
  ScriptedServer server(std::move(steps));
  SessionHarness harness;
  harness.start(file_copy_config(server.endpoint()));
  ASSERT_TRUE(harness.wait_phase(SessionPhase::Connected, 10s)) << server.failure();
  harness.send(command::ReceiveFiles{{"/r/x"}, folder.string(), false});
  const auto ended = harness.wait_end(20s);
  ASSERT_TRUE(ended) << server.failure();
  EXPECT_EQ(ended->phase, SessionPhase::Failed);
  // The staging tree goes with the registry, once the step in flight has ended.
  for (int i = 0; i < 100 && transfer_test::tree(folder) != before; ++i) std::this_thread::sleep_for(20ms);
  EXPECT_EQ(transfer_test::tree(folder), before);
}

}  // namespace apple_host_test

// The handshake's decisions that need no server: versions, security candidates and results,
// ServerInit limits, encoding lists, the hello features, the input cipher and the host name.
#include "vnc_engine/session/negotiate.hpp"

#include <gtest/gtest.h>

namespace negotiate_decisions_test {

using namespace vnc_engine::session::negotiate;
using rfb_protocol::types::RfbVersion;
using session_core::CredentialKind;
using session_core::SecurityKind;
using session_core::error::FailureReason;
using session_core::error::SessionErrorKind;
using vnc_engine::Quality;
using vnc_engine::session::SessionConfig;

TEST(NegotiatedVersion, FollowsTheServersMinorNumber) {
  const struct {
    RfbVersion server;
    std::optional<RfbVersion> spoken;
  } cases[] = {{{3, 3}, RfbVersion{3, 3}}, {{3, 5}, RfbVersion{3, 3}}, {{3, 6}, RfbVersion{3, 3}},
               {{3, 7}, RfbVersion{3, 7}}, {{3, 8}, RfbVersion{3, 8}}, {{3, 10}, RfbVersion{3, 8}},
               {{3, 889}, RfbVersion{3, 8}}, {{3, 2}, std::nullopt}, {{4, 0}, std::nullopt}, {{2, 9}, std::nullopt}};
  for (const auto& c : cases) {
    const auto got = negotiated_version(c.server);
    ASSERT_EQ(got.has_value(), c.spoken.has_value()) << rfb_protocol::types::to_string(c.server);
    if (c.spoken) {
      EXPECT_EQ(*got, *c.spoken);
    }
  }
}

SessionConfig config(bool vnc_password, bool apple_user, bool apple_password, bool prompt, bool none, bool view_only) {
  SessionConfig c;
  if (vnc_password) c.vnc_password.emplace("pw");
  if (apple_user) c.apple_user = "bob";
  if (apple_password) c.apple_password.emplace("pw");
  c.allow_sign_in_prompt = prompt;
  c.allow_no_security = none;
  c.view_only = view_only;
  return c;
}

TEST(SecurityCandidates, OneCandidatePerMethodInTheFixedOrder) {
  using C = SecurityCandidate;
  const C apple{CredentialKind::AppleAccount, SecurityKind::AppleDiffieHellman};
  const C vnc{CredentialKind::VncPassword, SecurityKind::ClassicVncAuthentication};
  const C ask_control{CredentialKind::AskPermission, SecurityKind::AppleAskControl};
  const C ask_observe{CredentialKind::AskPermission, SecurityKind::AppleAskObserve};
  const C none{CredentialKind::NoSecurity, SecurityKind::None};
  const C srp{CredentialKind::AppleAccount, SecurityKind::AppleSrp};
  const auto prefer_dh = [](SessionConfig c) {
    c.prefer_apple_dh = true;
    return c;
  };
  const struct {
    std::vector<std::uint8_t> offered;
    SessionConfig config;
    std::vector<C> expected;
  } cases[] = {
      {{1, 2, 30, 31, 32}, config(true, true, true, true, true, false), {apple, vnc, ask_control, none}},
      {{32, 31, 30, 2, 1}, config(true, true, true, true, true, true), {apple, vnc, ask_observe, none}},
      {{1, 2}, config(false, false, false, false, true, false), {none}},
      {{2}, config(false, false, false, true, false, false), {vnc}},
      {{2}, config(false, false, false, false, false, false), {}},
      // An Apple user without a password needs the prompt; without a user only the prompt helps.
      {{30}, config(false, true, false, false, false, false), {}},
      {{30}, config(false, true, false, true, false, false), {apple}},
      {{30}, config(false, false, false, true, false, false), {apple}},
      {{30}, config(false, false, true, false, false, false), {}},
      {{31}, config(false, false, false, false, false, false), {}},
      {{1}, config(false, false, false, false, false, false), {}},
      // Both Apple types make one candidate: SRP unless the profile prefers Diffie-Hellman.
      {{33}, config(false, true, true, false, false, false), {srp}},
      {{30, 33}, config(false, true, true, false, false, false), {srp}},
      {{33, 2, 30}, prefer_dh(config(true, true, true, false, false, false)), {apple, vnc}},
      {{33}, prefer_dh(config(false, true, true, false, false, false)), {srp}},
      {{5, 16, 18}, config(true, true, true, true, true, false), {}},
  };
  for (std::size_t i = 0; i < std::size(cases); ++i) {
    EXPECT_EQ(security_candidates(cases[i].offered, cases[i].config), cases[i].expected) << "case " << i;
  }
}

TEST(SecurityFor33, TheServersChoiceMustSuitTheProfile) {
  const struct {
    std::uint32_t type;
    SessionConfig config;
    std::optional<SecurityKind> kind;
    std::optional<FailureReason> reason;
  } cases[] = {
      {1, config(false, false, false, false, true, false), SecurityKind::None, {}},
      {1, config(true, true, true, true, false, false), {}, FailureReason::NoSecurityRefused},
      {2, config(true, false, false, false, false, false), SecurityKind::ClassicVncAuthentication, {}},
      {2, config(false, false, false, true, false, false), SecurityKind::ClassicVncAuthentication, {}},
      {2, config(false, true, true, false, true, false), {}, FailureReason::PasswordRequired},
      {30, config(false, true, true, false, false, false), SecurityKind::AppleDiffieHellman, {}},
      {30, config(false, true, false, false, false, false), {}, FailureReason::NameAndPasswordRequired},
      {31, config(false, false, false, false, false, true), SecurityKind::AppleAskObserve, {}},
      {31, config(false, false, false, false, false, false), {}, FailureReason::JoinModeMismatch},
      {32, config(false, false, false, false, false, false), SecurityKind::AppleAskControl, {}},
      {32, config(false, false, false, false, false, true), {}, FailureReason::JoinModeMismatch},
      {3, config(true, true, true, true, true, false), {}, FailureReason::SecurityTypeUnsupported},
      {29, config(true, true, true, true, true, false), {}, FailureReason::SecurityTypeUnsupported},
      {33, config(true, true, true, true, true, false), {}, FailureReason::SecurityTypeUnsupported},
  };
  for (const auto& c : cases) {
    const auto got = security_for_3_3(c.type, c.config);
    if (c.kind) {
      ASSERT_TRUE(got) << c.type;
      EXPECT_EQ(*got, *c.kind) << c.type;
    } else {
      ASSERT_FALSE(got) << c.type;
      EXPECT_EQ(got.error().reason, c.reason) << c.type;
    }
  }
}

TEST(SecurityResultError, ReasonFollowsTheResultAndTheKind) {
  const struct {
    std::uint32_t result;
    SecurityKind kind;
    std::optional<std::string> text;
    std::string message;
    std::optional<FailureReason> reason;
    bool show;
  } cases[] = {
      {2, SecurityKind::ClassicVncAuthentication, {}, "too many authentication attempts", FailureReason::TooManyAttempts, false},
      {2, SecurityKind::None, "slow down", "slow down", FailureReason::TooManyAttempts, true},
      {1, SecurityKind::ClassicVncAuthentication, "bad", "bad", FailureReason::WrongPassword, true},
      {1, SecurityKind::AppleDiffieHellman, {}, "authentication rejected", FailureReason::WrongCredentials, false},
      {1, SecurityKind::AppleAskControl, {}, "authentication rejected", std::nullopt, false},
      {1, SecurityKind::None, "denied", "denied", FailureReason::ServerGaveReason, true},
      {7, SecurityKind::AppleAskObserve, "no", "no", FailureReason::ServerGaveReason, true},
  };
  for (const auto& c : cases) {
    const auto error = security_result_error(c.result, c.kind, c.text);
    EXPECT_EQ(error.kind, SessionErrorKind::AuthenticationRejected);
    EXPECT_EQ(error.message, c.message);
    EXPECT_EQ(error.reason, c.reason) << c.message;
    EXPECT_EQ(error.show_message, c.show) << c.message;
  }
}

std::array<std::uint8_t, 24> header(std::uint16_t width, std::uint16_t height, std::uint32_t name_length,
                                    bool valid_format = true) {
  std::array<std::uint8_t, 24> bytes{};
  bytes[0] = static_cast<std::uint8_t>(width >> 8);
  bytes[1] = static_cast<std::uint8_t>(width);
  bytes[2] = static_cast<std::uint8_t>(height >> 8);
  bytes[3] = static_cast<std::uint8_t>(height);
  auto format = rfb_protocol::types::PixelFormat{}.to_bytes();
  if (!valid_format) format[0] = 12;
  std::copy(format.begin(), format.end(), bytes.begin() + 4);
  for (int i = 0; i < 4; ++i) bytes[20 + i] = static_cast<std::uint8_t>(name_length >> (24 - 8 * i));
  return bytes;
}

TEST(ServerInitHeader, SizeAndNameLengthAreCheckedAgainstTheLimits) {
  const std::string dims = "declared framebuffer dimensions exceeds the configured protocol limit";
  const std::string bytes = "declared framebuffer bytes exceeds the configured protocol limit";
  const struct {
    std::array<std::uint8_t, 24> header;
    std::optional<std::string> message;
  } cases[] = {
      {header(16384, 16384, 0), bytes}, {header(11585, 11585, 0), {}},  {header(11586, 11586, 0), bytes},
      {header(16385, 1, 0), dims},
      {header(0, 480, 0, false), "server declared an empty 0x480 framebuffer"},
      {header(1, 0, 0), "server declared an empty 1x0 framebuffer"},
      {header(640, 480, 65536), {}},    {header(640, 480, 65537), "server name exceeds configured limit"},
      {header(640, 480, 4, false), "invalid true-color pixel format"},
  };
  const vnc_engine::session::SessionLimits limits;
  for (std::size_t i = 0; i < std::size(cases); ++i) {
    const auto got = parse_server_init_header(cases[i].header, limits);
    if (!cases[i].message) {
      EXPECT_TRUE(got) << "case " << i;
    } else {
      ASSERT_FALSE(got) << "case " << i;
      EXPECT_EQ(got.error().message, *cases[i].message) << "case " << i;
    }
  }
}

const std::vector<std::int32_t> kPseudo = {1104, -239, 1100, -232, 1102, 1103, 1105, 1101, -223, -224,
                                           static_cast<std::int32_t>(0xC0A1E5CE)};

std::vector<std::int32_t> with_pseudo(std::vector<std::int32_t> list) {
  list.insert(list.end(), kPseudo.begin(), kPseudo.end());
  return list;
}

TEST(EncodingList, ProfileOrderWithoutApplePresetsWithApple) {
  struct {
    const char* what;
    std::vector<std::int32_t> preferred;
    std::vector<std::int32_t> list;
  } others[] = {
      {"no preference", {}, {1011, 7, 16, 6, 1002, 1001, 1000, 5, 1, 0}},
      {"repeats and unknown numbers dropped", {16, 3, 16, 7}, {16, 7, 1011, 6, 1002, 1001, 1000, 5, 1, 0}},
      {"MultiVariant where the profile puts it", {16, 1011}, {16, 1011, 7, 6, 1002, 1001, 1000, 5, 1, 0}},
  };
  for (const auto& o : others) {
    SessionConfig c;
    c.preferred_encodings = o.preferred;
    EXPECT_EQ(encoding_list(c, false), with_pseudo(o.list)) << o.what;
    c.quality = Quality::Highest;  // plays no part without Apple
    EXPECT_EQ(encoding_list(c, false), with_pseudo(o.list)) << o.what;
  }
  const std::pair<Quality, std::vector<std::int32_t>> presets[] = {{Quality::BlackAndWhite, {1000, 6}},
                                                                  {Quality::Grayscale, {1001, 6}},
                                                                  {Quality::Adaptive, {1011, 1002, 6, 16}},
                                                                  {Quality::Highest, {6, 16, 1011}}};
  for (const auto& [quality, list] : presets) {
    SessionConfig c;
    c.preferred_encodings = {16, 7};  // plays no part with Apple
    c.quality = quality;
    EXPECT_EQ(encoding_list(c, true), with_pseudo(list)) << vnc_engine::name(quality);
  }
  // The longest list fits the 96-byte SetEncodings buffer.
  EXPECT_EQ(encoding_list(SessionConfig{}, false).size(), 21u);
  EXPECT_LE(encoding_list(SessionConfig{}, false).size() * 4 + 4, 96u);
}

TEST(AppleHelloFeatures, DragAndTransferAddTheirMessages) {
  struct Case {
    bool drag_and_drop;
    bool file_transfer;
    std::vector<std::uint8_t> features;
  };
  for (const auto& c : {Case{false, false, {0, 1, 2, 3, 20, 31}}, Case{false, true, {0, 1, 2, 3, 20, 31, 30, 34}},
                        Case{true, false, {0, 1, 2, 3, 20, 31, 32}},
                        Case{true, true, {0, 1, 2, 3, 20, 31, 32, 30, 34}}}) {
    SessionConfig config;
    config.drag_and_drop = c.drag_and_drop;
    config.file_transfer = c.file_transfer;
    EXPECT_EQ(apple_hello_features(config), c.features) << c.drag_and_drop << c.file_transfer;
  }
}

TEST(InputCipherFor, OnlyForDiffieHellmanHostsThatListMessage16) {
  const std::array<std::uint8_t, 16> key{};
  const SessionCipher cipher = std::make_shared<const vnc_engine::auth::Aes128Cipher>(key);
  ServerInitInfo with_16;
  with_16.apple_prefix.emplace();
  with_16.apple_prefix->opaque[2] = 0x80;
  ServerInitInfo without_16;
  without_16.apple_prefix.emplace();
  without_16.apple_prefix->opaque[2] = 0x7F;
  EXPECT_EQ(input_cipher_for(SecurityKind::AppleDiffieHellman, with_16, cipher), cipher);
  EXPECT_EQ(input_cipher_for(SecurityKind::AppleAskControl, with_16, cipher), cipher);
  EXPECT_EQ(input_cipher_for(SecurityKind::AppleSrp, with_16, cipher), nullptr);
  EXPECT_EQ(input_cipher_for(SecurityKind::AppleDiffieHellman, without_16, cipher), nullptr);
  EXPECT_EQ(input_cipher_for(SecurityKind::AppleDiffieHellman, ServerInitInfo{}, cipher), nullptr);
}

TEST(CleanHostName, DropsLocalSuffixesThenDots) {
  const std::pair<std::string_view, std::string_view> cases[] = {
      {"mac.local", "mac"},
      {"mac.local.local", "mac"},
      {"mac.local.local.", "mac.local.local"},
      {"mac...", "mac"},
      {".local", "Velmarquin"},
      {"", "Velmarquin"},
      {"...", "Velmarquin"},
      {"mac.LOCAL", "mac.LOCAL"},
      {"b\xC3\xBCro", "b\xC3\xBCro"},
      {"bad\xFF", "Velmarquin"},
  };
  for (const auto& [raw, cleaned] : cases) EXPECT_EQ(clean_host_name(raw), cleaned) << raw;
  EXPECT_FALSE(local_host_name().empty());
}

}  // namespace negotiate_decisions_test

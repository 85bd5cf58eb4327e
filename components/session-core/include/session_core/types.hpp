// The small closed vocabularies both session engines publish to the application.
#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace session_core {

enum class SessionPhase : std::uint8_t {
  Idle = 0,
  Resolving = 1,
  Connecting = 2,
  NegotiatingProtocol = 3,
  NegotiatingSecurity = 4,
  AwaitingCredentials = 5,
  Authenticating = 6,
  AwaitingTrustDecision = 7,
  ReceivingServerInit = 8,
  SelectingSession = 9,
  InitializingFramebuffer = 10,
  Connected = 11,
  NegotiatingMedia = 12,
  MediaActive = 13,
  Reconnecting = 14,
  Disconnecting = 15,
  Closed = 16,
  Failed = 17,
};

enum class SecurityKind : std::uint8_t {
  None = 0,
  ClassicVncAuthentication = 1,
  AppleDiffieHellman = 2,
  AppleAskObserve = 3,
  AppleAskControl = 4,
  AppleSrp = 5,
  RdpHybrid = 6,
  RdpTls = 7,
  RdpPlain = 8,
};

enum class CredentialKind : std::uint8_t {
  AppleAccount = 0,
  VncPassword = 1,
  WindowsAccount = 2,
  AskPermission = 3,
  NoSecurity = 4,
};

// How a session waits before its next reconnection attempt.
struct ReconnectInfo {
  std::chrono::milliseconds delay{0};
  std::uint32_t attempt = 0;
  std::uint32_t max_attempts = 8;

  friend bool operator==(const ReconnectInfo&, const ReconnectInfo&) = default;
};

// What a session asks the user for before it can sign in.
struct SignInPrompt {
  std::vector<CredentialKind> offered;
  std::string message;
  std::optional<std::string> rejection;
  CredentialKind preselected = CredentialKind::AppleAccount;

  friend bool operator==(const SignInPrompt&, const SignInPrompt&) = default;
};

// Debug texts: the enumerator names, as written to the log.
std::string_view name(SessionPhase phase);
std::string_view name(SecurityKind kind);
std::string_view name(CredentialKind kind);

}  // namespace session_core

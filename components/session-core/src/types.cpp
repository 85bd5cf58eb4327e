/*
 * Turns session phase, security and credential values into text by using each value's number as an
 * index into a constant table. A table must therefore list its names in the order of its enum,
 * counted from zero.
 */
#include "session_core/types.hpp"

#include <array>

namespace session_core {

namespace {

// The cast to an unsigned type turns a negative value into a huge index, so one bound check covers
// both ends. Index 18 on the 18 phase names gives "unknown".
template <std::size_t N, class E>
std::string_view lookup(const std::array<std::string_view, N>& names, E value) {
  const auto index = static_cast<std::size_t>(value);
  return index < N ? names[index] : std::string_view("unknown");
}

// The size is written out, so a name missing from the list would leave an empty view at the end.
constexpr std::array<std::string_view, 18> phase_names{
    "Idle",
    "Resolving",
    "Connecting",
    "NegotiatingProtocol",
    "NegotiatingSecurity",
    "AwaitingCredentials",
    "Authenticating",
    "AwaitingTrustDecision",
    "ReceivingServerInit",
    "SelectingSession",
    "InitializingFramebuffer",
    "Connected",
    "NegotiatingMedia",
    "MediaActive",
    "Reconnecting",
    "Disconnecting",
    "Closed",
    "Failed",
};

constexpr std::array<std::string_view, 9> security_names{
    "None",          "ClassicVncAuthentication", "AppleDiffieHellman", "AppleAskObserve", "AppleAskControl",
    "AppleSrp",      "RdpHybrid",                "RdpTls",             "RdpPlain",
};

constexpr std::array<std::string_view, 5> credential_names{
    "AppleAccount", "VncPassword", "WindowsAccount", "AskPermission", "NoSecurity",
};

}  // namespace

std::string_view name(SessionPhase phase) { return lookup(phase_names, phase); }
std::string_view name(SecurityKind kind) { return lookup(security_names, kind); }
std::string_view name(CredentialKind kind) { return lookup(credential_names, kind); }

}  // namespace session_core

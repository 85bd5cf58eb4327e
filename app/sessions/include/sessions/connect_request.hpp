// What a caller hands over to open a session, and the callbacks the session reports through.
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "connection_store/profile.hpp"
#include "secure/secret.hpp"
#include "velmarquin/app/host_lookup.hpp"
#include "velmarquin/app/host_target.hpp"
#include "vnc_engine/session/config.hpp"

namespace velmarquin::app {

struct SessionOutcome {
  enum class Kind : std::uint8_t { Connected, Failed, Closed };
  Kind kind = Kind::Connected;
  std::string message;  // Failed only

  friend bool operator==(const SessionOutcome&, const SessionOutcome&) = default;
};

using OutcomeCallback = std::function<void(SessionOutcome)>;
using PasswordAcceptedCallback = std::function<void(const std::string& user_name, const secure::SecretString& password)>;
// The fingerprint of the host certificate an RDP session accepted, once it connected.
using CertificateCallback = std::function<void(std::array<std::uint8_t, 32>)>;

struct SessionViewSize {
  std::uint32_t width = 0;
  std::uint32_t height = 0;
};

struct AppleResolution {
  enum class Kind : std::uint8_t { Autofit, Window, Fixed };
  Kind kind = Kind::Autofit;
  std::uint16_t width = 0;
  std::uint16_t height = 0;
};

struct ConnectRequest {
  // Its protocol picks the engine.
  sidebar::HostAddress address;
  // What nearby services announce for the address's host and port; the engine falls back to
  // these when the name gives no address in time.
  std::vector<sidebar::SocketAddress> known_addresses;
  std::vector<std::int32_t> encodings;
  std::optional<std::string> username;
  std::optional<secure::SecretString> password;
  std::optional<std::string> profile;
  std::optional<std::string> name;
  std::shared_ptr<OutcomeCallback> on_connected;
  std::shared_ptr<PasswordAcceptedCallback> on_password_accepted;
  std::shared_ptr<CertificateCallback> on_certificate_accepted;
  std::optional<SessionViewSize> view;
  std::uint16_t view_scale = 100;
  AppleResolution apple_resolution;
  bool allow_no_security = true;
  bool view_only = false;
  bool shared = true;
  bool automatic_reconnect = true;
  bool high_performance = false;
  // The settings page's H.264 preference, read when the request is made.
  bool force_h264 = false;
  // The sign-in data came from the environment; a reconnect of the tab reads it again.
  bool environment_sign_in = false;
  std::optional<std::array<std::uint8_t, 32>> certificate_fingerprint;
  // RDP only: the desktop, colour, experience, sound and program options, and whether a missing
  // account is asked of the user.
  connection_store::RdpProfileOptions rdp;
  bool ask_credentials = true;
  bool clipboard = true;
  std::optional<vnc_engine::AppleSessionMode> apple_session;
  vnc_engine::Quality quality = vnc_engine::Quality::Adaptive;
};

inline constexpr std::size_t kMaxEndpointBytes = 1024;

}  // namespace velmarquin::app

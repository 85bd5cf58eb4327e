// Opening a session: the request a caller hands over, the checks, the engine start, the tab,
// and the tasks that follow the session on the runtime.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "app_state.hpp"
#include "runtime/channel.hpp"
#include "runtime/watch.hpp"
#include "secure/secret.hpp"
#include "velmarquin/app/host_rows.hpp"
#include "vnc_engine/session/spawn.hpp"

namespace velmarquin::app {

struct SessionOutcome {
  enum class Kind : std::uint8_t { Connected, Failed, Closed };
  Kind kind = Kind::Connected;
  std::string message;  // Failed only

  friend bool operator==(const SessionOutcome&, const SessionOutcome&) = default;
};

using OutcomeCallback = std::function<void(SessionOutcome)>;

enum class ConnectProtocol : std::uint8_t { Vnc = 0, Rdp = 1 };

struct AppleResolution {
  enum class Kind : std::uint8_t { Autofit, Window, Fixed };
  Kind kind = Kind::Autofit;
  std::uint16_t width = 0;
  std::uint16_t height = 0;
};

// The RDP options ride along unused until the RDP engine exists.
struct ConnectRequest {
  std::string address;
  std::vector<std::int32_t> encodings;
  std::optional<std::string> username;
  std::optional<secure::SecretString> password;
  std::optional<std::string> profile;
  std::optional<std::string> name;
  std::shared_ptr<OutcomeCallback> on_connected;
  std::shared_ptr<PasswordAcceptedCallback> on_password_accepted;
  std::optional<SessionViewSize> view;
  std::uint16_t view_scale = 100;
  AppleResolution apple_resolution;
  ConnectProtocol protocol = ConnectProtocol::Vnc;
  bool allow_no_security = true;
  bool view_only = false;
  bool shared = true;
  bool automatic_reconnect = true;
  bool high_performance = false;
  std::optional<std::array<std::uint8_t, 32>> certificate_fingerprint;
  bool clipboard = true;
  std::optional<vnc_engine::AppleSessionMode> apple_session;
  vnc_engine::Quality quality = vnc_engine::Quality::Adaptive;
};

inline constexpr std::size_t kMaxEndpointBytes = 1024;

// The endpoint: the address without Unicode white space at either end.
std::string trim_endpoint(std::string_view address);

// True when a tab was added.
bool connect_host(AppState& state, ConnectRequest request, bool replace, std::uint64_t tab_id);

// A connection to an address that is not a saved host, with the sign-in data of the environment.
void connect_address(AppState& state, std::string address, std::optional<std::string> name, std::uint8_t protocol,
                     bool reconnect, std::uint64_t tab_id);

namespace sidebar {
// The first tab that shows the host: a saved host by its id, an address by the endpoint, both
// compared byte for byte.
std::optional<std::size_t> find_tab_for_host(const AppState& state, const HostTarget& target);
}  // namespace sidebar

// The engine's configuration for a VNC request (High Performance is decided separately).
vnc_engine::session::SessionConfig build_vnc_config(const ConnectRequest& request, const std::string& endpoint);

// The environment's sign-in data for connect_address: RFB_VNC_PASSWORD, then the Apple pair
// (both or neither), and RFB_HIGH_PERFORMANCE.
struct EnvironmentSignIn {
  std::optional<std::string> username;
  std::optional<secure::SecretString> password;
  bool high_performance = false;
};
std::expected<EnvironmentSignIn, std::string> read_environment_sign_in();

// The watcher's console-session step: whether the UI is to show the choice. `try_send` queues the
// preferred mode without waiting and says whether the queue took it.
bool session_choice_step(const std::optional<session_core::SessionChoicePrompt>& prompt,
                         std::optional<vnc_engine::AppleSessionMode> preferred, bool& choice_sent,
                         const std::function<bool(vnc_engine::AppleSessionMode)>& try_send);

// The outcome a snapshot's phase reports, if any; Connected only once per watcher.
std::optional<SessionOutcome> outcome_step(const session_core::SessionSnapshot& snapshot, bool& connected_reported);

// The tasks that follow a session. They touch no application state: everything they see is
// posted to the UI thread.
asio::awaitable<void> watch_vnc_session(std::uint64_t tab_id,
                                        runtime::Watch<session_core::SessionSnapshot>::Receiver states,
                                        runtime::Channel<vnc_engine::session::Command> commands,
                                        std::shared_ptr<OutcomeCallback> on_connected,
                                        std::optional<vnc_engine::AppleSessionMode> preferred);
asio::awaitable<void> forward_pointer_images(
    std::uint64_t tab_id,
    runtime::Watch<std::shared_ptr<const vnc_engine::session::PointerImage>>::Receiver images);

}  // namespace velmarquin::app

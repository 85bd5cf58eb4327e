// The "rdp-session" thread: one protocol-library instance on a socket the runtime connected. It
// reports through `events` and waits for the trust decision and for its stop through a WinPR
// event; only the supervisor's task publishes.
#pragma once

#include "rdp_engine/session/config.hpp"
#include "rdp_engine/session/snapshot.hpp"
#include "runtime/channel.hpp"
#include "session_core/error.hpp"
#include "session_core/types.hpp"

#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>
#include <variant>

namespace rdp_engine::session::connection {

namespace event {
struct Phase {
  session_core::SessionPhase phase;
};
// The presented certificate; `change` when the user must decide.
struct Certificate {
  Fingerprint presented{};
  std::optional<CertificateChange> change;
};
struct Secured {
  std::uint32_t selected_protocol = 0;
};
struct Connected {
  DesktopSize size;
};
// The thread's last event: nothing for a stop that was asked for.
struct Ended {
  std::optional<session_core::error::SessionError> error;
};
}  // namespace event

using Event = std::variant<event::Phase, event::Certificate, event::Secured, event::Connected, event::Ended>;

// What the thread is given; copied from the session's configuration for one attempt.
struct Settings {
  RdpConfig config;  // credentials removed
  std::optional<RdpCredentials> account;
  std::string server_name;
};

class Connection {
 public:
  // Takes the connected socket's descriptor; the thread starts at once.
  Connection(Settings settings, int socket);
  ~Connection();  // stops and joins
  Connection(const Connection&) = delete;
  Connection& operator=(const Connection&) = delete;

  runtime::Channel<Event>& events();
  void answer_trust(bool accept);
  // Aborts whatever the thread waits for; it then ends with Ended.
  void stop();
  void join();

  struct Shared;

 private:
  std::shared_ptr<Shared> shared_;
  std::thread thread_;
};

}  // namespace rdp_engine::session::connection

// Everything one RDP session's tasks share across its connection attempts, and the one way a
// phase change is published.
#pragma once

#include "framebuffer/framebuffer.hpp"
#include "framebuffer/mailbox.hpp"
#include "framebuffer/shared_framebuffer.hpp"
#include "rdp_engine/graphics/pointer_image.hpp"
#include "rdp_engine/clipboard/bridge.hpp"
#include "rdp_engine/session/command.hpp"
#include "rdp_engine/session/config.hpp"
#include "rdp_engine/session/snapshot.hpp"
#include "runtime/cancellation.hpp"
#include "runtime/channel.hpp"
#include "runtime/watch.hpp"
#include "session_core/error.hpp"
#include "session_core/input.hpp"
#include "session_core/transport.hpp"

#include <array>
#include <atomic>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <variant>

namespace runtime {
class BlockingPool;
}

namespace rdp_engine::session {

inline constexpr std::size_t kCommandChannelCapacity = 64;
inline constexpr std::uint32_t kMaxReconnectAttempts = 8;

using framebuffer::SharedFramebuffer;

namespace outcome {
struct ClosedByApplication {};
struct EndedQuietly {};
struct Ended {
  std::string text;
  std::uint32_t code = 0;
  session_core::error::HostEndCause category = session_core::error::HostEndCause::HostEndedOther;
};
}  // namespace outcome

// The host's auto-reconnect cookie (its logon id and random bits), offered by the next attempt.
struct ReconnectCookie {
  bool present = false;
  std::uint32_t logon_id = 0;
  std::array<std::uint8_t, 16> random{};
  friend bool operator==(const ReconnectCookie&, const ReconnectCookie&) = default;
};

// How an active connection ended without an error.
using LoopOutcome = std::variant<outcome::ClosedByApplication, outcome::EndedQuietly, outcome::Ended>;

struct SessionContext {
  RdpConfig config;
  // config.address, read once; each connection opens it and names its host to TLS and CredSSP.
  session_core::transport::EndpointReading endpoint;
  RdpSnapshot state;
  runtime::Channel<Command> commands;
  runtime::CancellationToken cancel;
  runtime::Watch<RdpSnapshot> state_sender;
  std::shared_ptr<std::atomic<std::uint64_t>> bytes_sent = std::make_shared<std::atomic<std::uint64_t>>(0);
  std::shared_ptr<SharedFramebuffer> framebuffer;
  std::shared_ptr<framebuffer::UpdateMailbox> mailbox;
  std::shared_ptr<session_core::input::InputRoute> input;
  runtime::BlockingPool* blocking_pool = nullptr;
  ReconnectCookie reconnect_cookie{};
  // The last Resize as asked, until display control has carried it to the host.
  std::optional<std::pair<std::uint32_t, std::uint32_t>> pending_resize{};
  bool ever_established = false;
  bool established = false;
  // The host's pointer shape; none is the default pointer.
  runtime::Watch<std::shared_ptr<const graphics::PointerImage>> pointer_images{nullptr};
  // Pixels drawn per codec, saturating, as the graphics pipeline indexes them.
  std::array<std::uint64_t, 8> codec_counters{};
  // Lives as long as the session, across its connections.
  std::shared_ptr<clipboard::SharedBridge> clipboard = std::make_shared<clipboard::SharedBridge>();
};

// Sends a copy of the state, with the current sent-byte total.
void publish(SessionContext& context);
// Sets the phase, logs "state" at debug and publishes.
void publish_phase(SessionContext& context, session_core::SessionPhase phase);

// What a command does while the session waits for the user or for a reconnection.
enum class WaitingCommand : std::uint8_t { Applied, Dropped, Disconnect };

// Resize, SetKeyboardMode and SetViewOnly change the configuration; clipboard commands go to the
// bridge without a channel; Disconnect is reported; everything else is dropped. TrustCertificate and SignIn are the callers' own business.
WaitingCommand apply_waiting_command(SessionContext& context, const Command& command);

}  // namespace rdp_engine::session

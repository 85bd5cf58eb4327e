// The record through which a session tells the application what state it is in. The actor
// keeps the current one and publishes a copy on every change; readers see only the newest.
#pragma once

#include "rfb_protocol/decoder/sink.hpp"
#include "vnc_engine/media/stats.hpp"
#include "rfb_protocol/types.hpp"
#include "session_core/error.hpp"
#include "session_core/types.hpp"
#include "runtime/watch.hpp"
#include "vnc_engine/session/config.hpp"

#include <array>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace vnc_engine::transfer {

enum class TransferDirection : std::uint8_t { ToServer = 0, FromServer = 1 };

// One file transfer as the snapshot lists it; the transfer code fills it.
struct TransferEntry {
  enum class State : std::uint8_t { Queued, Running, Done, Failed, Cancelled };

  std::string name;
  State state = State::Queued;
  std::optional<std::string> message;
  std::optional<std::pair<std::string, bool>> detail;
  std::uint64_t done_bytes = 0;
  std::uint64_t total_bytes = 0;
  std::uint32_t id = 0;
  TransferDirection direction = TransferDirection::ToServer;

  friend bool operator==(const TransferEntry&, const TransferEntry&) = default;
};

}  // namespace vnc_engine::transfer


namespace session_core {

struct SessionChoicePrompt {
  std::string console_user;
  // Per session-choice mode number 0 to 3.
  std::array<bool, 4> allowed{};
  bool previously_refused = false;

  friend bool operator==(const SessionChoicePrompt&, const SessionChoicePrompt&) = default;
};

// What the host offers for a drag out of the session.
struct DragOffer {
  // The drag asked of the host that this offer answers.
  std::uint32_t id = 0;
  std::vector<std::pair<std::string, std::vector<std::uint8_t>>> flavors;
  std::optional<std::vector<std::uint8_t>> image_png;
  // The host paths of the offered files, in order.
  std::vector<std::string> files;

  friend bool operator==(const DragOffer&, const DragOffer&) = default;
};

struct EncodingCount {
  std::uint64_t count = 0;
  std::int32_t encoding = 0;

  friend bool operator==(const EncodingCount&, const EncodingCount&) = default;
};

struct SessionSnapshot {
  SessionPhase phase = SessionPhase::Idle;
  std::optional<SecurityKind> security;
  bool encrypted_input = false;
  bool encrypted_screen = false;
  std::optional<std::string> server_name;
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  vnc_engine::Quality quality = vnc_engine::Quality::Adaptive;
  std::optional<error::SessionError> last_error;
  std::optional<ReconnectInfo> reconnect;
  std::optional<std::chrono::steady_clock::time_point> connected_at;

  std::optional<rfb_protocol::types::AppleServerInitPrefix> apple;
  bool drag_supported = false;
  bool transfers_supported = false;
  bool pasteboard_supported = false;
  bool apple_status_flag_1 = false;
  bool apple_status_flag_2 = false;
  std::optional<rfb_protocol::decoder::DisplayLayout> display_layout;
  std::shared_ptr<const rfb_protocol::decoder::UserInfo> console_user_info;

  std::optional<SignInPrompt> sign_in_prompt;
  std::optional<SessionChoicePrompt> session_choice_prompt;
  std::shared_ptr<const DragOffer> drag_offer;

  std::uint64_t bytes_received = 0;
  std::uint64_t bytes_sent = 0;
  std::uint64_t rectangles = 0;
  std::uint64_t pixels = 0;
  std::uint64_t decode_micros = 0;
  std::uint32_t reconnects = 0;
  std::uint64_t receive_rate = 0;
  std::uint64_t send_rate = 0;
  std::uint64_t decode_load = 0;
  std::vector<EncodingCount> encoding_stats;
  std::vector<EncodingCount> recent_encodings;
  std::optional<std::array<std::uint64_t, 3>> media_rates;
  std::vector<vnc_engine::transfer::TransferEntry> transfers;
  std::optional<vnc_engine::media::MediaStats> media_stats;
};

}  // namespace session_core

namespace vnc_engine::session {

// The host's command set read from the Apple prefix: number n is bit 7 - (n mod 8) of opaque
// byte n div 8. Empty without a prefix.
bool host_accepts(const std::optional<rfb_protocol::types::AppleServerInitPrefix>& apple, std::uint8_t number);

// The numbers of that set in ascending order, joined with ","; empty without a prefix.
std::string command_set_text(const std::optional<rfb_protocol::types::AppleServerInitPrefix>& apple);

// The actor's current snapshot, the watch it is published on, and the writer's byte counter
// that each publication reads into `bytes_sent`. Only the session's own task touches it.
class SnapshotPublisher {
 public:
  SnapshotPublisher(runtime::Watch<session_core::SessionSnapshot> watch,
                    std::shared_ptr<std::atomic<std::uint64_t>> bytes_written);

  session_core::SessionSnapshot& snapshot() { return snapshot_; }
  const session_core::SessionSnapshot& snapshot() const { return snapshot_; }
  const std::shared_ptr<std::atomic<std::uint64_t>>& bytes_written() const { return bytes_written_; }

 private:
  friend void publish_snapshot(SnapshotPublisher& publisher);
  session_core::SessionSnapshot snapshot_;
  runtime::Watch<session_core::SessionSnapshot> watch_;
  std::shared_ptr<std::atomic<std::uint64_t>> bytes_written_;
};

// Copies the snapshot, fills `bytes_sent` from the writer's counter and replaces the watch's value.
void publish_snapshot(SnapshotPublisher& publisher);

// Logs "state" when the phase changes, stores it and publishes (also when it did not change).
void log_phase_change(SnapshotPublisher& publisher, session_core::SessionPhase phase);

}  // namespace vnc_engine::session

#include "vnc_engine/session/snapshot.hpp"

#include "logging/log.hpp"

namespace vnc_engine::session {

bool host_accepts(const std::optional<rfb_protocol::types::AppleServerInitPrefix>& apple, std::uint8_t number) {
  return apple && apple->accepts_message(number);
}

std::string command_set_text(const std::optional<rfb_protocol::types::AppleServerInitPrefix>& apple) {
  std::string text;
  if (!apple) return text;
  for (unsigned n = 0; n < 128; ++n) {
    if (!apple->accepts_message(static_cast<std::uint8_t>(n))) continue;
    if (!text.empty()) text += ',';
    text += std::to_string(n);
  }
  return text;
}

SnapshotPublisher::SnapshotPublisher(runtime::Watch<session_core::SessionSnapshot> watch,
                                     std::shared_ptr<std::atomic<std::uint64_t>> bytes_written)
    : watch_(std::move(watch)), bytes_written_(std::move(bytes_written)) {}

void publish_snapshot(SnapshotPublisher& publisher) {
  session_core::SessionSnapshot copy = publisher.snapshot_;
  copy.bytes_sent = publisher.bytes_written_ ? publisher.bytes_written_->load(std::memory_order_relaxed) : 0;
  // The replaced value is dropped here, at once.
  publisher.watch_.send_replace(std::move(copy));
}

void log_phase_change(SnapshotPublisher& publisher, session_core::SessionPhase phase) {
  auto& snapshot = publisher.snapshot();
  if (snapshot.phase != phase) {
    logging::debug("vnc_engine::session::actor", "state",
                   {{"from", session_core::name(snapshot.phase)}, {"to", session_core::name(phase)}});
  }
  snapshot.phase = phase;
  publish_snapshot(publisher);
}

}  // namespace vnc_engine::session

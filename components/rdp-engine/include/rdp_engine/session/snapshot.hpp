// The record through which an RDP session tells the application what state it is in; the
// supervisor keeps the current one and publishes a copy on every change.
#pragma once

#include "rdp_engine/session/config.hpp"
#include "session_core/error.hpp"
#include "session_core/types.hpp"

#include <chrono>
#include <cstdint>
#include <optional>
#include <utility>
#include <vector>

namespace rdp_engine::session {

// The remembered fingerprint (absent when none is remembered yet) and the presented one.
struct CertificateChange {
  std::optional<Fingerprint> remembered;
  Fingerprint presented{};
  friend bool operator==(const CertificateChange&, const CertificateChange&) = default;
};

struct PcmFormat {
  std::uint32_t sample_rate = 0;
  std::uint16_t channels = 0;
  friend bool operator==(const PcmFormat&, const PcmFormat&) = default;
};

struct GraphicsActivity {
  std::uint64_t count = 0;
  std::uint8_t kind = 0;
  friend bool operator==(const GraphicsActivity&, const GraphicsActivity&) = default;
};

struct DesktopSize {
  std::uint16_t width = 0;
  std::uint16_t height = 0;
  friend bool operator==(const DesktopSize&, const DesktopSize&) = default;
};

struct RdpSnapshot {
  session_core::SessionPhase phase = session_core::SessionPhase::Idle;
  std::optional<session_core::SecurityKind> security;
  // 0 CredSSP over TLS, 1 TLS only.
  std::optional<std::uint8_t> transport_protection;
  bool encrypted = false;
  std::optional<Fingerprint> presented_certificate;
  std::optional<CertificateChange> certificate_change;
  std::optional<session_core::SignInPrompt> sign_in_prompt;
  std::optional<session_core::error::SessionError> last_error;
  std::optional<session_core::ReconnectInfo> reconnect;
  std::uint32_t reconnects = 0;
  std::optional<std::chrono::steady_clock::time_point> connected_at;
  std::optional<DesktopSize> desktop_size;
  std::optional<std::pair<std::uint32_t, std::uint32_t>> graphics_output_size;
  bool display_control_ready = false;
  std::uint8_t pointer_hidden = 0;
  std::optional<PcmFormat> sound_format;
  std::vector<GraphicsActivity> graphics_activity;
  std::uint64_t bytes_received = 0;
  std::uint64_t bytes_sent = 0;
  std::uint64_t rectangles = 0;
  std::uint64_t pixels = 0;
  std::uint64_t receive_rate = 0;
  std::uint64_t send_rate = 0;
  std::uint64_t third_rate = 0;
};

}  // namespace rdp_engine::session

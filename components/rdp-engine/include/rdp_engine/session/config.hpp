// What the application gives a new RDP session, and the small text rules that shape what the
// session sends: the account split, the server name, the desktop size and the performance flags.
#pragma once

#include "secure/secret.hpp"
#include "session_core/transport.hpp"
#include "velmarquin/gfx/compositor.hpp"

#include <asio/ip/tcp.hpp>

#include <array>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace framebuffer {
class PixelStorageProvider;
}

namespace rdp_engine::session {

// Where key combinations go; for RDP also whether typed characters go as scancodes (Remote) or
// as Unicode characters of the local layout (Local).
enum class KeyboardMode : std::uint8_t { Remote = 0, Local = 1 };

using Fingerprint = std::array<std::uint8_t, 32>;

struct RdpCredentials {
  std::string user;
  secure::SecretString password;
  std::optional<std::string> domain;
};

struct RemoteProgram {
  std::string command;
  std::string directory;
};

// One open stream of interleaved signed 16-bit PCM on this computer's sound output; dropping it
// stops its playback thread.
class SoundOutput {
 public:
  virtual ~SoundOutput() = default;
  // Appends to the playback buffer and returns at once.
  virtual void push_samples(std::span<const std::int16_t> samples) = 0;
  // Gains of 0.0 to 1.0 for the samples played from now on.
  virtual void set_volume(float left, float right) = 0;
};

// Where host sound is played. open waits for the output to start, and gives nothing when it
// cannot be started.
class SoundOutputFactory {
 public:
  virtual ~SoundOutputFactory() = default;
  virtual std::unique_ptr<SoundOutput> open(std::uint32_t sample_rate, std::uint16_t channels) = 0;
};

struct RdpConfig {
  std::string address;
  std::vector<asio::ip::tcp::endpoint> known_addresses;
  std::string client_name = "Velmarquin";
  std::optional<RemoteProgram> program;
  std::optional<std::filesystem::path> recording_folder;
  std::optional<RdpCredentials> credentials;
  std::shared_ptr<framebuffer::PixelStorageProvider> pixel_storage;
  std::shared_ptr<SoundOutputFactory> sound_output;
  // With one, the host draws through the Graphics Pipeline into it; without, into the framebuffer.
  velmarquin::gfx::CompositorHandle compositor;
  std::optional<std::uint16_t> scale;
  std::uint16_t width = 1280;
  std::uint16_t height = 800;
  std::uint32_t color_depth = 32;
  std::uint32_t keyboard_layout = 0x409;
  bool wallpaper = true;
  bool font_smoothing = true;
  bool visual_styles = true;
  bool desktop_composition = false;
  bool window_drag = false;
  bool animations = false;
  bool ask_credentials = false;
  bool view_only = false;
  bool auto_reconnect = false;
  bool clipboard = true;
  // RemoteFX tiles and progressive regions are decoded on session_core::default_decode_threads()
  // threads of the session's own; off, the graphics pipeline's thread decodes them itself.
  bool parallel_decoding = true;
  KeyboardMode keyboard_mode = KeyboardMode::Remote;
  std::optional<Fingerprint> trusted_certificate;
  std::array<std::uint8_t, 3> modifier_map{0, 1, 2};

  static RdpConfig create(std::string address);
  RdpConfig&& with_credentials(std::string_view account, std::string_view password) &&;
  RdpConfig&& with_sound_output(std::shared_ptr<SoundOutputFactory> factory) &&;
  RdpConfig&& with_compositor(std::unique_ptr<velmarquin::gfx::Compositor> compositor) &&;
};

struct AccountName {
  std::string user;
  std::optional<std::string> domain;
  friend bool operator==(const AccountName&, const AccountName&) = default;
};

// DOMAIN\user at the first backslash, else user@domain at the last at sign, else all user.
AccountName split_account_name(std::string_view account);

// The host name TLS and CredSSP are given: brackets and a port taken off, a bare IPv6 kept whole.
std::string server_name_from_address(std::string_view address);

// The host the session's socket opens, as read from the address once; an address that is no
// host and port (opened only through known addresses) falls back to server_name_from_address.
std::string server_name(const session_core::transport::EndpointReading& endpoint, std::string_view address);

// MS-RDPBCGR performanceFlags from the six experience switches.
std::uint32_t performance_flags(const RdpConfig& config);

// The width made even, both sides clamped to 200..8192, as display control requires.
std::pair<std::uint32_t, std::uint32_t> adjust_desktop_size(std::uint32_t width, std::uint32_t height);

}  // namespace rdp_engine::session

// A saved host (a bookmark): the record, its defaults, its check, and its JSON document.
#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "connection_store/id.hpp"
#include "connection_store/json.hpp"
#include "connection_store/timestamp.hpp"
#include "connection_store/validation.hpp"

namespace connection_store {

inline constexpr std::uint32_t kBookmarkSchemaVersion = 2;

enum class Protocol : std::uint8_t { Vnc, Rdp };
enum class ScaleMode : std::uint8_t { Fit, Actual };

struct ViewerOptions {
  ScaleMode scale_mode = ScaleMode::Fit;
  bool linear_filtering = true;
  bool operator==(const ViewerOptions&) const = default;
};

enum class EncodingPreference : std::uint8_t { AppleMultiVariant, Tight, Zrle, Zlib, Hextile, CopyRect, Raw };
enum class PixelPreference : std::uint8_t { Auto, TrueColor32, TrueColor16 };
enum class AppleSessionPreference : std::uint8_t {
  Ask,
  ShareConsoleAsking,
  ShareConsoleWithoutAsking,
  VirtualDisplay,
};

// Shared shape of the two resolution choices; width and height are zero unless Fixed.
template <class Tag>
struct ResolutionChoice {
  enum class Kind : std::uint8_t { Autofit, Window, Fixed };
  Kind kind = Kind::Autofit;
  std::uint16_t width = 0;
  std::uint16_t height = 0;

  static ResolutionChoice autofit() { return {}; }
  static ResolutionChoice window() { return {Kind::Window, 0, 0}; }
  static ResolutionChoice fixed(std::uint16_t w, std::uint16_t h) { return {Kind::Fixed, w, h}; }
  bool operator==(const ResolutionChoice&) const = default;
};
using AppleResolution = ResolutionChoice<struct AppleResolutionTag>;
using RdpResolution = ResolutionChoice<struct RdpResolutionTag>;

struct AppleProfileOptions {
  AppleSessionPreference session = AppleSessionPreference::Ask;
  bool high_performance = false;
  AppleResolution resolution;
  bool operator==(const AppleProfileOptions&) const = default;
};

struct VncProfileOptions {
  bool shared = true;
  std::vector<EncodingPreference> preferred_encodings;
  PixelPreference preferred_pixel_format = PixelPreference::Auto;
  AppleProfileOptions apple;
  bool operator==(const VncProfileOptions&) const = default;
};

struct RdpScale {
  enum class Kind : std::uint8_t { Auto, Percent };
  Kind kind = Kind::Auto;
  std::uint16_t percent = 0;  // zero unless Percent

  static RdpScale automatic() { return {}; }
  static RdpScale of_percent(std::uint16_t p) { return {Kind::Percent, p}; }
  bool operator==(const RdpScale&) const = default;
};

// Index 0 to 3; stored as the number of bits.
enum class ColorDepth : std::uint8_t { Bits32, Bits24, Bits16, Bits15 };
std::uint32_t bits(ColorDepth depth);

struct RdpExperience {
  bool wallpaper = true;
  bool font_smoothing = true;
  bool visual_styles = true;
  bool desktop_composition = false;
  bool window_drag = false;
  bool animations = false;
  bool operator==(const RdpExperience&) const = default;
};

enum class RdpSound : std::uint8_t { Local, Off };

struct RdpProgram {
  std::string command;
  std::string directory;  // empty for none
  bool operator==(const RdpProgram&) const = default;
};

struct RdpProfileOptions {
  RdpResolution resolution;
  RdpScale scale;
  ColorDepth color_depth = ColorDepth::Bits32;
  RdpExperience experience;
  RdpSound sound = RdpSound::Local;
  std::optional<RdpProgram> program;
  bool operator==(const RdpProfileOptions&) const = default;
};

class ConnectionProfile {
 public:
  // A new host with a fresh id and every default; the timestamps are `now` to the whole second.
  ConnectionProfile(std::string name, std::string host, std::uint16_t port, const Timestamp& now);

  std::expected<void, ValidationError> validate() const;

  // Appends the document (without the final line feed); fails only for a timestamp that RFC 3339
  // text cannot express.
  std::expected<void, std::string> write_json(std::string& out) const;
  std::expected<json::Document, std::string> to_document() const;
  // The top-level object after the schema check and upgrade.
  static std::expected<ConnectionProfile, std::string> read_json(const json::Value& object);

  std::uint32_t schema_version = kBookmarkSchemaVersion;
  ProfileId id;
  std::string name;
  std::string host;
  std::uint16_t port = 0;
  Protocol protocol = Protocol::Vnc;
  std::optional<std::string> username;
  std::optional<std::string> credential_ref;
  std::optional<std::string> certificate_fingerprint;
  bool view_only = false;
  bool clipboard = true;
  bool automatic_reconnect = true;
  ViewerOptions viewer;
  VncProfileOptions vnc;
  RdpProfileOptions rdp;
  Timestamp created_at;
  Timestamp updated_at;
  std::optional<Timestamp> last_connected_at;

  bool operator==(const ConnectionProfile&) const = default;

 private:
  explicit ConnectionProfile(ProfileId profile_id) : id(std::move(profile_id)) {}
};

// "host:port", the host in brackets when it holds ":" and does not start with "[".
std::string format_host_port(std::string_view host, std::uint16_t port);
std::string format_host_port(const ConnectionProfile& profile);

// Enumerator names (debug texts).
std::string_view name(Protocol value);
std::string_view name(ScaleMode value);
std::string_view name(EncodingPreference value);
std::string_view name(PixelPreference value);
std::string_view name(AppleSessionPreference value);
std::string_view name(RdpSound value);
std::string_view name(ColorDepth value);
std::string_view name(RdpScale::Kind value);
template <class Tag>
std::string_view name(typename ResolutionChoice<Tag>::Kind value) {
  using Kind = typename ResolutionChoice<Tag>::Kind;
  return value == Kind::Autofit ? "Autofit" : value == Kind::Window ? "Window" : "Fixed";
}
inline std::string_view name(AppleResolution::Kind value) { return name<AppleResolutionTag>(value); }
inline std::string_view name(RdpResolution::Kind value) { return name<RdpResolutionTag>(value); }

// The names the files store.
std::string_view stored_name(Protocol value);
std::string_view stored_name(ScaleMode value);
std::string_view stored_name(EncodingPreference value);
std::string_view stored_name(PixelPreference value);
std::string_view stored_name(AppleSessionPreference value);
std::string_view stored_name(RdpSound value);

// Readers and writers of the nested records, shared with the recent-sessions file.
json::Read<Protocol> read_protocol(const json::Value& value);

}  // namespace connection_store

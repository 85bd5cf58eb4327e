// The host being edited: the values the editor shows for it, the option codes its switches and
// choices report, and the checked transfer of the editor's texts at save time.
#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>

#include "connection_store/profile.hpp"
#include "connection_store/timestamp.hpp"
#include "velmarquin/app/age.hpp"
#include "velmarquin/app/host_rows.hpp"

namespace velmarquin::app::sidebar {

struct EditedHost {
  std::string title;  // the saved host's name; empty for a host not saved yet
  connection_store::ConnectionProfile profile;
  bool is_new = false;
  bool forget_password = false;  // applied by the save
};

// The editor's texts and protocol choice: shown when the editor opens, read when the host is
// saved.
struct HostEditorFields {
  std::string name;
  std::string host;
  std::string port;
  std::string account;
  std::string apple_width;
  std::string apple_height;
  std::string rdp_width;
  std::string rdp_height;
  std::string program;
  std::string folder;
  connection_store::Protocol protocol = connection_store::Protocol::Vnc;
  bool operator==(const HostEditorFields&) const = default;
};

// What the editor shows for a profile. Choice indices are those of the editor's choice rows.
struct HostEditorValues {
  HostEditorFields fields;
  std::string certificate;
  Age last_connected;
  Age saved;
  std::uint8_t session_choice = 0;    // ask, virtual display, share asking, take without asking
  std::uint8_t apple_resolution = 0;  // autofit, window, fixed
  std::uint8_t rdp_resolution = 0;    // autofit, window, fixed
  std::uint8_t scale_choice = 0;      // automatic, then 100 .. 300 percent
  std::uint8_t colour_choice = 0;     // 32, 24, 16, 15 bits
  std::uint8_t sound_choice = 0;      // on this computer, off
  bool password_saved = false;
  bool high_performance = false;
  bool shared = false;
  bool view_only = false;
  bool clipboard = false;
  bool automatic_reconnect = false;
  bool wallpaper = false;
  bool font_smoothing = false;
  bool visual_styles = false;
  bool desktop_composition = false;
  bool window_drag = false;
  bool animations = false;
  bool operator==(const HostEditorValues&) const = default;
};

// A new host: no name or host, port 5900, a fresh id.
EditedHost new_edited_host(const connection_store::Timestamp& now);
// The host a row key opens the editor on: a copy of the saved host, or a new host prefilled from a
// nearby service or a recent entry whose saved host is gone; nothing for any other key.
std::optional<EditedHost> edited_host_for_key(const HostLists& lists, std::string_view key,
                                              const connection_store::Timestamp& now);

HostEditorValues host_editor_values(const connection_store::ConnectionProfile& profile,
                                    const connection_store::Timestamp& now);

// The record of the editor model's one row.
struct HostEditorForm {
  std::string last_connected_text;
  std::string last_saved_text;
  std::string remembered_certificate;
  std::string notice;
  std::string saved_name;
  std::int32_t last_connected_count = 0;
  std::int32_t last_connected_unit = 0;  // AgeUnit
  std::int32_t last_saved_count = 0;
  std::int32_t last_saved_unit = 0;
  std::int32_t apple_resolution = 0;
  std::int32_t apple_session = 0;
  std::int32_t rdp_colors = 0;
  std::int32_t rdp_resolution = 0;
  std::int32_t rdp_scale = 0;
  std::int32_t rdp_sound = 0;
  bool busy = false;
  bool sync_clipboard = false;
  bool confirming_delete = false;
  bool password_saved = false;
  bool high_performance = false;
  bool is_new = false;
  bool animations = false;
  bool composition = false;
  bool font_smoothing = false;
  bool visual_styles = false;
  bool wallpaper = false;
  bool window_drag = false;
  bool auto_reconnect = false;
  bool keep_other_viewers = false;
  bool view_only = false;
  bool operator==(const HostEditorForm&) const = default;
};

// What the form shows beside the values, kept by the sidebar state.
struct HostEditorStatus {
  std::string notice;
  bool busy = false;
  bool confirming_delete = false;
};

HostEditorForm host_editor_form(const EditedHost& host, const HostEditorStatus& status,
                                const connection_store::Timestamp& now);

// Option codes; the editor names them with the key texts below.
enum class HostOptionKey : std::uint8_t {
  Session = 0,
  HighPerformance = 1,
  AppleResolution = 2,
  Shared = 3,
  ViewOnly = 4,
  Clipboard = 5,
  Reconnect = 6,
  Resolution = 7,
  Scale = 8,
  Colors = 9,
  Wallpaper = 10,
  FontSmoothing = 11,
  VisualStyles = 12,
  Composition = 13,
  WindowDrag = 14,
  Animations = 15,
  Sound = 16,
  ForgetCertificate = 17,  // the certificate's Forget button; no key text
};

inline constexpr std::uint8_t kNoOptionCode = 255;

// The key the editor sends; empty for ForgetCertificate.
std::string_view key_text(HostOptionKey key);
// Byte-for-byte comparison.
std::optional<HostOptionKey> parse_host_option_key(std::string_view text);
bool is_switch(HostOptionKey key);

// A switch key as code | state << 8; kNoOptionCode for any other key.
std::uint16_t option_code_for_key(std::string_view key, bool on);
// A choice key's code; kNoOptionCode for any other key.
std::uint8_t choice_code_for_key(std::string_view key);

struct HostOption {
  std::uint8_t code = kNoOptionCode;
  std::uint8_t state = 0;  // switches
  std::uint32_t index = 0;  // choices

  static HostOption from_switch_value(std::uint16_t value) {
    return {static_cast<std::uint8_t>(value & 0xFF), static_cast<std::uint8_t>(value >> 8), 0};
  }
  static HostOption choice(std::uint8_t code, std::uint32_t index) { return {code, 0, index}; }
};

// Whether the option was taken; an index a choice does not know, or an unknown code, changes
// nothing.
bool apply_host_option(const HostOption& option, connection_store::ConnectionProfile& profile);

inline constexpr std::uint16_t kDefaultAppleFixedWidth = 2560;
inline constexpr std::uint16_t kDefaultAppleFixedHeight = 1600;
inline constexpr std::uint16_t kDefaultRdpFixedWidth = 1280;
inline constexpr std::uint16_t kDefaultRdpFixedHeight = 800;

connection_store::Protocol protocol_from_choice(std::int32_t choice);
std::int32_t protocol_choice(connection_store::Protocol protocol);

inline constexpr std::string_view kPortError = "the port must be a number from 1 to 65535";
inline constexpr std::string_view kSizeError = "the width and height must be 200 to 8192 pixels";

// Puts the working copy's fixed size into the size texts left empty, for the protocol's fixed
// resolution, so that the size the fields show is the one saved. The editor calls it after a
// resolution choice; true when a text changed.
bool fill_empty_size_texts(const connection_store::ConnectionProfile& profile, HostEditorFields& fields);

// The size texts are read only where their row shows: the Apple size while High performance is
// on, the RDP size while its resolution is fixed; otherwise the working copy keeps its size.
// On failure the profile may be partly updated: apply to a copy.
std::expected<void, std::string> apply_form_fields(const HostEditorFields& fields,
                                                   connection_store::ConnectionProfile& profile);
std::expected<std::uint16_t, std::string> parse_size_text(std::string_view text);

// The port text after the protocol choice: the chosen default when the text is empty or is the
// other protocol's default, else nothing (the text stays as typed).
std::optional<std::string> port_text_after_protocol_choice(std::string_view port_text, std::int32_t choice);

// "abcd ef01 ..." in upper case.
std::string certificate_text(std::string_view fingerprint);

}  // namespace velmarquin::app::sidebar

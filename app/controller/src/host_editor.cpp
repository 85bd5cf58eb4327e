#include "velmarquin/app/host_editor.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <array>
#include <cstdlib>

#include "text.hpp"
#include "velmarquin/app/host_rows.hpp"

namespace velmarquin::app::sidebar {
namespace {

using connection_store::AppleSessionPreference;
using connection_store::ColorDepth;
using connection_store::ConnectionProfile;
using connection_store::Protocol;
using connection_store::RdpScale;
using connection_store::RdpSound;

constexpr std::array<std::uint16_t, 7> kScalePercents{100, 125, 150, 175, 200, 250, 300};

struct KeyEntry {
  std::string_view text;
  HostOptionKey key;
  bool is_switch;
};

constexpr std::array<KeyEntry, 17> kKeys{{
    {"session", HostOptionKey::Session, false},
    {"high-performance", HostOptionKey::HighPerformance, true},
    {"apple-resolution", HostOptionKey::AppleResolution, false},
    {"shared", HostOptionKey::Shared, true},
    {"view-only", HostOptionKey::ViewOnly, true},
    {"clipboard", HostOptionKey::Clipboard, true},
    {"reconnect", HostOptionKey::Reconnect, true},
    {"resolution", HostOptionKey::Resolution, false},
    {"scale", HostOptionKey::Scale, false},
    {"colors", HostOptionKey::Colors, false},
    {"wallpaper", HostOptionKey::Wallpaper, true},
    {"font-smoothing", HostOptionKey::FontSmoothing, true},
    {"visual-styles", HostOptionKey::VisualStyles, true},
    {"composition", HostOptionKey::Composition, true},
    {"window-drag", HostOptionKey::WindowDrag, true},
    {"animations", HostOptionKey::Animations, true},
    {"sound", HostOptionKey::Sound, false},
}};

std::uint8_t scale_choice(const RdpScale& scale) {
  if (scale.kind == RdpScale::Kind::Auto) return 0;
  std::size_t best = 0;
  for (std::size_t i = 1; i < kScalePercents.size(); ++i) {
    // Strictly nearer only, so a tie stays with the smaller percent.
    if (std::abs(int{scale.percent} - kScalePercents[i]) < std::abs(int{scale.percent} - kScalePercents[best])) {
      best = i;
    }
  }
  return static_cast<std::uint8_t>(best + 1);
}

template <class Resolution>
std::uint8_t resolution_choice(const Resolution& r) {
  return static_cast<std::uint8_t>(r.kind);
}

template <class Resolution>
void size_texts(const Resolution& r, std::string& width, std::string& height) {
  if (r.kind == Resolution::Kind::Fixed) {
    width = fmt::format("{}", r.width);
    height = fmt::format("{}", r.height);
  }
}

template <class Resolution>
bool choose_resolution(Resolution& r, std::uint32_t index, std::uint16_t width, std::uint16_t height) {
  switch (index) {
    case 0: r = Resolution::autofit(); return true;
    case 1: r = Resolution::window(); return true;
    case 2:
      if (r.kind != Resolution::Kind::Fixed) r = Resolution::fixed(width, height);
      return true;
    default: return false;
  }
}

template <class Resolution>
std::expected<void, std::string> read_size(const std::string& width_text, const std::string& height_text,
                                           Resolution& r) {
  if (r.kind != Resolution::Kind::Fixed) return {};
  const auto width = parse_size_text(width_text);
  if (!width) return std::unexpected(width.error());
  const auto height = parse_size_text(height_text);
  if (!height) return std::unexpected(height.error());
  r = Resolution::fixed(*width, *height);
  return {};
}

template <class Resolution>
bool fill_texts(const Resolution& r, std::string& width, std::string& height) {
  if (r.kind != Resolution::Kind::Fixed) return false;
  bool changed = false;
  for (auto [text, value] : {std::pair{&width, r.width}, std::pair{&height, r.height}}) {
    if (!text->empty()) continue;
    *text = fmt::format("{}", value);
    changed = true;
  }
  return changed;
}

}  // namespace

EditedHost new_edited_host(const connection_store::Timestamp& now) {
  return {{}, ConnectionProfile({}, {}, 5900, now), true, false};
}

std::optional<EditedHost> edited_host_for_key(const HostLists& lists, std::string_view key,
                                              const connection_store::Timestamp& now) {
  const auto edit_saved = [](const ConnectionProfile& saved) {
    return EditedHost{saved.name, clone_host_record(saved), false, false};
  };
  if (const auto* saved = find_saved_by_key(lists, key)) return edit_saved(*saved);
  if (const auto* service = find_nearby_by_key(lists, key)) {
    std::string host = service->host;
    if (host.empty() && !service->addresses.empty()) host = service->addresses.front().to_text();
    ConnectionProfile profile(nearby_display_name(*service), std::move(host), service->port, now);
    profile.protocol = service_protocol(*service);
    return EditedHost{{}, std::move(profile), true, false};
  }
  if (const auto* entry = find_recent_by_key(lists, key)) {
    if (entry->profile_id) {
      auto it = std::ranges::find(lists.saved, *entry->profile_id, &ConnectionProfile::id);
      if (it != lists.saved.end()) return edit_saved(*it);
    }
    ConnectionProfile profile(entry->name, entry->host, entry->port, now);
    profile.protocol = entry->protocol;
    return EditedHost{{}, std::move(profile), true, false};
  }
  return std::nullopt;
}

HostEditorValues host_editor_values(const ConnectionProfile& profile, const connection_store::Timestamp& now) {
  HostEditorValues v;
  auto& f = v.fields;
  f.name = profile.name;
  f.host = profile.host;
  f.port = fmt::format("{}", profile.port);
  f.account = profile.username.value_or("");
  size_texts(profile.vnc.apple.resolution, f.apple_width, f.apple_height);
  size_texts(profile.rdp.resolution, f.rdp_width, f.rdp_height);
  if (profile.rdp.program) {
    f.program = profile.rdp.program->command;
    f.folder = profile.rdp.program->directory;
  }
  f.protocol = profile.protocol;
  if (profile.certificate_fingerprint) v.certificate = certificate_text(*profile.certificate_fingerprint);
  v.last_connected = age_of(profile.last_connected_at, now);
  v.saved = age_of(profile.created_at, now);
  v.session_choice = static_cast<std::uint8_t>(session_choice(profile.vnc.apple.session));
  v.apple_resolution = resolution_choice(profile.vnc.apple.resolution);
  v.rdp_resolution = resolution_choice(profile.rdp.resolution);
  v.scale_choice = scale_choice(profile.rdp.scale);
  v.colour_choice = static_cast<std::uint8_t>(profile.rdp.color_depth);
  v.sound_choice = profile.rdp.sound == RdpSound::Off ? 1 : 0;
  v.password_saved = profile.credential_ref.has_value();
  v.high_performance = profile.vnc.apple.high_performance;
  v.shared = profile.vnc.shared;
  v.view_only = profile.view_only;
  v.clipboard = profile.clipboard;
  v.automatic_reconnect = profile.automatic_reconnect;
  const auto& e = profile.rdp.experience;
  v.wallpaper = e.wallpaper;
  v.font_smoothing = e.font_smoothing;
  v.visual_styles = e.visual_styles;
  v.desktop_composition = e.desktop_composition;
  v.window_drag = e.window_drag;
  v.animations = e.animations;
  return v;
}

HostEditorForm host_editor_form(const EditedHost& host, const HostEditorStatus& status,
                                const connection_store::Timestamp& now) {
  const HostEditorValues v = host_editor_values(host.profile, now);
  HostEditorForm f;
  f.last_connected_text = v.last_connected.text;
  f.last_saved_text = v.saved.text;
  f.last_connected_count = ui_count(v.last_connected.count);
  f.last_connected_unit = static_cast<std::int32_t>(v.last_connected.unit);
  f.last_saved_count = ui_count(v.saved.count);
  f.last_saved_unit = static_cast<std::int32_t>(v.saved.unit);
  f.remembered_certificate = v.certificate;
  f.notice = status.notice;
  f.saved_name = host.title;
  f.apple_resolution = v.apple_resolution;
  f.apple_session = v.session_choice;
  f.rdp_colors = v.colour_choice;
  f.rdp_resolution = v.rdp_resolution;
  f.rdp_scale = v.scale_choice;
  f.rdp_sound = v.sound_choice;
  f.busy = status.busy;
  f.sync_clipboard = v.clipboard;
  f.confirming_delete = status.confirming_delete;
  f.password_saved = v.password_saved && !host.forget_password;
  f.high_performance = v.high_performance;
  f.is_new = host.is_new;
  f.animations = v.animations;
  f.composition = v.desktop_composition;
  f.font_smoothing = v.font_smoothing;
  f.visual_styles = v.visual_styles;
  f.wallpaper = v.wallpaper;
  f.window_drag = v.window_drag;
  f.auto_reconnect = v.automatic_reconnect;
  f.keep_other_viewers = v.shared;
  f.view_only = v.view_only;
  return f;
}

std::string_view key_text(HostOptionKey key) {
  for (const auto& entry : kKeys) {
    if (entry.key == key) return entry.text;
  }
  return {};
}

std::optional<HostOptionKey> parse_host_option_key(std::string_view text) {
  for (const auto& entry : kKeys) {
    if (entry.text == text) return entry.key;
  }
  return std::nullopt;
}

bool is_switch(HostOptionKey key) {
  for (const auto& entry : kKeys) {
    if (entry.key == key) return entry.is_switch;
  }
  return false;
}

std::uint16_t option_code_for_key(std::string_view key, bool on) {
  const auto parsed = parse_host_option_key(key);
  if (!parsed || !is_switch(*parsed)) return kNoOptionCode;
  return static_cast<std::uint16_t>(static_cast<std::uint16_t>(*parsed) | (on ? 1u << 8 : 0u));
}

std::uint8_t choice_code_for_key(std::string_view key) {
  const auto parsed = parse_host_option_key(key);
  if (!parsed || is_switch(*parsed)) return kNoOptionCode;
  return static_cast<std::uint8_t>(*parsed);
}

bool apply_host_option(const HostOption& option, ConnectionProfile& profile) {
  const bool on = option.state != 0;
  const std::uint32_t index = option.index;
  auto& apple = profile.vnc.apple;
  auto& rdp = profile.rdp;
  switch (option.code) {
    case 0: {
      constexpr std::array<AppleSessionPreference, 4> kByChoice{
          AppleSessionPreference::Ask, AppleSessionPreference::VirtualDisplay,
          AppleSessionPreference::ShareConsoleAsking, AppleSessionPreference::ShareConsoleWithoutAsking};
      if (index >= kByChoice.size()) return false;
      apple.session = kByChoice[index];
      return true;
    }
    case 1: apple.high_performance = on; return true;
    case 2: return choose_resolution(apple.resolution, index, kDefaultAppleFixedWidth, kDefaultAppleFixedHeight);
    case 3: profile.vnc.shared = on; return true;
    case 4: profile.view_only = on; return true;
    case 5: profile.clipboard = on; return true;
    case 6: profile.automatic_reconnect = on; return true;
    case 7: return choose_resolution(rdp.resolution, index, kDefaultRdpFixedWidth, kDefaultRdpFixedHeight);
    case 8:
      if (index > kScalePercents.size()) return false;
      rdp.scale = index == 0 ? RdpScale::automatic() : RdpScale::of_percent(kScalePercents[index - 1]);
      return true;
    case 9:
      if (index > 3) return false;
      rdp.color_depth = static_cast<ColorDepth>(index);
      return true;
    case 10: rdp.experience.wallpaper = on; return true;
    case 11: rdp.experience.font_smoothing = on; return true;
    case 12: rdp.experience.visual_styles = on; return true;
    case 13: rdp.experience.desktop_composition = on; return true;
    case 14: rdp.experience.window_drag = on; return true;
    case 15: rdp.experience.animations = on; return true;
    case 16:
      if (index > 1) return false;
      rdp.sound = index == 0 ? RdpSound::Local : RdpSound::Off;
      return true;
    case 17: profile.certificate_fingerprint.reset(); return true;
    default: return false;
  }
}

connection_store::Protocol protocol_from_choice(std::int32_t choice) {
  return choice == 1 ? Protocol::Rdp : Protocol::Vnc;
}

std::int32_t protocol_choice(connection_store::Protocol protocol) {
  return protocol == Protocol::Rdp ? 1 : 0;
}

std::expected<std::uint16_t, std::string> parse_size_text(std::string_view text) {
  const long long value = text::parse_plus_decimal(text::trim(text), 8192);
  if (value < 200 || value > 8192) return std::unexpected(std::string(kSizeError));
  return static_cast<std::uint16_t>(value);
}

std::expected<void, std::string> apply_form_fields(const HostEditorFields& fields, ConnectionProfile& profile) {
  const long long port = text::parse_plus_decimal(text::trim(fields.port), 65535);
  if (port < 1 || port > 65535) return std::unexpected(std::string(kPortError));
  profile.name = std::string(text::trim(fields.name));
  profile.host = std::string(text::trim(fields.host));
  profile.port = static_cast<std::uint16_t>(port);
  profile.protocol = fields.protocol;
  const auto account = text::trim(fields.account);
  profile.username = account.empty() ? std::nullopt : std::optional<std::string>(account);
  if (fields.protocol == Protocol::Vnc) {
    if (!profile.vnc.apple.high_performance) return {};
    return read_size(fields.apple_width, fields.apple_height, profile.vnc.apple.resolution);
  }
  if (auto sized = read_size(fields.rdp_width, fields.rdp_height, profile.rdp.resolution); !sized) return sized;
  const auto program = text::trim(fields.program);
  if (program.empty()) {
    profile.rdp.program.reset();
  } else {
    profile.rdp.program = connection_store::RdpProgram{std::string(program), std::string(text::trim(fields.folder))};
  }
  return {};
}

bool fill_empty_size_texts(const ConnectionProfile& profile, HostEditorFields& fields) {
  if (fields.protocol == Protocol::Vnc) return fill_texts(profile.vnc.apple.resolution, fields.apple_width, fields.apple_height);
  return fill_texts(profile.rdp.resolution, fields.rdp_width, fields.rdp_height);
}

std::optional<std::string> port_text_after_protocol_choice(std::string_view port_text, std::int32_t choice) {
  const bool rdp = protocol_from_choice(choice) == Protocol::Rdp;
  const auto trimmed = text::trim(port_text);
  if (trimmed.empty() || trimmed == (rdp ? "5900" : "3389")) return std::string(rdp ? "3389" : "5900");
  return std::nullopt;
}

std::string certificate_text(std::string_view fingerprint) {
  std::string out;
  for (std::size_t i = 0; i < fingerprint.size(); ++i) {
    if (i > 0 && i % 4 == 0) out.push_back(' ');
    const char c = fingerprint[i];
    out.push_back(c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c);
  }
  return out;
}

}  // namespace velmarquin::app::sidebar

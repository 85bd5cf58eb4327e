#include "connection_store/profile.hpp"

#include <array>

namespace connection_store {

namespace {

using json::Document;
using json::FieldReader;
using json::Read;
using json::Value;
using json::Variant;
using json::VariantKind;

constexpr std::array kProtocolVariants = {Variant{"vnc", VariantKind::Unit}, Variant{"rdp", VariantKind::Unit}};
constexpr std::array kScaleModeVariants = {Variant{"fit", VariantKind::Unit},
                                           Variant{"actual", VariantKind::Unit}};
constexpr std::array kEncodingVariants = {
    Variant{"apple_multi_variant", VariantKind::Unit}, Variant{"tight", VariantKind::Unit},
    Variant{"zrle", VariantKind::Unit},                Variant{"zlib", VariantKind::Unit},
    Variant{"hextile", VariantKind::Unit},             Variant{"copy_rect", VariantKind::Unit},
    Variant{"raw", VariantKind::Unit}};
constexpr std::array kPixelVariants = {Variant{"auto", VariantKind::Unit},
                                       Variant{"true_color32", VariantKind::Unit},
                                       Variant{"true_color16", VariantKind::Unit}};
constexpr std::array kAppleSessionVariants = {Variant{"ask", VariantKind::Unit},
                                              Variant{"share_console_asking", VariantKind::Unit},
                                              Variant{"share_console_without_asking", VariantKind::Unit},
                                              Variant{"virtual_display", VariantKind::Unit}};
constexpr std::array kResolutionVariants = {Variant{"autofit", VariantKind::Unit},
                                            Variant{"window", VariantKind::Unit},
                                            Variant{"fixed", VariantKind::Struct}};
constexpr std::array kScaleVariants = {Variant{"auto", VariantKind::Unit}, Variant{"percent", VariantKind::Newtype}};
constexpr std::array kSoundVariants = {Variant{"local", VariantKind::Unit}, Variant{"off", VariantKind::Unit}};

template <class E, std::size_t N>
Read<E> read_unit_enum(const Value& v, const std::array<Variant, N>& variants) {
  auto r = json::read_variant(v, variants);
  if (!r) return std::unexpected(r.error());
  return static_cast<E>(r->index);
}

template <class E, const auto& Variants>
Read<E> enum_reader(const Value& v) {
  return read_unit_enum<E>(v, Variants);
}

// Binds a reader of T to the member it fills.
template <class T, class R>
FieldReader field(std::string_view key, bool required, T& target, R reader) {
  return FieldReader{key, required, [&target, reader](const Value& v) -> std::expected<void, std::string> {
                       auto r = reader(v);
                       if (!r) return std::unexpected(r.error());
                       target = std::move(*r);
                       return {};
                     }};
}

template <class Res>
Read<Res> read_resolution(const Value& v) {
  auto r = json::read_variant(v, kResolutionVariants);
  if (!r) return std::unexpected(r.error());
  if (r->index == 0) return Res::autofit();
  if (r->index == 1) return Res::window();
  std::uint16_t width = 0, height = 0;
  std::array fields = {field("width", true, width, json::read_u16), field("height", true, height, json::read_u16)};
  if (auto ok = json::read_record(*r->content, "struct variant", fields, false); !ok) {
    return std::unexpected(ok.error());
  }
  return Res::fixed(width, height);
}

Read<RdpScale> read_scale(const Value& v) {
  auto r = json::read_variant(v, kScaleVariants);
  if (!r) return std::unexpected(r.error());
  if (r->index == 0) return RdpScale::automatic();
  auto percent = json::read_u16(*r->content);
  if (!percent) return std::unexpected(percent.error());
  return RdpScale::of_percent(*percent);
}

Read<ColorDepth> read_color_depth(const Value& v) {
  auto n = json::read_u32(v);
  if (!n) return std::unexpected(n.error());
  switch (*n) {
    case 32: return ColorDepth::Bits32;
    case 24: return ColorDepth::Bits24;
    case 16: return ColorDepth::Bits16;
    case 15: return ColorDepth::Bits15;
    default: return std::unexpected(fmt::format("{} is not a colour depth of 32, 24, 16 or 15 bits", *n));
  }
}

Read<ViewerOptions> read_viewer(const Value& v) {
  ViewerOptions out;
  std::array fields = {
      field("scale_mode", false, out.scale_mode, enum_reader<ScaleMode, kScaleModeVariants>),
      field("linear_filtering", false, out.linear_filtering, json::read_bool)};
  if (auto ok = json::read_record(v, "struct ViewerOptions", fields, true); !ok) return std::unexpected(ok.error());
  return out;
}

Read<std::vector<EncodingPreference>> read_encodings(const Value& v) {
  if (!v.is_array()) return std::unexpected(json::invalid_type(v, "a sequence"));
  std::vector<EncodingPreference> out;
  for (const auto& element : v) {
    auto e = read_unit_enum<EncodingPreference>(element, kEncodingVariants);
    if (!e) return std::unexpected(e.error());
    out.push_back(*e);
  }
  return out;
}

Read<AppleProfileOptions> read_apple(const Value& v) {
  AppleProfileOptions out;
  std::array fields = {
      field("session", false, out.session, enum_reader<AppleSessionPreference, kAppleSessionVariants>),
      field("high_performance", false, out.high_performance, json::read_bool),
      field("resolution", false, out.resolution, read_resolution<AppleResolution>)};
  if (auto ok = json::read_record(v, "struct AppleProfileOptions", fields, true); !ok) {
    return std::unexpected(ok.error());
  }
  return out;
}

Read<VncProfileOptions> read_vnc(const Value& v) {
  VncProfileOptions out;
  std::array fields = {
      field("shared", false, out.shared, json::read_bool),
      field("preferred_encodings", false, out.preferred_encodings, read_encodings),
      field("preferred_pixel_format", false, out.preferred_pixel_format,
            enum_reader<PixelPreference, kPixelVariants>),
      field("apple", false, out.apple, read_apple)};
  if (auto ok = json::read_record(v, "struct VncProfileOptions", fields, true); !ok) {
    return std::unexpected(ok.error());
  }
  return out;
}

Read<RdpExperience> read_experience(const Value& v) {
  RdpExperience out;
  std::array fields = {field("wallpaper", false, out.wallpaper, json::read_bool),
                       field("font_smoothing", false, out.font_smoothing, json::read_bool),
                       field("visual_styles", false, out.visual_styles, json::read_bool),
                       field("desktop_composition", false, out.desktop_composition, json::read_bool),
                       field("window_drag", false, out.window_drag, json::read_bool),
                       field("animations", false, out.animations, json::read_bool)};
  if (auto ok = json::read_record(v, "struct RdpExperience", fields, true); !ok) return std::unexpected(ok.error());
  return out;
}

Read<std::optional<RdpProgram>> read_program(const Value& v) {
  if (v.is_null()) return std::optional<RdpProgram>{};
  RdpProgram out;
  std::array fields = {field("command", true, out.command, json::read_string),
                       field("directory", false, out.directory, json::read_string)};
  if (auto ok = json::read_record(v, "struct RdpProgram", fields, true); !ok) return std::unexpected(ok.error());
  return std::optional<RdpProgram>{std::move(out)};
}

Read<RdpProfileOptions> read_rdp(const Value& v) {
  RdpProfileOptions out;
  std::array fields = {field("resolution", false, out.resolution, read_resolution<RdpResolution>),
                       field("scale", false, out.scale, read_scale),
                       field("color_depth", false, out.color_depth, read_color_depth),
                       field("experience", false, out.experience, read_experience),
                       field("sound", false, out.sound, enum_reader<RdpSound, kSoundVariants>),
                       field("program", false, out.program, read_program)};
  if (auto ok = json::read_record(v, "struct RdpProfileOptions", fields, true); !ok) {
    return std::unexpected(ok.error());
  }
  return out;
}

Read<std::optional<std::string>> read_credential_ref(const Value& v) {
  if (v.is_null()) return std::optional<std::string>{};
  if (v.is_string()) {
    const auto& s = v.get_ref<const std::string&>();
    bool printable = !s.empty() && s.size() <= 255;
    for (char c : s) printable = printable && c >= 0x20 && c <= 0x7E;
    if (printable) return std::optional<std::string>{s};
  }
  return std::unexpected(std::string("credential reference is not printable ASCII"));
}

template <class Res>
Document resolution_document(const Res& r) {
  switch (r.kind) {
    case Res::Kind::Autofit: return "autofit";
    case Res::Kind::Window: return "window";
    case Res::Kind::Fixed: break;
  }
  Document size = Document::object();
  size["width"] = r.width;
  size["height"] = r.height;
  Document out = Document::object();
  out["fixed"] = std::move(size);
  return out;
}

std::expected<Document, std::string> timestamp_document(const Timestamp& t) {
  auto text = format_rfc3339(t);
  if (!text) return std::unexpected(text.error());
  return Document(std::move(*text));
}

}  // namespace

std::uint32_t bits(ColorDepth depth) {
  switch (depth) {
    case ColorDepth::Bits32: return 32;
    case ColorDepth::Bits24: return 24;
    case ColorDepth::Bits16: return 16;
    case ColorDepth::Bits15: return 15;
  }
  return 32;
}

std::string_view name(Protocol v) { return v == Protocol::Vnc ? "Vnc" : "Rdp"; }
std::string_view name(ScaleMode v) { return v == ScaleMode::Fit ? "Fit" : "Actual"; }
std::string_view name(EncodingPreference v) {
  static constexpr std::string_view kNames[] = {"AppleMultiVariant", "Tight",    "Zrle", "Zlib",
                                                "Hextile",           "CopyRect", "Raw"};
  return kNames[static_cast<std::size_t>(v)];
}
std::string_view name(PixelPreference v) {
  static constexpr std::string_view kNames[] = {"Auto", "TrueColor32", "TrueColor16"};
  return kNames[static_cast<std::size_t>(v)];
}
std::string_view name(AppleSessionPreference v) {
  static constexpr std::string_view kNames[] = {"Ask", "ShareConsoleAsking", "ShareConsoleWithoutAsking",
                                                "VirtualDisplay"};
  return kNames[static_cast<std::size_t>(v)];
}
std::string_view name(RdpSound v) { return v == RdpSound::Local ? "Local" : "Off"; }
std::string_view name(ColorDepth v) {
  static constexpr std::string_view kNames[] = {"Bits32", "Bits24", "Bits16", "Bits15"};
  return kNames[static_cast<std::size_t>(v)];
}

std::string_view name(RdpScale::Kind v) { return v == RdpScale::Kind::Auto ? "Auto" : "Percent"; }

std::string_view stored_name(Protocol v) { return kProtocolVariants[static_cast<std::size_t>(v)].name; }
std::string_view stored_name(ScaleMode v) { return kScaleModeVariants[static_cast<std::size_t>(v)].name; }
std::string_view stored_name(EncodingPreference v) { return kEncodingVariants[static_cast<std::size_t>(v)].name; }
std::string_view stored_name(PixelPreference v) { return kPixelVariants[static_cast<std::size_t>(v)].name; }
std::string_view stored_name(AppleSessionPreference v) {
  return kAppleSessionVariants[static_cast<std::size_t>(v)].name;
}
std::string_view stored_name(RdpSound v) { return kSoundVariants[static_cast<std::size_t>(v)].name; }

json::Read<Protocol> read_protocol(const json::Value& value) {
  return read_unit_enum<Protocol>(value, kProtocolVariants);
}

ConnectionProfile::ConnectionProfile(std::string profile_name, std::string profile_host, std::uint16_t profile_port,
                                     const Timestamp& now)
    : id(ProfileId::generate()),
      name(std::move(profile_name)),
      host(std::move(profile_host)),
      port(profile_port),
      created_at(now.whole_seconds()),
      updated_at(now.whole_seconds()) {}

std::expected<Document, std::string> ConnectionProfile::to_document() const {
  auto created = timestamp_document(created_at);
  if (!created) return std::unexpected(created.error());
  auto updated = timestamp_document(updated_at);
  if (!updated) return std::unexpected(updated.error());
  Document last = nullptr;
  if (last_connected_at) {
    auto t = timestamp_document(*last_connected_at);
    if (!t) return std::unexpected(t.error());
    last = std::move(*t);
  }

  Document d = Document::object();
  d["schema_version"] = schema_version;
  d["id"] = id.text();
  d["name"] = name;
  d["host"] = host;
  d["port"] = port;
  d["protocol"] = stored_name(protocol);
  if (username) d["username"] = *username;
  if (credential_ref) d["credential_ref"] = *credential_ref;
  if (certificate_fingerprint) d["certificate_fingerprint"] = *certificate_fingerprint;
  d["view_only"] = view_only;
  d["clipboard"] = clipboard;
  d["automatic_reconnect"] = automatic_reconnect;

  Document viewer_doc = Document::object();
  viewer_doc["scale_mode"] = stored_name(viewer.scale_mode);
  viewer_doc["linear_filtering"] = viewer.linear_filtering;
  d["viewer"] = std::move(viewer_doc);

  Document encodings = Document::array();
  for (auto e : vnc.preferred_encodings) encodings.push_back(stored_name(e));
  Document apple = Document::object();
  apple["session"] = stored_name(vnc.apple.session);
  apple["high_performance"] = vnc.apple.high_performance;
  apple["resolution"] = resolution_document(vnc.apple.resolution);
  Document vnc_doc = Document::object();
  vnc_doc["shared"] = vnc.shared;
  vnc_doc["preferred_encodings"] = std::move(encodings);
  vnc_doc["preferred_pixel_format"] = stored_name(vnc.preferred_pixel_format);
  vnc_doc["apple"] = std::move(apple);
  d["vnc"] = std::move(vnc_doc);

  Document rdp_doc = Document::object();
  rdp_doc["resolution"] = resolution_document(rdp.resolution);
  if (rdp.scale.kind == RdpScale::Kind::Auto) {
    rdp_doc["scale"] = "auto";
  } else {
    Document scale = Document::object();
    scale["percent"] = rdp.scale.percent;
    rdp_doc["scale"] = std::move(scale);
  }
  rdp_doc["color_depth"] = bits(rdp.color_depth);
  Document experience = Document::object();
  experience["wallpaper"] = rdp.experience.wallpaper;
  experience["font_smoothing"] = rdp.experience.font_smoothing;
  experience["visual_styles"] = rdp.experience.visual_styles;
  experience["desktop_composition"] = rdp.experience.desktop_composition;
  experience["window_drag"] = rdp.experience.window_drag;
  experience["animations"] = rdp.experience.animations;
  rdp_doc["experience"] = std::move(experience);
  rdp_doc["sound"] = stored_name(rdp.sound);
  if (rdp.program) {
    Document program = Document::object();
    program["command"] = rdp.program->command;
    program["directory"] = rdp.program->directory;
    rdp_doc["program"] = std::move(program);
  }
  d["rdp"] = std::move(rdp_doc);

  d["created_at"] = std::move(*created);
  d["updated_at"] = std::move(*updated);
  d["last_connected_at"] = std::move(last);
  return d;
}

std::expected<void, std::string> ConnectionProfile::write_json(std::string& out) const {
  auto document = to_document();
  if (!document) return std::unexpected(document.error());
  json::write_pretty(out, *document);
  return {};
}

std::expected<ConnectionProfile, std::string> ConnectionProfile::read_json(const json::Value& object) {
  std::uint32_t schema_version = 0;
  std::optional<ProfileId> profile_id;
  std::string name, host;
  std::uint16_t port = 0;
  Protocol protocol = Protocol::Vnc;
  std::optional<std::string> username, credential_ref, fingerprint;
  bool view_only = false, clipboard = true, automatic_reconnect = true;
  ViewerOptions viewer;
  VncProfileOptions vnc;
  RdpProfileOptions rdp;
  Timestamp created_at, updated_at;
  std::optional<Timestamp> last_connected_at;

  std::array fields = {
      field("schema_version", true, schema_version, json::read_u32),
      field("id", true, profile_id,
            [](const Value& v) -> Read<std::optional<ProfileId>> {
              auto id = ProfileId::read_json(v);
              if (!id) return std::unexpected(id.error());
              return std::optional<ProfileId>{*id};
            }),
      field("name", true, name, json::read_string),
      field("host", true, host, json::read_string),
      field("port", true, port, json::read_u16),
      field("protocol", false, protocol, read_protocol),
      field("username", false, username, json::read_optional_string),
      field("credential_ref", false, credential_ref, read_credential_ref),
      field("certificate_fingerprint", false, fingerprint, json::read_optional_string),
      field("view_only", false, view_only, json::read_bool),
      field("clipboard", false, clipboard, json::read_bool),
      field("automatic_reconnect", false, automatic_reconnect, json::read_bool),
      field("viewer", false, viewer, read_viewer),
      field("vnc", false, vnc, read_vnc),
      field("rdp", false, rdp, read_rdp),
      field("created_at", true, created_at, json::read_timestamp),
      field("updated_at", true, updated_at, json::read_timestamp),
      field("last_connected_at", false, last_connected_at, json::read_optional_timestamp)};
  if (auto ok = json::read_record(object, "struct ConnectionProfile", fields, false); !ok) {
    return std::unexpected(ok.error());
  }

  ConnectionProfile p(std::move(*profile_id));
  p.schema_version = schema_version;
  p.name = std::move(name);
  p.host = std::move(host);
  p.port = port;
  p.protocol = protocol;
  p.username = std::move(username);
  p.credential_ref = std::move(credential_ref);
  p.certificate_fingerprint = std::move(fingerprint);
  p.view_only = view_only;
  p.clipboard = clipboard;
  p.automatic_reconnect = automatic_reconnect;
  p.viewer = viewer;
  p.vnc = std::move(vnc);
  p.rdp = std::move(rdp);
  p.created_at = created_at;
  p.updated_at = updated_at;
  p.last_connected_at = last_connected_at;
  return p;
}

std::string format_host_port(std::string_view host, std::uint16_t port) {
  if (host.find(':') != std::string_view::npos && !host.starts_with('[')) return fmt::format("[{}]:{}", host, port);
  return fmt::format("{}:{}", host, port);
}

std::string format_host_port(const ConnectionProfile& profile) { return format_host_port(profile.host, profile.port); }

}  // namespace connection_store

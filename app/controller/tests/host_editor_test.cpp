#include "velmarquin/app/host_editor.hpp"

#include <gtest/gtest.h>

#include "test_time.hpp"

namespace velmarquin::app::sidebar {
namespace host_editor_test {

using connection_store::AppleResolution;
using connection_store::AppleSessionPreference;
using connection_store::ColorDepth;
using connection_store::ConnectionProfile;
using connection_store::Protocol;
using connection_store::RdpResolution;
using connection_store::RdpScale;
using connection_store::RdpSound;
using test::at;

ConnectionProfile profile() { return ConnectionProfile("studio", "studio.local", 5900, at("2026-01-01T00:00:00Z")); }

TEST(HostOptionKeys, EveryKeyHasItsCodeAndKind) {
  struct Case {
    std::string_view key;
    std::uint8_t code;
    bool is_switch;
  };
  const Case cases[] = {
      {"session", 0, false},        {"high-performance", 1, true}, {"apple-resolution", 2, false},
      {"shared", 3, true},          {"view-only", 4, true},        {"clipboard", 5, true},
      {"reconnect", 6, true},       {"resolution", 7, false},      {"scale", 8, false},
      {"colors", 9, false},         {"wallpaper", 10, true},       {"font-smoothing", 11, true},
      {"visual-styles", 12, true},  {"composition", 13, true},     {"window-drag", 14, true},
      {"animations", 15, true},     {"sound", 16, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.key);
    const auto key = parse_host_option_key(c.key);
    ASSERT_TRUE(key.has_value());
    EXPECT_EQ(static_cast<std::uint8_t>(*key), c.code);
    EXPECT_EQ(key_text(*key), c.key);
    if (c.is_switch) {
      EXPECT_EQ(option_code_for_key(c.key, false), c.code);
      EXPECT_EQ(option_code_for_key(c.key, true), c.code | 0x100);
      EXPECT_EQ(choice_code_for_key(c.key), kNoOptionCode);
    } else {
      EXPECT_EQ(option_code_for_key(c.key, true), kNoOptionCode);
      EXPECT_EQ(choice_code_for_key(c.key), c.code);
    }
  }
}

TEST(HostOptionKeys, KeysAreComparedByteForByte) {
  for (std::string_view key : {"Shared", "shared ", "", "view_only", "certificate"}) {
    EXPECT_EQ(option_code_for_key(key, true), kNoOptionCode) << key;
    EXPECT_EQ(choice_code_for_key(key), kNoOptionCode) << key;
  }
  auto p = profile();
  const auto before = p;
  EXPECT_FALSE(apply_host_option(HostOption::from_switch_value(option_code_for_key("Shared", false)), p));
  EXPECT_EQ(p, before);
}

TEST(ApplyHostOption, SwitchesStoreTheirState) {
  struct Case {
    std::string_view key;
    bool (*read)(const ConnectionProfile&);
  };
  const Case cases[] = {
      {"high-performance", [](const ConnectionProfile& p) { return p.vnc.apple.high_performance; }},
      {"shared", [](const ConnectionProfile& p) { return p.vnc.shared; }},
      {"view-only", [](const ConnectionProfile& p) { return p.view_only; }},
      {"clipboard", [](const ConnectionProfile& p) { return p.clipboard; }},
      {"reconnect", [](const ConnectionProfile& p) { return p.automatic_reconnect; }},
      {"wallpaper", [](const ConnectionProfile& p) { return p.rdp.experience.wallpaper; }},
      {"font-smoothing", [](const ConnectionProfile& p) { return p.rdp.experience.font_smoothing; }},
      {"visual-styles", [](const ConnectionProfile& p) { return p.rdp.experience.visual_styles; }},
      {"composition", [](const ConnectionProfile& p) { return p.rdp.experience.desktop_composition; }},
      {"window-drag", [](const ConnectionProfile& p) { return p.rdp.experience.window_drag; }},
      {"animations", [](const ConnectionProfile& p) { return p.rdp.experience.animations; }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.key);
    for (bool on : {true, false}) {
      auto p = profile();
      EXPECT_TRUE(apply_host_option(HostOption::from_switch_value(option_code_for_key(c.key, on)), p));
      EXPECT_EQ(c.read(p), on);
    }
  }
}

TEST(ApplyHostOption, ChoicesMapTheirIndexAndIgnoreUnknownOnes) {
  auto p = profile();
  EXPECT_TRUE(apply_host_option(HostOption::choice(0, 1), p));
  EXPECT_EQ(p.vnc.apple.session, AppleSessionPreference::VirtualDisplay);
  EXPECT_TRUE(apply_host_option(HostOption::choice(0, 2), p));
  EXPECT_EQ(p.vnc.apple.session, AppleSessionPreference::ShareConsoleAsking);
  EXPECT_TRUE(apply_host_option(HostOption::choice(0, 3), p));
  EXPECT_EQ(p.vnc.apple.session, AppleSessionPreference::ShareConsoleWithoutAsking);
  EXPECT_TRUE(apply_host_option(HostOption::choice(8, 3), p));
  EXPECT_EQ(p.rdp.scale, RdpScale::of_percent(150));
  EXPECT_TRUE(apply_host_option(HostOption::choice(8, 7), p));
  EXPECT_EQ(p.rdp.scale, RdpScale::of_percent(300));
  EXPECT_TRUE(apply_host_option(HostOption::choice(8, 0), p));
  EXPECT_EQ(p.rdp.scale, RdpScale::automatic());
  EXPECT_TRUE(apply_host_option(HostOption::choice(9, 3), p));
  EXPECT_EQ(p.rdp.color_depth, ColorDepth::Bits15);
  EXPECT_TRUE(apply_host_option(HostOption::choice(16, 1), p));
  EXPECT_EQ(p.rdp.sound, RdpSound::Off);

  const auto before = p;
  const HostOption out_of_range[] = {HostOption::choice(0, 4),  HostOption::choice(2, 3),
                                     HostOption::choice(7, 3),  HostOption::choice(8, 8),
                                     HostOption::choice(9, 4),  HostOption::choice(16, 2),
                                     HostOption::choice(0, 0xFFFFFFFF), HostOption::choice(18, 0),
                                     HostOption::choice(kNoOptionCode, 0)};
  for (const auto& option : out_of_range) {
    EXPECT_FALSE(apply_host_option(option, p)) << int{option.code} << " " << option.index;
  }
  EXPECT_EQ(p, before);
}

TEST(ApplyHostOption, FixedSizeStartsFromTheDefaultAndSurvivesOnlyWhileFixed) {
  auto p = profile();
  ASSERT_TRUE(apply_host_option(HostOption::choice(2, 2), p));
  EXPECT_EQ(p.vnc.apple.resolution, AppleResolution::fixed(2560, 1600));
  p.vnc.apple.resolution = AppleResolution::fixed(1024, 768);
  ASSERT_TRUE(apply_host_option(HostOption::choice(2, 2), p));
  EXPECT_EQ(p.vnc.apple.resolution, AppleResolution::fixed(1024, 768));
  ASSERT_TRUE(apply_host_option(HostOption::choice(2, 1), p));
  EXPECT_EQ(p.vnc.apple.resolution, AppleResolution::window());
  ASSERT_TRUE(apply_host_option(HostOption::choice(2, 2), p));
  EXPECT_EQ(p.vnc.apple.resolution, AppleResolution::fixed(2560, 1600));

  ASSERT_TRUE(apply_host_option(HostOption::choice(7, 2), p));
  EXPECT_EQ(p.rdp.resolution, RdpResolution::fixed(1280, 800));
  ASSERT_TRUE(apply_host_option(HostOption::choice(7, 0), p));
  EXPECT_EQ(p.rdp.resolution, RdpResolution::autofit());
}

TEST(ApplyHostOption, ForgetCertificateRemovesTheFingerprint) {
  auto p = profile();
  p.certificate_fingerprint = std::string(64, 'a');
  EXPECT_TRUE(apply_host_option(HostOption{static_cast<std::uint8_t>(HostOptionKey::ForgetCertificate), 0, 0}, p));
  EXPECT_FALSE(p.certificate_fingerprint.has_value());
}

TEST(HostEditorValues, ScaleShowsTheNearestChoiceWithTiesToTheSmaller) {
  struct Case {
    std::optional<std::uint16_t> percent;
    std::uint8_t choice;
  };
  const Case cases[] = {{std::nullopt, 0}, {100, 1}, {140, 3}, {137, 2}, {138, 3}, {225, 5},
                        {275, 6},          {500, 7}, {50, 1},  {0, 1}};
  const auto now = at("2026-05-01T00:00:00Z");
  for (const auto& c : cases) {
    auto p = profile();
    p.rdp.scale = c.percent ? RdpScale::of_percent(*c.percent) : RdpScale::automatic();
    EXPECT_EQ(host_editor_values(p, now).scale_choice, c.choice) << c.percent.value_or(0);
  }
}

TEST(HostEditorValues, ShowTheProfile) {
  auto p = profile();
  p.protocol = Protocol::Rdp;
  p.username = "ann";
  p.credential_ref = "velmarquin/bookmark/x";
  p.certificate_fingerprint = "0123456789abcdef0123456789abcdef0123456789abcdef0123456789abcdef";
  p.vnc.apple.resolution = AppleResolution::fixed(2560, 1600);
  p.vnc.apple.session = AppleSessionPreference::VirtualDisplay;
  p.rdp.resolution = RdpResolution::window();
  p.rdp.color_depth = ColorDepth::Bits16;
  p.rdp.program = connection_store::RdpProgram{"notepad", "C:\\"};
  p.last_connected_at = at("2026-04-30T23:58:00Z");
  const auto v = host_editor_values(p, at("2026-05-01T00:00:00Z"));
  EXPECT_EQ(v.fields.port, "5900");
  EXPECT_EQ(v.fields.account, "ann");
  EXPECT_EQ(v.fields.apple_width, "2560");
  EXPECT_EQ(v.fields.apple_height, "1600");
  EXPECT_EQ(v.fields.rdp_width, "");
  EXPECT_EQ(v.fields.program, "notepad");
  EXPECT_EQ(v.fields.folder, "C:\\");
  EXPECT_EQ(v.certificate, "0123 4567 89AB CDEF 0123 4567 89AB CDEF 0123 4567 89AB CDEF 0123 4567 89AB CDEF");
  EXPECT_EQ(v.certificate.size(), 79u);
  EXPECT_EQ(v.last_connected, (Age{AgeUnit::Minutes, 2, {}}));
  EXPECT_EQ(v.saved, (Age{AgeUnit::Date, 0, "2026-01-01"}));
  EXPECT_EQ(v.fields.protocol, Protocol::Rdp);
  EXPECT_EQ(v.session_choice, 1);
  EXPECT_EQ(v.apple_resolution, 2);
  EXPECT_EQ(v.rdp_resolution, 1);
  EXPECT_EQ(v.colour_choice, 2);
  EXPECT_TRUE(v.password_saved);
  EXPECT_TRUE(v.shared);
  EXPECT_TRUE(v.wallpaper);
  EXPECT_FALSE(v.animations);
}

TEST(HostEditorForm, PasswordShowsAsSavedOnlyUntilMarkedForRemoval) {
  auto p = profile();
  p.credential_ref = "velmarquin/bookmark/x";
  EditedHost host{"studio", p, false, false};
  const auto now = at("2026-05-01T00:00:00Z");
  auto form = host_editor_form(host, {"the notice", true, false}, now);
  EXPECT_TRUE(form.password_saved);
  EXPECT_EQ(form.saved_name, "studio");
  EXPECT_EQ(form.notice, "the notice");
  EXPECT_TRUE(form.busy);
  EXPECT_EQ(form.last_connected_unit, 1);
  EXPECT_TRUE(form.keep_other_viewers);
  host.forget_password = true;
  EXPECT_FALSE(host_editor_form(host, {}, now).password_saved);
}

HostEditorFields fields(std::string port) {
  HostEditorFields f;
  f.name = " studio ";
  f.host = " studio.local ";
  f.port = std::move(port);
  return f;
}

TEST(ApplyFormFields, PortTexts) {
  struct Case {
    std::string_view text;
    std::optional<std::uint16_t> port;
  };
  const Case cases[] = {{" +5901 ", 5901}, {"1", 1},           {"65535", 65535},       {"0", std::nullopt},
                        {"65536", std::nullopt}, {"59 01", std::nullopt}, {"", std::nullopt}, {"+", std::nullopt},
                        {"-1", std::nullopt},    {"abc", std::nullopt}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    auto p = profile();
    const auto before = p;
    const auto result = apply_form_fields(fields(std::string(c.text)), p);
    if (c.port) {
      ASSERT_TRUE(result.has_value());
      EXPECT_EQ(p.port, *c.port);
      EXPECT_EQ(p.name, "studio");
      EXPECT_EQ(p.host, "studio.local");
    } else {
      EXPECT_EQ(result.error(), kPortError);
      EXPECT_EQ(p, before);
    }
  }
}

TEST(ApplyFormFields, AccountAndProtocol) {
  auto p = profile();
  p.username = "old";
  auto f = fields("3389");
  f.account = "  ";
  f.protocol = Protocol::Rdp;
  ASSERT_TRUE(apply_form_fields(f, p).has_value());
  EXPECT_FALSE(p.username.has_value());
  EXPECT_EQ(p.protocol, Protocol::Rdp);
  f.account = " ann ";
  ASSERT_TRUE(apply_form_fields(f, p).has_value());
  EXPECT_EQ(p.username, "ann");
}

TEST(ApplyFormFields, FixedSizesAreCheckedForTheChosenProtocolOnly) {
  auto p = profile();
  p.vnc.apple.resolution = AppleResolution::fixed(2560, 1600);
  p.vnc.apple.high_performance = true;
  p.rdp.resolution = RdpResolution::fixed(1280, 800);
  auto f = fields("5900");
  f.apple_width = " +1920 ";
  f.apple_height = "1080";
  f.rdp_width = "199";  // not looked at for a VNC host
  ASSERT_TRUE(apply_form_fields(f, p).has_value());
  EXPECT_EQ(p.vnc.apple.resolution, AppleResolution::fixed(1920, 1080));
  EXPECT_EQ(p.rdp.resolution, RdpResolution::fixed(1280, 800));

  f.protocol = Protocol::Rdp;
  const auto result = apply_form_fields(f, p);
  ASSERT_FALSE(result.has_value());
  EXPECT_EQ(result.error(), kSizeError);
  EXPECT_EQ(p.rdp.resolution, RdpResolution::fixed(1280, 800));
}

TEST(ApplyFormFields, AHiddenAppleSizeIsNotRead) {
  auto p = profile();
  p.vnc.apple.resolution = AppleResolution::fixed(3008, 1692);
  auto f = fields("5900");  // both size texts empty, High performance off
  ASSERT_TRUE(apply_form_fields(f, p).has_value());
  EXPECT_EQ(p.vnc.apple.resolution, AppleResolution::fixed(3008, 1692));
  p.vnc.apple.high_performance = true;
  EXPECT_EQ(apply_form_fields(f, p).error(), kSizeError);
}

TEST(FillEmptySizeTexts, AFixedChoiceFillsOnlyEmptyTextsOfItsProtocol) {
  struct Case {
    Protocol protocol;
    std::string width, height;
    std::string want_width, want_height;
    bool changed;
  };
  const Case cases[] = {
      {Protocol::Vnc, "", "", "2560", "1600", true},
      {Protocol::Vnc, "3000", "", "3000", "1600", true},
      {Protocol::Vnc, "3000", "2000", "3000", "2000", false},
      {Protocol::Rdp, "", "", "1280", "800", true},
      {Protocol::Rdp, "1920", "1080", "1920", "1080", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.width + "x" + c.height);
    auto p = profile();
    const bool vnc = c.protocol == Protocol::Vnc;
    ASSERT_TRUE(apply_host_option(HostOption::choice(vnc ? 2 : 7, 2), p));
    HostEditorFields f;
    f.protocol = c.protocol;
    (vnc ? f.apple_width : f.rdp_width) = c.width;
    (vnc ? f.apple_height : f.rdp_height) = c.height;
    EXPECT_EQ(fill_empty_size_texts(p, f), c.changed);
    EXPECT_EQ(vnc ? f.apple_width : f.rdp_width, c.want_width);
    EXPECT_EQ(vnc ? f.apple_height : f.rdp_height, c.want_height);
    // The other protocol's texts stay empty.
    EXPECT_EQ(vnc ? f.rdp_width : f.apple_width, "");
  }
  auto p = profile();  // autofit: nothing to fill
  HostEditorFields f;
  EXPECT_FALSE(fill_empty_size_texts(p, f));
  EXPECT_EQ(f.apple_width, "");
}

TEST(ApplyFormFields, AnRdpHostKeepsEveryOptionTheEditorSet) {
  auto p = profile();
  for (const auto& [key, index] : {std::pair{"resolution", 2}, {"scale", 3}, {"colors", 2}, {"sound", 1}}) {
    ASSERT_TRUE(apply_host_option(HostOption::choice(choice_code_for_key(key), index), p)) << key;
  }
  for (const auto& [key, on] : {std::pair{"wallpaper", false}, {"animations", true}}) {
    ASSERT_TRUE(apply_host_option(HostOption::from_switch_value(option_code_for_key(key, on)), p)) << key;
  }
  auto f = fields("3389");
  f.protocol = Protocol::Rdp;
  f.program = "notepad.exe";
  f.folder = "C:\\Users\\Public";
  // Fixed was chosen over empty size texts: they show the size that is saved.
  ASSERT_TRUE(fill_empty_size_texts(p, f));
  EXPECT_EQ(f.rdp_width, "1280");
  EXPECT_EQ(f.rdp_height, "800");
  ASSERT_TRUE(apply_form_fields(f, p).has_value());
  connection_store::RdpProfileOptions want;
  want.resolution = RdpResolution::fixed(1280, 800);
  want.scale = RdpScale::of_percent(150);
  want.color_depth = ColorDepth::Bits16;
  want.sound = RdpSound::Off;
  want.experience.wallpaper = false;
  want.experience.animations = true;
  want.program = connection_store::RdpProgram{"notepad.exe", "C:\\Users\\Public"};
  EXPECT_EQ(p.rdp, want);
  EXPECT_EQ(p.protocol, Protocol::Rdp);
}

TEST(ApplyFormFields, SizeTexts) {
  const std::pair<std::string_view, bool> cases[] = {{"200", true},  {"8192", true}, {" +640 ", true},
                                                     {"199", false}, {"8193", false}, {"", false},
                                                     {"12 00", false}, {"-300", false}, {"1e3", false}};
  for (const auto& [text, ok] : cases) {
    const auto size = parse_size_text(text);
    EXPECT_EQ(size.has_value(), ok) << text;
    if (!ok) {
      EXPECT_EQ(size.error(), kSizeError) << text;
    }
  }
}

TEST(ApplyFormFields, ProgramNeedsACommand) {
  auto p = profile();
  p.rdp.program = connection_store::RdpProgram{"calc", "C:\\"};
  auto f = fields("3389");
  f.protocol = Protocol::Rdp;
  f.program = "  ";
  f.folder = "C:\\Temp";
  ASSERT_TRUE(apply_form_fields(f, p).has_value());
  EXPECT_FALSE(p.rdp.program.has_value());
  f.program = " notepad ";
  f.folder = " ";
  ASSERT_TRUE(apply_form_fields(f, p).has_value());
  EXPECT_EQ(p.rdp.program, (connection_store::RdpProgram{"notepad", ""}));
}

TEST(ProtocolChoice, PortTextFollowsOnlyWhenEmptyOrTheOtherDefault) {
  EXPECT_EQ(port_text_after_protocol_choice("5900", 1), "3389");
  EXPECT_EQ(port_text_after_protocol_choice(" 3389 ", 0), "5900");
  EXPECT_EQ(port_text_after_protocol_choice("", 1), "3389");
  EXPECT_EQ(port_text_after_protocol_choice("", 7), "5900");
  EXPECT_EQ(port_text_after_protocol_choice("5901", 1), std::nullopt);
  EXPECT_EQ(port_text_after_protocol_choice("3389", 1), std::nullopt);
}

}  // namespace host_editor_test
}  // namespace velmarquin::app::sidebar

namespace velmarquin::app::sidebar {
namespace host_editor_test {

TEST(EditedHostForKey, SavedNearbyAndRecentKeys) {
  const auto now = test::at("2026-05-01T00:00:00Z");
  HostLists lists;
  ConnectionProfile kept("Kept", "kept.local", 5901, now);
  kept.view_only = true;
  lists.saved = {kept};
  bonjour_discovery::DiscoveredService bare;
  bare.instance = "bare";
  bare.port = 3389;
  bare.rdp = true;
  bare.addresses = {bonjour_discovery::DiscoveredAddress::parse("10.0.0.8").value()};
  lists.nearby.emplace("bare", bare);
  connection_store::RecentSession with_host;
  with_host.profile_id = kept.id;
  connection_store::RecentSession without_host;
  without_host.profile_id = connection_store::ProfileId::generate();
  without_host.name = "old";
  without_host.host = "old.local";
  without_host.port = 5902;
  without_host.protocol = Protocol::Rdp;
  set_recent_sessions(lists, {with_host, without_host});

  const auto saved = edited_host_for_key(lists, "b:" + kept.id.text(), now);
  ASSERT_TRUE(saved.has_value());
  EXPECT_EQ(saved->title, "Kept");
  EXPECT_FALSE(saved->is_new);
  EXPECT_EQ(saved->profile, kept);

  // No name or host: named after its endpoint, with its first address as host.
  const auto nearby = edited_host_for_key(lists, "d:bare", now);
  ASSERT_TRUE(nearby.has_value());
  EXPECT_EQ(nearby->title, "");
  EXPECT_TRUE(nearby->is_new);
  EXPECT_EQ(nearby->profile.name, "10.0.0.8:3389");
  EXPECT_EQ(nearby->profile.host, "10.0.0.8");
  EXPECT_EQ(nearby->profile.port, 3389);
  EXPECT_EQ(nearby->profile.protocol, Protocol::Rdp);

  EXPECT_EQ(edited_host_for_key(lists, "r:0", now)->profile, kept);
  const auto unsaved = edited_host_for_key(lists, "r:1", now);
  ASSERT_TRUE(unsaved.has_value());
  EXPECT_TRUE(unsaved->is_new);
  EXPECT_NE(unsaved->profile.id, *without_host.profile_id);
  EXPECT_EQ(unsaved->profile.host, "old.local");
  EXPECT_EQ(unsaved->profile.port, 5902);
  EXPECT_EQ(unsaved->profile.protocol, Protocol::Rdp);

  EXPECT_FALSE(edited_host_for_key(lists, "h:recent", now).has_value());
  EXPECT_FALSE(edited_host_for_key(lists, "d:other", now).has_value());
}

TEST(EditedHostForKey, NewHostIsEmptyOnTheVncPort) {
  const auto host = new_edited_host(test::at("2026-05-01T00:00:00Z"));
  EXPECT_TRUE(host.is_new);
  EXPECT_EQ(host.profile.name, "");
  EXPECT_EQ(host.profile.host, "");
  EXPECT_EQ(host.profile.port, 5900);
}

}  // namespace host_editor_test
}  // namespace velmarquin::app::sidebar

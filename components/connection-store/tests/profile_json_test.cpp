/*
 * Pins down the bookmark document format in both directions, to the exact byte and the exact error
 * text. Two constant documents anchor the tests: one with every optional member filled in, one
 * with the defaults of a new profile. The writer tests compare whole texts or fragments with them.
 * The reader tests parse the full document into a value tree, apply small edits to it and pass the
 * result to ConnectionProfile::read_json, expecting either one particular message or a particular
 * record. Because nearly all the reader cases start from the full document, changing that text
 * affects them too.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "connection_store/bookmark_file.hpp"
#include "connection_store/profile.hpp"
#include "test_support.hpp"

namespace connection_store {
namespace profile_json_test {

using json::Value;

// Every kind of member: optional texts present, nested enumerations with content, a program,
// an offset and a fraction in the timestamps.
constexpr std::string_view kFullDocument = R"({
  "schema_version": 2,
  "id": "0190a1b2-c3d4-7e5f-8a6b-7c8d9e0f1a2b",
  "name": "Studio \"Mac\"\\ Büro",
  "host": "studio.local",
  "port": 5900,
  "protocol": "rdp",
  "username": "ann",
  "credential_ref": "velmarquin/bookmark/0190a1b2-c3d4-7e5f-8a6b-7c8d9e0f1a2b",
  "certificate_fingerprint": "00112233445566778899aabbccddeeff00112233445566778899AABBCCDDEEFF",
  "view_only": true,
  "clipboard": false,
  "automatic_reconnect": false,
  "viewer": {
    "scale_mode": "actual",
    "linear_filtering": false
  },
  "vnc": {
    "shared": false,
    "preferred_encodings": [
      "tight",
      "zrle",
      "raw"
    ],
    "preferred_pixel_format": "true_color16",
    "apple": {
      "session": "virtual_display",
      "high_performance": true,
      "resolution": {
        "fixed": {
          "width": 2560,
          "height": 1440
        }
      }
    }
  },
  "rdp": {
    "resolution": {
      "fixed": {
        "width": 1920,
        "height": 1080
      }
    },
    "scale": {
      "percent": 150
    },
    "color_depth": 15,
    "experience": {
      "wallpaper": false,
      "font_smoothing": true,
      "visual_styles": true,
      "desktop_composition": true,
      "window_drag": false,
      "animations": true
    },
    "sound": "off",
    "program": {
      "command": "notepad.exe",
      "directory": ""
    }
  },
  "created_at": "2024-06-01T10:20:30Z",
  "updated_at": "2024-06-02T08:00:00.5+03:00",
  "last_connected_at": "2024-06-02T05:00:01Z"
}
)";

// What a new profile writes: every default, no optional member.
constexpr std::string_view kNewDocumentTail = R"(
  "name": "Office",
  "host": "10.0.0.5",
  "port": 5900,
  "protocol": "vnc",
  "view_only": false,
  "clipboard": true,
  "automatic_reconnect": true,
  "viewer": {
    "scale_mode": "fit",
    "linear_filtering": true
  },
  "vnc": {
    "shared": true,
    "preferred_encodings": [],
    "preferred_pixel_format": "auto",
    "apple": {
      "session": "ask",
      "high_performance": false,
      "resolution": "autofit"
    }
  },
  "rdp": {
    "resolution": "autofit",
    "scale": "auto",
    "color_depth": 32,
    "experience": {
      "wallpaper": true,
      "font_smoothing": true,
      "visual_styles": true,
      "desktop_composition": false,
      "window_drag": false,
      "animations": false
    },
    "sound": "local"
  },
  "created_at": "2024-06-01T10:20:30Z",
  "updated_at": "2024-06-01T10:20:30Z",
  "last_connected_at": null
}
)";

// write_json ends at the closing brace, while the documents compared here end with a newline, so
// it is added. EXPECT is used because ASSERT cannot return from a function that yields a value.
std::string written(const ConnectionProfile& p) {
  std::string out;
  EXPECT_TRUE(p.write_json(out));
  return out + "\n";
}

// The document is already in the writer's own layout and key order, so reading and writing it must
// change nothing. That includes the mixed-case fingerprint, the empty directory, the fraction and
// the offset in the timestamps.
TEST(BookmarkDocument, FullDocumentRoundTripsByteForByte) {
  auto profile = parse_bookmark(kFullDocument);
  ASSERT_TRUE(profile) << to_string(profile.error());
  EXPECT_EQ(profile->name, "Studio \"Mac\"\\ Büro");
  EXPECT_EQ(profile->protocol, Protocol::Rdp);
  EXPECT_EQ(profile->vnc.preferred_encodings,
            (std::vector{EncodingPreference::Tight, EncodingPreference::Zrle, EncodingPreference::Raw}));
  EXPECT_EQ(profile->vnc.apple.resolution, AppleResolution::fixed(2560, 1440));
  EXPECT_EQ(profile->rdp.resolution, RdpResolution::fixed(1920, 1080));
  EXPECT_EQ(profile->rdp.scale, RdpScale::of_percent(150));
  EXPECT_EQ(profile->rdp.color_depth, ColorDepth::Bits15);
  EXPECT_EQ(profile->rdp.sound, RdpSound::Off);
  ASSERT_TRUE(profile->rdp.program);
  EXPECT_EQ(profile->rdp.program->command, "notepad.exe");
  // The last two arguments are nanoseconds and the offset in minutes: 500'000'000 is the ".5" and
  // 180 is "+03:00". The offset is kept and not converted to UTC.
  EXPECT_EQ(profile->updated_at, testing::at(2024, 6, 2, 8, 0, 0, 500'000'000, 180));
  EXPECT_EQ(written(*profile), kFullDocument);
  // Reading what was written gives the same record again.
  EXPECT_EQ(*parse_bookmark(written(*profile)), *profile);
}

TEST(BookmarkDocument, NewProfileWritesEveryDefault) {
  // The creation time carries 987'654'321 ns, yet the expected text has whole seconds. The final
  // comparison with the parsed record shows that the fraction is already gone in memory, not
  // merely left out on writing.
  ConnectionProfile p("Office", "10.0.0.5", 5900, testing::at(2024, 6, 1, 10, 20, 30, 987'654'321));
  // The id differs on each run, so it is spliced in. Doubled braces give one literal brace in the
  // format text, while the tail is passed as an argument and needs no doubling.
  const std::string expected =
      fmt::format("{{\n  \"schema_version\": 2,\n  \"id\": \"{}\",{}", p.id.text(), kNewDocumentTail);
  EXPECT_EQ(written(p), expected);
  EXPECT_TRUE(p.validate());
  EXPECT_EQ(*parse_bookmark(expected), p);
}

TEST(BookmarkDocument, EscapesControlCharactersAndKeepsOtherTextAsUtf8) {
  ConnectionProfile p("x", "h", 1, testing::at(2024, 1, 1, 0, 0, 0));
  // Covers control characters with a short escape, two without one (0x01 and 0x1f, the last below
  // the space), then 0x7f, a two-byte character, a quote and a backslash.
  p.name = "a\b\f\n\r\x01\x1f\x7f\xc3\xa9\"\\";
  std::string out;
  ASSERT_TRUE(p.write_json(out));
  EXPECT_NE(out.find(R"("name": "a\b\f\n\r\u0001\u001f)" "\x7f" "\xc3\xa9" R"(\"\\",)"), std::string::npos) << out;
}

TEST(BookmarkDocument, BytesThatAreNotUtf8AreWrittenAsReplacementCharacters) {
  ConnectionProfile p("x", "h", 1, testing::at(2024, 1, 1, 0, 0, 0));
  // 0xff is not valid anywhere in UTF-8, and 0xc3 opens a two-byte sequence that has no second
  // byte. Each is replaced on its own, which gives two replacement characters.
  p.name = "a\xff\xc3";
  std::string out;
  ASSERT_TRUE(p.write_json(out));
  // The write succeeds but loses the original bytes; what matters is that the document can still
  // be parsed.
  auto back = parse_bookmark(out + "\n");
  ASSERT_TRUE(back) << to_string(back.error());
  EXPECT_EQ(back->name, "a\ufffd\ufffd");
}

TEST(BookmarkDocument, TimestampThatCannotBeWrittenFailsTheWrite) {
  ConnectionProfile p("x", "h", 1, testing::at(2024, 1, 1, 0, 0, 0));
  // RFC 3339 has room for four year digits, so the year 10000 has no written form and the whole
  // write has to fail.
  p.last_connected_at = testing::at(10000, 1, 1, 0, 0, 0);
  std::string out;
  EXPECT_FALSE(p.write_json(out));
}

// The base document for the reader cases, as a value tree to edit.
Value base_document() {
  // The text is parsed afresh on each call, so edits made for one case cannot leak into the next.
  auto v = json::parse(kFullDocument);
  EXPECT_TRUE(v);
  return *v;
}

// Indexing must create a missing member, since some cases add keys such as "unknown" that the
// document lacks. An empty path returns the document itself, which edited() relies on to remove
// top-level keys. A pointer walks the tree because a reference cannot be moved to another node.
Value& at_path(Value& doc, const std::vector<std::string>& path) {
  Value* v = &doc;
  for (const auto& key : path) v = &(*v)[key];
  return *v;
}

struct Edit {
  // At least one key is required, because edited() splits off the last one.
  std::vector<std::string> path;
  std::optional<std::string> value;  // JSON text, or none to remove the key
};

// Applies the edits in the given order, each on the result of the one before. Setting goes
// straight to the full path, while removal has to go through the parent: for {"rdp", "program",
// "directory"} that is {"rdp", "program"}, and for {"name"} it is the document itself.
Value edited(const std::vector<Edit>& edits) {
  Value doc = base_document();
  for (const auto& e : edits) {
    std::vector<std::string> parent(e.path.begin(), e.path.end() - 1);
    if (e.value) {
      // The value is parsed as JSON text, so a string needs quotes of its own, and "null" stores a
      // null member, which is not the same as removing the key.
      at_path(doc, e.path) = Value::parse(*e.value);
    } else {
      at_path(doc, parent).erase(e.path.back());
    }
  }
  return doc;
}

TEST(BookmarkReader, ReportsTheFirstProblemWithItsText) {
  // One character over the longest accepted reference; the accepting cases further down use 255.
  const std::string long_ref(256, 'a');
  // Where a case has several faults, the message shows which one is found first. With name,
  // schema_version and created_at all missing, schema_version is named, though name was removed
  // first. A number also has to fit its type before its meaning is checked: a colour depth of 8 is
  // a valid u32 and fails only against the list of depths.
  struct Case {
    // Some edits replace a whole object and others reach inside it, so both a wrong type for the
    // group and a wrong member within it are covered.
    std::vector<Edit> edits;
    // The text is compared in full, so rewording a message in the reader breaks its case here.
    std::string message;
  } cases[] = {
      {{{{"name"}, std::nullopt}}, "missing field `name`"},
      {{{{"name"}, std::nullopt}, {{"schema_version"}, std::nullopt}, {{"created_at"}, std::nullopt}},
       "missing field `schema_version`"},
      // A missing key is reported only after every present key was read.
      {{{{"name"}, std::nullopt}, {{"port"}, "-1"}}, "invalid value: integer `-1`, expected u16"},
      // Present keys are taken in byte order, not in file order.
      {{{{"view_only"}, "1"}, {{"host"}, "5"}}, "invalid type: integer `5`, expected a string"},
      {{{{"port"}, "65536"}}, "invalid value: integer `65536`, expected u16"},
      {{{{"port"}, "22.0"}}, "invalid type: floating point `22.0`, expected u16"},
      {{{{"schema_version"}, "4294967296"}}, "invalid value: integer `4294967296`, expected u32"},
      {{{{"view_only"}, "null"}}, "invalid type: null, expected a boolean"},
      {{{{"name"}, "[]"}}, "invalid type: sequence, expected a string"},
      {{{{"protocol"}, R"("VNC")"}}, "unknown variant `VNC`, expected `vnc` or `rdp`"},
      {{{{"protocol"}, R"({"rdp": 1})"}}, "invalid type: integer `1`, expected unit"},
      {{{{"protocol"}, "{}"}}, "invalid value: map, expected map with a single key"},
      {{{{"protocol"}, R"({"vnc": null, "rdp": null})"}}, "invalid value: map, expected map with a single key"},
      {{{{"protocol"}, "true"}}, "invalid type: boolean `true`, expected string or map"},
      {{{{"viewer"}, "null"}}, "invalid type: null, expected struct ViewerOptions"},
      {{{{"vnc"}, R"("x")"}}, "invalid type: string \"x\", expected struct VncProfileOptions"},
      {{{{"vnc", "apple"}, "1"}}, "invalid type: integer `1`, expected struct AppleProfileOptions"},
      {{{{"rdp"}, "null"}}, "invalid type: null, expected struct RdpProfileOptions"},
      {{{{"rdp", "experience"}, "false"}}, "invalid type: boolean `false`, expected struct RdpExperience"},
      {{{{"id"}, R"("0190A1B2-C3D4-7E5F-8A6B-7C8D9E0F1A2B")"}}, "bookmark id must be a canonical lowercase UUID"},
      {{{{"id"}, R"("0190a1b2c3d47e5f8a6b7c8d9e0f1a2b")"}}, "bookmark id must be a canonical lowercase UUID"},
      {{{{"id"}, "7"}}, "invalid type: integer `7`, expected a string"},
      {{{{"credential_ref"}, R"("")"}}, "credential reference is not printable ASCII"},
      {{{{"credential_ref"}, ("\"" + long_ref + "\"")}}, "credential reference is not printable ASCII"},
      {{{{"credential_ref"}, R"("tab\there")"}}, "credential reference is not printable ASCII"},
      {{{{"rdp", "color_depth"}, "8"}}, "8 is not a colour depth of 32, 24, 16 or 15 bits"},
      {{{{"rdp", "color_depth"}, R"("32")"}}, "invalid type: string \"32\", expected u32"},
      {{{{"rdp", "program"}, "{}"}}, "missing field `command`"},
      {{{{"rdp", "program"}, "[]"}}, "invalid length 0, expected struct RdpProgram with 2 elements"},
      {{{{"rdp", "program"}, R"(["a", "b", "c"])"}}, "invalid length 3, expected fewer elements in array"},
      {{{{"rdp", "program", "directory"}, "null"}}, "invalid type: null, expected a string"},
      {{{{"rdp", "resolution"}, R"("fixed")"}}, "invalid type: unit variant, expected struct variant"},
      {{{{"rdp", "resolution"}, R"({"fixed": {"width": 300}})"}}, "missing field `height`"},
      {{{{"rdp", "resolution"}, R"({"fixed": {}})"}}, "missing field `width`"},
      {{{{"rdp", "resolution"}, R"({"fixed": [300, 300]})"}}, "invalid type: sequence, expected struct variant"},
      {{{{"rdp", "resolution"}, R"({"fixed": null})"}}, "invalid type: null, expected struct variant"},
      {{{{"rdp", "scale"}, R"("percent")"}}, "invalid type: unit variant, expected newtype variant"},
      {{{{"rdp", "scale"}, R"({"percent": 70000})"}}, "invalid value: integer `70000`, expected u16"},
      {{{{"rdp", "scale"}, R"({"percent": null})"}}, "invalid type: null, expected u16"},
      {{{{"vnc", "preferred_encodings"}, "null"}}, "invalid type: null, expected a sequence"},
      {{{{"vnc", "preferred_encodings"}, R"(["TIGHT"])"}},
       "unknown variant `TIGHT`, expected one of `apple_multi_variant`, `tight`, `zrle`, `zlib`, `hextile`, "
       "`copy_rect`, `raw`"},
      {{{{"vnc", "apple", "session"}, R"("share_console")"}},
       "unknown variant `share_console`, expected one of `ask`, `share_console_asking`, "
       "`share_console_without_asking`, `virtual_display`"},
      {{{{"created_at"}, "null"}}, "invalid type: null, expected an RFC 3339 date-time string"},
      {{{{"updated_at"}, R"("2024-06-01T10:20:30")"}}, "the 'offset hour' component could not be parsed"},
      {{{{"last_connected_at"}, R"("2024-02-30T00:00:00Z")"}}, "the 'day' component could not be parsed"},
  };
  for (const auto& c : cases) {
    // The tree goes to read_json directly, not through parse_bookmark, so the error is the bare
    // message.
    auto profile = ConnectionProfile::read_json(edited(c.edits));
    ASSERT_FALSE(profile) << c.message;
    EXPECT_EQ(profile.error(), c.message);
  }
}

TEST(BookmarkReader, AbsentAndNullMembersTakeTheirDefaults) {
  // Three ways of giving no value are mixed: a removed key, an explicit null and an empty object.
  // Null stands for absence only in the optional members; view_only set to null is an error in the
  // cases above.
  auto profile = ConnectionProfile::read_json(edited({{{"protocol"}, std::nullopt},
                                                      {{"view_only"}, std::nullopt},
                                                      {{"clipboard"}, std::nullopt},
                                                      {{"automatic_reconnect"}, std::nullopt},
                                                      {{"username"}, "null"},
                                                      {{"credential_ref"}, std::nullopt},
                                                      {{"certificate_fingerprint"}, "null"},
                                                      {{"last_connected_at"}, "null"},
                                                      {{"viewer"}, "{}"},
                                                      {{"vnc"}, "{}"},
                                                      {{"rdp"}, "{}"}}));
  ASSERT_TRUE(profile) << profile.error();
  // The name, host, port and time are placeholders; only the three option groups of this profile
  // are compared.
  ConnectionProfile defaults("n", "h", 1, testing::at(2024, 1, 1, 0, 0, 0));
  // The base document holds the opposite of these values (rdp, true, false, false), so each result
  // has to come from a default and not from a leftover.
  EXPECT_EQ(profile->protocol, Protocol::Vnc);
  EXPECT_FALSE(profile->view_only);
  EXPECT_TRUE(profile->clipboard);
  EXPECT_TRUE(profile->automatic_reconnect);
  EXPECT_FALSE(profile->username);
  EXPECT_FALSE(profile->credential_ref);
  EXPECT_FALSE(profile->certificate_fingerprint);
  EXPECT_FALSE(profile->last_connected_at);
  EXPECT_EQ(profile->viewer, defaults.viewer);
  EXPECT_EQ(profile->vnc, defaults.vnc);
  EXPECT_EQ(profile->rdp, defaults.rdp);

  // An absent optional member is left out of the text instead of being written as null;
  // last_connected_at is the exception checked at the end.
  const std::string text = written(*profile);
  // The quotes are part of the search, so a name is matched as a complete JSON string.
  for (const char* absent : {"\"username\"", "\"credential_ref\"", "\"certificate_fingerprint\"", "\"program\""}) {
    EXPECT_EQ(text.find(absent), std::string::npos) << absent;
  }
  // An empty list stays on one line, unlike a filled one.
  EXPECT_NE(text.find("\"preferred_encodings\": [],\n"), std::string::npos);
  // The closing brace right after the null also proves that this member comes last, with no comma
  // behind it.
  EXPECT_NE(text.find("\"last_connected_at\": null\n}"), std::string::npos);
}

TEST(BookmarkReader, AcceptsTheOtherWrittenForms) {
  // Each entry is a form the reader accepts although the writer would not produce it, or a value
  // at the edge of what is allowed. Unknown keys, at the top or nested, are ignored and dropped:
  // the rewritten text equals the full document again.
  struct Case {
    std::vector<Edit> edits;
    // The check runs only after the read has succeeded, so it may use the profile without testing
    // for an error.
    std::function<void(const ConnectionProfile&)> check;
  } cases[] = {
      {{{{"username"}, R"("")"}}, [](const auto& p) { EXPECT_EQ(p.username, std::string()); }},
      {{{{"protocol"}, R"({"vnc": null})"}}, [](const auto& p) { EXPECT_EQ(p.protocol, Protocol::Vnc); }},
      {{{{"credential_ref"}, ("\"" + std::string(255, '~') + "\"")}},
       [](const auto& p) { EXPECT_EQ(p.credential_ref->size(), 255u); }},
      {{{{"unknown"}, R"({"deep": [1, {"x": null}]})"}, {{"rdp", "extra"}, "[]"}},
       [](const auto& p) { EXPECT_EQ(written(p), kFullDocument); }},
      {{{{"vnc"}, "[false]"}},
       [](const auto& p) {
         // A group may also be given as an array, matched by position. The one element sets the
         // first member, shared, and the members after it take their defaults, so the three
         // encodings of the base document are gone.
         EXPECT_FALSE(p.vnc.shared);
         EXPECT_TRUE(p.vnc.preferred_encodings.empty());
       }},
      {{{{"vnc", "preferred_encodings"}, R"(["tight", {"zrle": null}, "tight"])"}},
       [](const auto& p) {
         // Order and duplicates are kept. A name may also be written as an object with that single
         // key and a null value.
         EXPECT_EQ(p.vnc.preferred_encodings,
                   (std::vector{EncodingPreference::Tight, EncodingPreference::Zrle, EncodingPreference::Tight}));
       }},
      {{{{"vnc", "apple"}, R"({"session": "virtual_display"})"}},
       [](const auto& p) {
         // The edit replaces the whole apple object, so the two members it omits fall back to
         // their defaults instead of keeping true and 2560 by 1440 from the base document.
         EXPECT_EQ(p.vnc.apple.session, AppleSessionPreference::VirtualDisplay);
         EXPECT_FALSE(p.vnc.apple.high_performance);
         EXPECT_EQ(p.vnc.apple.resolution, AppleResolution::autofit());
       }},
      {{{{"rdp", "experience"}, R"({"wallpaper": false})"}},
       [](const auto& p) {
         // Starts from the default experience and changes one member, because the five omitted
         // members have to match the defaults and not the base document.
         RdpExperience e;
         e.wallpaper = false;
         EXPECT_EQ(p.rdp.experience, e);
       }},
      {{{{"rdp", "resolution"}, R"({"window": null})"}},
       [](const auto& p) { EXPECT_EQ(p.rdp.resolution, RdpResolution::window()); }},
      {{{{"rdp", "resolution"}, R"({"fixed": {"height": 100, "width": 100, "depth": 3}})"}},
       [](const auto& p) { EXPECT_EQ(p.rdp.resolution, RdpResolution::fixed(100, 100)); }},
      {{{{"rdp", "scale"}, R"({"percent": 90})"}},
       [](const auto& p) { EXPECT_EQ(p.rdp.scale, RdpScale::of_percent(90)); }},
      {{{{"rdp", "program"}, "null"}}, [](const auto& p) { EXPECT_FALSE(p.rdp.program); }},
      {{{{"rdp", "program"}, R"(["cmd.exe"])"}},
       [](const auto& p) {
         // The array form may stop after the command, since the directory has a default. An empty
         // array fails in the error cases above because the command has none.
         EXPECT_EQ(p.rdp.program, (RdpProgram{"cmd.exe", ""}));
         // The defaulted directory is written out even though the input left it out.
         EXPECT_NE(written(p).find("\"directory\": \"\"\n"), std::string::npos);
       }},
      {{{{"rdp", "program"}, R"({"command": "calc"})"}},
       [](const auto& p) { EXPECT_EQ(p.rdp.program, (RdpProgram{"calc", ""})); }},
      {{{{"port"}, "0"}}, [](const auto& p) { EXPECT_EQ(p.port, 0); }},
      {{{{"updated_at"}, R"("2024-06-02T08:00:00.120000000+03:00")"}},
       [](const auto& p) {
         // Trailing zeros of the fraction are dropped, so .120000000 comes back as .12, while the
         // offset stays as given.
         EXPECT_NE(written(p).find(R"("updated_at": "2024-06-02T08:00:00.12+03:00")"), std::string::npos);
       }},
  };
  for (const auto& c : cases) {
    auto profile = ConnectionProfile::read_json(edited(c.edits));
    ASSERT_TRUE(profile) << profile.error();
    c.check(*profile);
  }
}

TEST(BookmarkReader, LastOfRepeatedKeysWins) {
  std::string text(kFullDocument);
  // The edit is made in the text, since a value tree has one entry per key and could not hold the
  // repetition. The 12 is the length of "port": 5900 with its quotes and space.
  text.replace(text.find("\"port\": 5900"), 12, "\"port\": 1, \"port\": 2");
  auto profile = parse_bookmark(text);
  ASSERT_TRUE(profile) << to_string(profile.error());
  EXPECT_EQ(profile->port, 2);
}

TEST(BookmarkWriter, EncodingListSpansOneLinePerName) {
  ConnectionProfile p("n", "h", 1, testing::at(2024, 1, 1, 0, 0, 0));
  // CopyRect stands before Hextile here, the reverse of the order in the reader's list of known
  // names, so a writer that sorted them would be noticed.
  p.vnc.preferred_encodings = {EncodingPreference::AppleMultiVariant, EncodingPreference::CopyRect,
                               EncodingPreference::Hextile};
  p.rdp.resolution = RdpResolution::fixed(800, 600);
  const std::string text = written(p);
  // Indentation is two spaces per level: the key sits at four inside "vnc" and the names at six.
  // The match includes the line breaks and the comma after the bracket.
  EXPECT_NE(text.find("    \"preferred_encodings\": [\n      \"apple_multi_variant\",\n      \"copy_rect\",\n"
                      "      \"hextile\"\n    ],\n"),
            std::string::npos)
      << text;
  // A resolution with content becomes an object keyed by its variant name, with width before
  // height, where the plain variants are written as a bare string.
  EXPECT_NE(text.find("    \"resolution\": {\n      \"fixed\": {\n        \"width\": 800,\n"
                      "        \"height\": 600\n      }\n    },\n"),
            std::string::npos)
      << text;
}

// Without brackets the colon before the port could not be told from those inside the address. A
// host that already has them must not get a second pair, and a name without colons stays bare.
TEST(HostPort, BracketsBareIpv6Literals) {
  struct Case {
    const char* host;
    const char* expected;
  } cases[] = {{"fe80::1", "[fe80::1]:5900"}, {"[fe80::1]", "[fe80::1]:5900"}, {"mac.local", "mac.local:5900"}};
  for (const auto& c : cases) {
    ConnectionProfile p("n", c.host, 5900, testing::at(2024, 1, 1, 0, 0, 0));
    EXPECT_EQ(format_host_port(p), c.expected);
  }
}

}  // namespace profile_json_test
}  // namespace connection_store

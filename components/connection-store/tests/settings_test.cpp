/*
 * Checks how the application settings are loaded from and saved to settings.json in a scratch
 * folder. Loading hands back usable settings whatever the file holds, with the defaults standing
 * in for a document that fails, and reports what went wrong as text. Saving writes the complete
 * document with version 1 and first moves a file that does not read to another name. Most checks
 * compare whole settings values, exact messages or the names left in the folder.
 */
#include <gtest/gtest.h>

#include <optional>

#include "connection_store/settings.hpp"
#include "test_support.hpp"

namespace connection_store {
namespace settings_test {

class SettingsTest : public ::testing::Test {
 protected:
  // Plants raw bytes and loads them with the fixture's own file object, replacing what an earlier
  // case left behind.
  SettingsLoad load_text(std::string_view bytes) {
    testing::write_file(file.path(), bytes);
    return load_settings(file);
  }
  testing::TempDir dir;
  StoreFile file = settings_path(dir.path());
};

TEST_F(SettingsTest, MissingFileGivesTheDefaultsQuietly) {
  EXPECT_EQ(file.path(), dir.path() / "settings.json");
  auto loaded = load_settings(file);
  EXPECT_EQ(loaded.settings, AppSettings{});
  EXPECT_TRUE(loaded.problems.empty());
  // The positional order is version, discovery, RDP port check, verbose logging, H.264. The array
  // form in the next test uses the same order, so moving a field changes both.
  EXPECT_EQ(AppSettings{}, (AppSettings{1, true, true, false, false}));
}

TEST_F(SettingsTest, ReadsWhatItCanAndNamesTheProblem) {
  // Expected values start from the defaults and change just the fields a case sets, so a field the
  // file leaves out is checked against its default.
  const AppSettings defaults;
  AppSettings h264_v2 = defaults;
  h264_v2.schema_version = 2;
  h264_v2.force_h264 = true;
  AppSettings quiet = defaults;
  quiet.discovery_enabled = false;
  quiet.verbose_logging = true;
  // The last member is the start of the one expected message, as the rest may be parser detail;
  // nullopt means no message at all. Reading is all or nothing on an error: "flag as text" sets
  // discovery to false first, yet full defaults are expected. An unfamiliar version differs, as
  // its values are used and a message is still given. The array form may leave out the last
  // element, which then takes its default.
  struct Case {
    const char* what;
    std::string bytes;
    AppSettings expected;
    std::optional<std::string> problem_start;
  } cases[] = {
      {"empty file", "", defaults, "settings.json is not readable: "},
      {"byte-order mark", "\xEF\xBB\xBF{\"schema_version\": 1}", defaults, "settings.json is not readable: "},
      {"version only", "{\"schema_version\": 1}", defaults, std::nullopt},
      {"surrounding whitespace", " \r\n\t{\"schema_version\": 1}\n\n", defaults, std::nullopt},
      {"other version", "{\"schema_version\": 2, \"force_h264\": true}", h264_v2,
       "settings schema 2 is not understood; defaults were used for unknown values"},
      {"no version", "{\"force_h264\": true}", defaults, "settings.json is not readable: missing field `schema_version`"},
      {"flag as text", "{\"schema_version\": 1, \"discovery_enabled\": false, \"verbose_logging\": \"yes\"}", defaults,
       "settings.json is not readable: invalid type: string \"yes\", expected a boolean"},
      {"flag as null", "{\"schema_version\": 1, \"force_h264\": null}", defaults, "settings.json is not readable: "},
      {"repeated key", "{\"schema_version\": 1, \"force_h264\": true, \"force_h264\": false}", defaults,
       "settings.json is not readable: duplicate field `force_h264`"},
      {"unknown nested key", "{\"theme\": {\"a\": [1, {\"b\": null}]}, \"schema_version\": 1, \"discovery_enabled\": false, "
       "\"verbose_logging\": true}", quiet, std::nullopt},
      {"array form", "[1, false, true, true]", quiet, std::nullopt},
      {"empty array", "[]", defaults, "settings.json is not readable: invalid length 0, expected struct AppSettings with 5 elements"},
      {"long array", "[1, true, true, false, false, true]", defaults,
       "settings.json is not readable: invalid length 6, expected fewer elements in array"},
      {"trailing bytes", "{\"schema_version\": 1} x", defaults, "settings.json is not readable: "},
      {"broken", "{\"schema_version\": 1,\n\"force_h264\": tru}", defaults, "settings.json is not readable: "},
      {"negative version", "{\"schema_version\": -1}", defaults,
       "settings.json is not readable: invalid value: integer `-1`, expected u32"},
  };
  for (const auto& c : cases) {
    auto loaded = load_text(c.bytes);
    EXPECT_EQ(loaded.settings, c.expected) << c.what;
    if (c.problem_start) {
      // Stops here when the list is empty, so the next line can index it.
      ASSERT_EQ(loaded.problems.size(), 1u) << c.what;
      EXPECT_TRUE(loaded.problems[0].starts_with(*c.problem_start)) << c.what << ": " << loaded.problems[0];
    } else {
      // The streamed text is evaluated only when the check fails, so problems[0] is not touched
      // while the list is empty.
      EXPECT_TRUE(loaded.problems.empty()) << c.what << ": " << loaded.problems[0];
    }
  }
}

TEST_F(SettingsTest, SyntaxErrorsEndWithLineAndColumn) {
  // On the second line the key with its quotes fills columns 1 to 12 and tru fills 15 to 17. The
  // brace at column 18, where the e should be, is the reported place.
  auto loaded = load_text("{\"schema_version\": 1,\n\"force_h264\": tru}");
  ASSERT_EQ(loaded.problems.size(), 1u);
  EXPECT_TRUE(loaded.problems[0].ends_with(" at line 2 column 18")) << loaded.problems[0];
}

TEST_F(SettingsTest, UnreadableFileGivesTheSystemText) {
  // A folder under the file's name exists but cannot be read as a file, which sets this case apart
  // from a missing one: it gives defaults with a message.
  std::filesystem::create_directory(file.path());
  auto loaded = load_settings(file);
  EXPECT_EQ(loaded.settings, AppSettings{});
  EXPECT_EQ(loaded.problems, std::vector<std::string>{"not a regular file"});
}

TEST_F(SettingsTest, SavesSevenLinesWithVersionOne) {
  // Version 7 is there to show that a save ignores the version it is given and writes 1.
  AppSettings s{7, false, true, true, false};
  ASSERT_TRUE(save_settings(file, s));
  EXPECT_EQ(testing::read_file(file.path()),
            "{\n"
            "  \"schema_version\": 1,\n"
            "  \"discovery_enabled\": false,\n"
            "  \"check_rdp_port\": true,\n"
            "  \"verbose_logging\": true,\n"
            "  \"force_h264\": false\n"
            "}\n");
  auto loaded = load_settings(file);
  EXPECT_TRUE(loaded.problems.empty());
  EXPECT_EQ(loaded.settings, (AppSettings{1, false, true, true, false}));
  // Saving equal values again still counts as a write; there is no shortcut for unchanged content.
  ASSERT_TRUE(save_settings(file, s));
  EXPECT_EQ(file.write_count(), 2u);
  // The lock file stays in the folder after a save, so name lists and counts have to include it.
  EXPECT_EQ(testing::file_names(dir.path()), (std::vector<std::string>{".settings.json.lock", "settings.json"}));
}

TEST_F(SettingsTest, ASaveKeepsAFileThatDoesNotReadAside) {
  testing::write_file(file.path(), "{\"verbose_logging\": tru");
  ASSERT_TRUE(save_settings(file, AppSettings{}));
  EXPECT_TRUE(load_settings(file).problems.empty());
  std::vector<std::string> aside;
  for (const auto& name : testing::file_names(dir.path())) {
    if (name.starts_with("settings.json.unreadable-")) aside.push_back(name);
  }
  ASSERT_EQ(aside.size(), 1u);
  EXPECT_EQ(testing::read_file(dir.path() / aside.front()), "{\"verbose_logging\": tru");

  // A file that reads is simply replaced.
  ASSERT_TRUE(save_settings(file, AppSettings{}));
  // The three names are the lock file, settings.json and the copy from the first save. A fourth
  // would mean that a readable file had been moved aside too.
  EXPECT_EQ(testing::file_names(dir.path()).size(), 3u);
}

TEST_F(SettingsTest, FailedSaveNamesThePath) {
  // The parent folder does not exist and a save does not create it, so the error carries the full
  // path and the system's text.
  StoreFile nowhere = settings_path(dir.path() / "missing");
  auto failed = save_settings(nowhere, AppSettings{});
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error().kind, StoreError::Kind::Io);
  EXPECT_EQ(to_string(failed.error()),
            (dir.path() / "missing" / "settings.json").string() + ": No such file or directory (os error 2)");
}

}  // namespace settings_test
}  // namespace connection_store

/*
 * Tests how bookmark text and bookmark files are read and how failures are classified. The parser
 * tests pass in-memory JSON to parse_bookmark, while the fixture tests write files into a
 * temporary folder and read them with read_bookmark_file, which also compares the file name with
 * the id inside. Most inputs come from one template that is valid by default, so each case changes
 * only the detail under test. Errors are checked by kind and by the text a user would see.
 */
#include <gtest/gtest.h>

#include <string>

#include "connection_store/bookmark_file.hpp"
#include "connection_store/profile.hpp"
#include "test_support.hpp"

namespace connection_store {
namespace bookmark_file_test {

constexpr std::string_view kId = "0190a1b2-c3d4-7e5f-8a6b-7c8d9e0f1a2b";
// Differs from kId only in its last group; serves as the file name in the mismatch case.
constexpr std::string_view kOtherId = "0190a1b2-c3d4-7e5f-8a6b-000000000000";

// A minimal document with a given schema line and extra members.
std::string document(std::string_view schema = "\"schema_version\": 2", std::string_view extra = "") {
  // Doubled braces are literal braces for fmt. The extra text must bring its own leading comma. It
  // follows the built-in port, so the cases that add a port of 0 create a repeated member and rely
  // on the later value being used.
  return fmt::format(R"({{{}, "id": "{}", "name": "n", "host": "h", "port": 5900{},
                         "created_at": "2024-01-01T00:00:00Z", "updated_at": "2024-01-01T00:00:00Z"}})",
                     schema, kId, extra);
}

// Version values that are absent, a string, 2.0, -1, 0 or 18446744073709551616 (two to the 64th)
// must all count as no version. 4294967296 is a readable number too big for 32 bits, so it counts
// as newer and is reported as 4294967295.
TEST(ParseBookmark, ClassifiesBrokenFiles) {
  using Kind = BookmarkLoadError::Kind;
  // The top-level object counts as the first level.
  auto nested = [](int n) {
    return document("\"schema_version\": 2", ", \"x\": " + std::string(n, '[') + std::string(n, ']'));
  };
  // 127 arrays inside the object make 128 levels, the deepest document that must still parse; one
  // more array must hit the recursion limit.
  const std::string deep = nested(127);
  const std::string too_deep = nested(128);
  struct Case {
    std::string bytes;
    Kind kind;
    // Only the beginning is compared, since JSON errors go on with details and a position.
    std::string message_start;
  } cases[] = {
      {"", Kind::NotJson, "file is not JSON: "},
      {"\xEF\xBB\xBF" + document(), Kind::NotJson, "file is not JSON: "},
      {document() + " x", Kind::NotJson, "file is not JSON: "},
      {"{\"a\": \"\xff\"}", Kind::NotJson, "file is not JSON: "},
      {too_deep, Kind::NotJson, "file is not JSON: recursion limit exceeded"},
      {"[]", Kind::NotAnObject, "file is not a bookmark object"},
      {"null", Kind::NotAnObject, "file is not a bookmark object"},
      {document("\"schema\": 2"), Kind::NoSchemaVersion, "bookmark has no schema version"},
      {document("\"schema_version\": \"2\""), Kind::NoSchemaVersion, "bookmark has no schema version"},
      {document("\"schema_version\": 2.0"), Kind::NoSchemaVersion, "bookmark has no schema version"},
      {document("\"schema_version\": -1"), Kind::NoSchemaVersion, "bookmark has no schema version"},
      {document("\"schema_version\": 0"), Kind::NoSchemaVersion, "bookmark has no schema version"},
      {document("\"schema_version\": 18446744073709551616"), Kind::NoSchemaVersion, "bookmark has no schema version"},
      {document("\"schema_version\": 3"), Kind::NewerSchema,
       "bookmark was written by a newer version of this application (schema 3)"},
      {document("\"schema_version\": 4294967296"), Kind::NewerSchema,
       "bookmark was written by a newer version of this application (schema 4294967295)"},
      {document("\"schema_version\": 1", ", \"protocol\": 5"), Kind::Malformed,
       "bookmark is malformed: invalid type: integer `5`, expected string or map"},
      {document("\"schema_version\": 2", ", \"port\": 0"), Kind::Invalid, "port must not be zero"},
  };
  for (const auto& c : cases) {
    auto result = parse_bookmark(c.bytes);
    ASSERT_FALSE(result) << c.message_start;
    // The kind's name is added to the failure output because a bare enum value would say little.
    EXPECT_EQ(result.error().kind, c.kind) << c.message_start << " / " << name(result.error().kind);
    EXPECT_TRUE(to_string(result.error()).starts_with(c.message_start)) << to_string(result.error());
  }
  EXPECT_TRUE(parse_bookmark(deep));
}

TEST(ParseBookmark, JsonErrorsEndWithTheirPosition) {
  // The stray word follows two spaces on the third line, so line and column both count from 1.
  auto result = parse_bookmark("{\n  \"schema_version\": 2,\n  oops\n}");
  ASSERT_FALSE(result);
  EXPECT_TRUE(to_string(result.error()).ends_with(" at line 3 column 3")) << to_string(result.error());
}

TEST(ParseBookmark, UpgradesSchemaOneInMemory) {
  // Schema 1 without a protocol member must come out as VNC at schema 2; a protocol that is given
  // must be kept.
  auto vnc = parse_bookmark(document("\"schema_version\": 1"));
  ASSERT_TRUE(vnc) << to_string(vnc.error());
  EXPECT_EQ(vnc->schema_version, 2u);
  EXPECT_EQ(vnc->protocol, Protocol::Vnc);
  auto rdp = parse_bookmark(document("\"schema_version\": 1", ", \"protocol\": \"rdp\""));
  ASSERT_TRUE(rdp);
  EXPECT_EQ(rdp->protocol, Protocol::Rdp);
}

TEST(BookmarkLoadError, EveryCaseHasItsText) {
  using Kind = BookmarkLoadError::Kind;
  // Both errors are built by hand, so their text is tested without input that would trigger them.
  // The two numbers are the schema upgraded from and the one upgraded to.
  BookmarkLoadError no_path{Kind::NoUpgradePath, {}, 0, 0, {}};
  BookmarkLoadError failed{Kind::UpgradeFailed, "no protocol", 1, 2, {}};
  EXPECT_EQ(to_string(no_path), "no upgrade path from schema 0");
  EXPECT_EQ(to_string(failed), "upgrading schema 1 to 2 failed: no protocol");
}

// GoogleTest builds a new fixture for each test, so each one starts with its own temporary folder.
class BookmarkFileTest : public ::testing::Test {
 protected:
  // Writes the bytes under the given name and returns the full path, which the tests compare with
  // the path in the problem.
  std::filesystem::path file(std::string_view name, std::string_view bytes) {
    auto path = dir.path() / std::string(name);
    testing::write_file(path, bytes);
    return path;
  }
  testing::TempDir dir;
};

TEST_F(BookmarkFileTest, ProblemsCarryKindMessageAndId) {
  const std::string named = std::string(kId) + ".json";
  const std::string other = std::string(kOtherId) + ".json";
  struct Case {
    std::string file_name;
    std::string bytes;
    BookmarkProblemKind kind;
    std::string message_start;
    // The id the problem must carry. A file that is not JSON still gets one from its name,
    // notes.json has none to offer, and in the mismatch case the id from the content is expected,
    // not the one in the file name.
    std::optional<std::string_view> id;
  } cases[] = {
      {named, "", BookmarkProblemKind::NotABookmark, "file is not JSON: ", kId},
      {"notes.json", "[]", BookmarkProblemKind::NotABookmark, "file is not a bookmark object", std::nullopt},
      {named, document("\"schema_version\": 9"), BookmarkProblemKind::NewerVersion,
       "bookmark was written by a newer version", kId},
      {named, document("\"schema_version\": 2", ", \"port\": 0"), BookmarkProblemKind::Invalid,
       "port must not be zero", kId},
      {other, document(), BookmarkProblemKind::IdMismatch,
       fmt::format("file is named {} but contains bookmark {}", other, kId), kId},
  };
  for (const auto& c : cases) {
    auto path = file(c.file_name, c.bytes);
    // Cuts off the five characters of ".json", so notes.json is passed with the stem "notes".
    auto result = read_bookmark_file(path, std::string_view(c.file_name).substr(0, c.file_name.size() - 5));
    ASSERT_FALSE(result) << c.message_start;
    const auto& problem = result.error();
    EXPECT_EQ(problem.kind, c.kind) << c.message_start;
    EXPECT_EQ(problem.path, path);
    EXPECT_EQ(problem.file_name, c.file_name);
    EXPECT_TRUE(problem.message.starts_with(c.message_start)) << problem.message;
    // Reduces the id to its text so that it can be compared with the expected view; two empty
    // optionals count as equal.
    EXPECT_EQ(problem.id ? std::optional<std::string_view>(problem.id->text()) : std::nullopt, c.id);
    EXPECT_EQ(to_string(problem), c.file_name + ": " + problem.message);
    // Several cases use the same file name, so each one cleans up for the next.
    std::filesystem::remove(path);
  }
}

TEST_F(BookmarkFileTest, MissingFileIsUnreadable) {
  auto result = read_bookmark_file(dir.path() / "gone.json", "gone");
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error().kind, BookmarkProblemKind::Unreadable);
  // This is the Linux wording for ENOENT with its error number.
  EXPECT_EQ(result.error().message, "No such file or directory (os error 2)");
  // "gone" is not a valid id and there is no content to take one from.
  EXPECT_FALSE(result.error().id);
}

// The upgrade from schema 1 must stay in memory: the bytes on disk are compared after two reads,
// and both reads must give equal profiles.
TEST_F(BookmarkFileTest, ReadingAnOldFileLeavesItUnchanged) {
  const std::string bytes = document("\"schema_version\": 1");
  auto path = file(std::string(kId) + ".json", bytes);
  auto first = read_bookmark_file(path, kId);
  auto second = read_bookmark_file(path, kId);
  ASSERT_TRUE(first);
  ASSERT_TRUE(second);
  EXPECT_EQ(*first, *second);
  EXPECT_EQ(testing::read_file(path), bytes);
}

}  // namespace bookmark_file_test
}  // namespace connection_store

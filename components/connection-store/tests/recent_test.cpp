/*
 * Checks the list of recent sessions against real files in a scratch folder, covering how entries
 * are recorded, loaded, forgotten and cleared. A test either records sessions through the store or
 * plants raw bytes, then looks at the file text, the reloaded entries or the reported messages.
 * Each test gets a folder of its own, so the file starts out absent and nothing carries over
 * between tests. A new entry goes to the front, so the expected host lists read from the latest
 * recording to the earliest.
 */
#include <gtest/gtest.h>

#include <thread>

#include "connection_store/recent.hpp"
#include "test_support.hpp"

namespace connection_store {
namespace recent_test {

using testing::at;

constexpr std::string_view kId = "0190a1b2-c3d4-7e5f-8a6b-7c8d9e0f1a2b";

RecentSession session(std::string host, std::uint16_t port = 5900, Protocol protocol = Protocol::Vnc) {
  RecentSession s;
  // Copied before the next line moves host away; in the other order the name would be taken from a
  // moved-from string.
  s.name = host;
  s.host = std::move(host);
  s.port = port;
  s.protocol = protocol;
  s.at = at(2024, 6, 1, 10, 0, 0);
  return s;
}

class RecentTest : public ::testing::Test {
 protected:
  // Replaces the whole file without going through the store, so a case can hold text that
  // record_recent would not write.
  RecentLoad load_text(std::string_view bytes) {
    testing::write_file(file.path(), bytes);
    return load_recent(file);
  }
  // Reloads from disk instead of using a returned list, so the checks see what was really stored.
  // Host "a" on port 5900 comes out as "a:5900".
  std::vector<std::string> hosts() {
    std::vector<std::string> out;
    for (const auto& e : load_recent(file).sessions.entries) out.push_back(e.host + ":" + std::to_string(e.port));
    return out;
  }
  // Declared before file because members are initialised in this order and the path of file is
  // built from dir. Destruction runs the other way, so the folder goes last.
  testing::TempDir dir;
  StoreFile file = recent_path(dir.path());
};

TEST_F(RecentTest, WritesTheExactDocument) {
  RecentSession saved = session("mac.local");
  saved.profile_id = id::parse_bookmark_id(kId);
  saved.name = "Studio";
  // The fraction has to be cut, not rounded: the text below holds 10:00:00Z, where rounding up
  // would give 10:00:01Z.
  saved.at = at(2024, 6, 1, 10, 0, 0, 999'000'000);
  RecentSession failed = session("10.0.0.7", 3389, Protocol::Rdp);
  // Outer blanks are dropped and the inner run of line break and tab becomes one space, giving
  // "refused by host".
  failed.outcome = RecentOutcome::failed("  refused\r\n\tby host  ");
  // An offset of 120 minutes is written as +02:00. This time is earlier than the saved one, yet
  // its entry comes first, since order follows the recording and not the time.
  failed.at = at(2024, 5, 31, 23, 0, 0, 0, 120);
  ASSERT_TRUE(record_recent(file, saved));
  ASSERT_TRUE(record_recent(file, failed));
  // A byte-for-byte comparison, so key order, indentation and the final newline are all fixed. A
  // session without a profile id leaves the key out rather than writing null, and a connected
  // outcome has no message.
  EXPECT_EQ(testing::read_file(file.path()),
            R"({
  "schema_version": 1,
  "entries": [
    {
      "name": "10.0.0.7",
      "host": "10.0.0.7",
      "port": 3389,
      "protocol": "rdp",
      "at": "2024-05-31T23:00:00+02:00",
      "outcome": {
        "kind": "failed",
        "message": "refused by host"
      }
    },
    {
      "profile_id": "0190a1b2-c3d4-7e5f-8a6b-7c8d9e0f1a2b",
      "name": "Studio",
      "host": "mac.local",
      "port": 5900,
      "protocol": "vnc",
      "at": "2024-06-01T10:00:00Z",
      "outcome": {
        "kind": "connected"
      }
    }
  ]
}
)");
  ASSERT_TRUE(clear_recent(file));
  // Clearing leaves a valid document with an empty list; the file itself stays.
  EXPECT_EQ(testing::read_file(file.path()), "{\n  \"schema_version\": 1,\n  \"entries\": []\n}\n");
}

TEST_F(RecentTest, MissingFileIsAnEmptyListAndRecordingMakesOneEntry) {
  auto loaded = load_recent(file);
  EXPECT_TRUE(loaded.sessions.entries.empty());
  EXPECT_EQ(loaded.sessions.schema_version, 1u);
  EXPECT_FALSE(loaded.problem);
  auto list = record_recent(file, session("a"));
  ASSERT_TRUE(list);
  EXPECT_EQ(list->entries.size(), 1u);
  EXPECT_EQ(hosts(), std::vector<std::string>{"a:5900"});
}

// Builds one entry as JSON, with doubled braces standing for literal ones. The extra text lands
// just before the closing brace, so it must bring its own leading comma: ", \"port\": 2" yields an
// object that holds port twice.
std::string entry(std::string_view extra = "", std::string_view at = "2024-06-01T10:00:00Z") {
  return fmt::format(R"({{"name": "n", "host": "h", "port": 1, "at": "{}", "outcome": {{"kind": "connected"}}{}}})", at,
                     extra);
}

TEST_F(RecentTest, ReadingRules) {
  std::string eight;
  // Eight is two more than a load keeps. The case below expects six entries and no skipped ones,
  // so the surplus is dropped without a message.
  for (int i = 0; i < 8; ++i) eight += (i ? ", " : "") + entry();
  const auto list = [](const std::string& entries) { return "{\"schema_version\": 1, \"entries\": [" + entries + "]}"; };
  // An entry that does not read is skipped, with the others kept; only a document that does not
  // read as a whole is a problem.
  struct Case {
    // Printed with each failure, since the cases share one loop and the line number alone would
    // not tell them apart.
    const char* what;
    std::string bytes;
    std::size_t entries;
    std::size_t skipped;
    bool problem;
  } cases[] = {
      {"eight entries", list(eight), 6, 0, false},
      {"no entries key", "{\"schema_version\": 9}", 0, 0, false},
      {"no protocol, null id", list(entry(", \"profile_id\": null")), 1, 0, false},
      {"rdp as object", list(entry(", \"protocol\": {\"rdp\": null}")), 1, 0, false},
      {"lower-case letters in at", list(entry("", "2024-06-01t10:00:00z")), 1, 0, false},
      {"space in at", list(entry("", "2024-06-01 10:00:00Z")), 1, 0, false},
      {"failed with extra keys",
       list("{\"name\": \"n\", \"host\": \"h\", \"port\": 1, \"at\": \"2024-06-01T10:00:00Z\", \"outcome\": "
            "{\"x\": 1, \"message\": \"m\", \"kind\": \"failed\"}}"),
       1, 0, false},
      {"upper-case id", list(entry(", \"profile_id\": \"0190A1B2-C3D4-7E5F-8A6B-7C8D9E0F1A2B\"")), 0, 1, false},
      {"trailing text in at", list(entry("", "2024-06-01T10:00:00Zx")), 0, 1, false},
      {"no offset", list(entry("", "2024-06-01T10:00:00")), 0, 1, false},
      {"unknown outcome",
       list("{\"name\": \"n\", \"host\": \"h\", \"port\": 1, \"at\": \"2024-06-01T10:00:00Z\", \"outcome\": "
            "{\"kind\": \"maybe\"}}"),
       0, 1, false},
      {"failed without message",
       list("{\"name\": \"n\", \"host\": \"h\", \"port\": 1, \"at\": \"2024-06-01T10:00:00Z\", \"outcome\": "
            "{\"kind\": \"failed\"}}"),
       0, 1, false},
      {"a bad entry between good ones", list(entry() + ", " + entry("", "yesterday") + ", " + entry() + ", 7"), 2, 2, false},
      {"entries not a list", "{\"schema_version\": 1, \"entries\": {}}", 0, 0, true},
      {"repeated key in an entry", list(entry(", \"port\": 2")), 0, 0, true},
      {"no schema version", "{\"entries\": []}", 0, 0, true},
      {"not JSON", "{", 0, 0, true},
  };
  for (const auto& c : cases) {
    auto loaded = load_text(c.bytes);
    EXPECT_EQ(loaded.sessions.entries.size(), c.entries) << c.what;
    EXPECT_EQ(loaded.skipped.size(), c.skipped) << c.what;
    EXPECT_EQ(loaded.problem.has_value(), c.problem) << c.what << ": " << loaded.problem.value_or("");
  }
  // A higher version is passed on as read and is no problem in itself; only a missing one makes
  // the document unreadable.
  EXPECT_EQ(load_text("{\"schema_version\": 9}").sessions.schema_version, 9u);
  EXPECT_EQ(*load_text("{\"entries\": []}").problem, "missing field `schema_version`");
  // Entries are counted from 1 in the messages, so the first element of the list is "entry 1".
  EXPECT_EQ(load_text(list(entry(", \"profile_id\": \"0190A1B2-C3D4-7E5F-8A6B-7C8D9E0F1A2B\""))).skipped,
            std::vector<std::string>{"recent.json entry 1 was skipped: bookmark id must be a canonical lowercase UUID"});
}

// One bad entry costs only itself: the next recording keeps the good ones, and says so.
TEST_F(RecentTest, RecordingKeepsTheEntriesThatRead) {
  testing::write_file(file.path(), "{\"schema_version\": 1, \"entries\": [" + entry() + ", " +
                                       entry("", "not a time") + "]}");
  // Must exist before the recording, because the notice about the skipped entry is looked for in
  // the log.
  testing::LogCapture log;
  ASSERT_TRUE(record_recent(file, session("new")));
  // The rewrite drops the bad second entry for good: the new session is in front and the one that
  // read follows.
  EXPECT_EQ(hosts(), (std::vector<std::string>{"new:5900", "h:1"}));
  EXPECT_NE(log.all().find("recent.json entry 2 was skipped"), std::string::npos) << log.all();
}

// A file that does not read at all is kept beside the new one, never replaced.
TEST_F(RecentTest, AnUnreadableFileIsMovedAsideBeforeTheNextWrite) {
  const std::string broken = "{\"schema_version\": 1, \"entries\": [";
  testing::write_file(file.path(), broken);
  ASSERT_TRUE(record_recent(file, session("new")));
  EXPECT_EQ(hosts(), std::vector<std::string>{"new:5900"});
  std::vector<std::string> aside;
  for (const auto& name : testing::file_names(dir.path())) {
    if (name.starts_with("recent.json.unreadable-")) aside.push_back(name);
  }
  // ASSERT rather than EXPECT, as the next line indexes the vector and must not run when it is
  // empty.
  ASSERT_EQ(aside.size(), 1u);
  EXPECT_EQ(testing::read_file(dir.path() / aside[0]), broken);

  // A second one in the same second gets a name of its own.
  testing::write_file(file.path(), "x");
  ASSERT_TRUE(record_recent(file, session("newer")));
  std::size_t kept = 0;
  // starts_with gives a bool, which adds 1 for a match and 0 otherwise.
  for (const auto& name : testing::file_names(dir.path())) kept += name.starts_with("recent.json.unreadable-");
  EXPECT_EQ(kept, 2u);

  // Forgetting reads an unreadable file as empty and writes nothing.
  testing::write_file(file.path(), "x");
  ASSERT_TRUE(forget_recent(file, *id::parse_bookmark_id(kId)));
  EXPECT_EQ(testing::read_file(file.path()), "x");
}

TEST_F(RecentTest, RecordingReplacesTheSameHostAndPortAndKeepsSix) {
  for (const char* host : {"a", "b", "c"}) ASSERT_TRUE(record_recent(file, session(host)));
  // Protocol and name play no part; host case does.
  ASSERT_TRUE(record_recent(file, session("b", 5900, Protocol::Rdp)));
  // Recording b again moved it to the front, giving b, c, a. "A" does not match "a", so it joins
  // as a fourth entry instead of replacing one.
  ASSERT_TRUE(record_recent(file, session("A")));
  EXPECT_EQ(hosts(), (std::vector<std::string>{"A:5900", "b:5900", "c:5900", "a:5900"}));
  // Three more would make seven, so the entry at the back, "a", falls off and six remain.
  for (const char* host : {"d", "e", "f"}) ASSERT_TRUE(record_recent(file, session(host)));
  EXPECT_EQ(hosts(), (std::vector<std::string>{"f:5900", "e:5900", "d:5900", "A:5900", "b:5900", "c:5900"}));

  // A hand-edited list holding one host twice loses both.
  testing::write_file(file.path(), "{\"schema_version\": 3, \"entries\": [" + entry() + ", " + entry() + "]}");
  // Both planted entries are h on port 1, so both match and the single new entry takes their
  // place. The version 3 that was read becomes 1 in the returned list.
  auto list = record_recent(file, session("h", 1));
  ASSERT_TRUE(list);
  EXPECT_EQ(list->schema_version, 1u);
  EXPECT_EQ(hosts(), std::vector<std::string>{"h:1"});
}

TEST_F(RecentTest, RecordingNormalisesTheEntry) {
  RecentSession s = session("a");
  s.at = at(2024, 6, 1, 10, 0, 0, 5);
  s.outcome = RecentOutcome::failed(std::string(250, 'x'));
  auto list = record_recent(file, s);
  ASSERT_TRUE(list);
  EXPECT_EQ(list->entries[0].at, at(2024, 6, 1, 10, 0, 0));
  // The first 200 of the 250 characters stay and the ellipsis is added after them, so the result
  // is 201 characters long.
  EXPECT_EQ(list->entries[0].outcome.message, std::string(200, 'x') + "\u2026");

  // The limit counts characters, not bytes: 199 z and two é make 201, so one é stays and the
  // ellipsis follows, while exactly 200 y pass unchanged. Control characters and Unicode blanks
  // turn into plain spaces. The split literal after \x01 keeps the letter b from being read as
  // part of the hex escape.
  struct Case {
    std::string in;
    std::string out;
  } cases[] = {
      {std::string(200, 'y'), std::string(200, 'y')},
      {"  first line\r\n\tsecond line  ", "first line second line"},
      {"a\x01" "b\u0085c\u3000d", "a b c d"},
      {std::string(199, 'z') + "\u00e9\u00e9", std::string(199, 'z') + "\u00e9\u2026"},
  };
  for (const auto& c : cases) EXPECT_EQ(normalise_failure_message(c.in), c.out);
}

TEST_F(RecentTest, FractionReadsAndIsWrittenBackWithoutTrailingZeros) {
  testing::write_file(file.path(),
                      "{\"schema_version\": 1, \"entries\": [" + entry("", "2024-06-01T10:00:00.120Z") + "]}");
  // No entry has this id, so the call changes nothing. The new text comes from the recording
  // below, which writes the old entry back with .120 as .12; the fraction of an entry already in
  // the file is kept, unlike that of the session being recorded.
  auto list = forget_recent(file, *id::parse_bookmark_id(kId));
  ASSERT_TRUE(list);
  ASSERT_TRUE(record_recent(file, session("other")));
  EXPECT_NE(testing::read_file(file.path()).find("\"at\": \"2024-06-01T10:00:00.12Z\""), std::string::npos);
}

TEST_F(RecentTest, ForgetRemovesOnlyThatHostsEntries) {
  // The variable may share its name with the namespace, because lookup in front of :: passes over
  // variables.
  const auto id = *id::parse_bookmark_id(kId);
  RecentSession saved = session("a");
  saved.profile_id = id;
  ASSERT_TRUE(record_recent(file, session("b")));
  ASSERT_TRUE(record_recent(file, saved));
  // Compared after the call with an unknown id, which must succeed without writing the file again.
  const auto before = file.write_count();
  auto unchanged = forget_recent(file, ProfileId::generate());
  ASSERT_TRUE(unchanged);
  EXPECT_EQ(unchanged->entries.size(), 2u);
  EXPECT_EQ(file.write_count(), before);
  auto list = forget_recent(file, id);
  ASSERT_TRUE(list);
  EXPECT_EQ(hosts(), std::vector<std::string>{"b:5900"});
}

TEST_F(RecentTest, UnwritableTimeIsASerialisationError) {
  RecentSession s = session("a");
  // Year 10000 does not fit the four digits of the text form. The error has to come before
  // anything reaches the disk, hence the check that no file exists.
  s.at = at(10000, 1, 1, 0, 0, 0);
  auto failed = record_recent(file, s);
  ASSERT_FALSE(failed);
  EXPECT_TRUE(to_string(failed.error()).starts_with("serializing the bookmark failed: "));
  EXPECT_FALSE(std::filesystem::exists(file.path()));
}

// Sessions that connect together must all stay in the list.
TEST_F(RecentTest, ConcurrentRecordsAreAllKept) {
  // Six threads match the size limit of the list. With distinct hosts nothing is replaced or
  // pushed out, so a count below six means that one writer overwrote the work of another.
  std::vector<std::thread> threads;
  for (int i = 0; i < 6; ++i) {
    // i is captured by value, since the loop goes on changing it while the threads run.
    threads.emplace_back([this, i] { EXPECT_TRUE(record_recent(file, session("host" + std::to_string(i)))); });
  }
  for (auto& t : threads) t.join();
  EXPECT_EQ(hosts().size(), 6u);
}

}  // namespace recent_test
}  // namespace connection_store

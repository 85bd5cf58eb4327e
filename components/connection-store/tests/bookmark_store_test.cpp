/*
 * Tests the bookmark store against real files in a temporary folder: opening, listing, writing,
 * updating and forgetting bookmarks, plus the atomic file write on its own. The fixture opens a
 * store before each test, and most tests save a profile through it and then inspect the folder or
 * load the file again. Times are passed in rather than read from the clock, so the stamps can be
 * compared exactly. The forget tests use an in-memory credential store to see which passwords
 * remain.
 */
#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <thread>

#include "connection_store/bookmark_store.hpp"
#include "connection_store/credentials.hpp"
#include "connection_store/store_file.hpp"
#include "test_support.hpp"

namespace connection_store {
namespace bookmark_store_test {

namespace fs = std::filesystem;
using testing::at;

class BookmarkStoreTest : public ::testing::Test {
 protected:
  // A fatal failure here makes GoogleTest skip the test body, so the tests may dereference the
  // store without checking it.
  void SetUp() override {
    auto opened = BookmarkStore::open(dir.path());
    ASSERT_TRUE(opened) << to_string(opened.error());
    store.emplace(std::move(*opened));
  }

  // Returns the record as it was passed to the store, not as read back from disk. EXPECT is used
  // because the ASSERT macros only work in functions that return void.
  ConnectionProfile saved(std::string name, const Timestamp& when = at(2024, 6, 1, 10, 0, 0)) {
    ConnectionProfile p(std::move(name), "host.example", 5900, when);
    EXPECT_TRUE(store->write_bookmark(p, when));
    return p;
  }

  // Declared before the store so that it is destroyed after it; the folder outlives the store that
  // uses it.
  testing::TempDir dir;
  std::optional<BookmarkStore> store;
};

// A negative age puts the modification time in the future.
void set_age(const fs::path& path, std::chrono::seconds age) {
  fs::last_write_time(path, fs::file_time_type::clock::now() - age);
}

TEST_F(BookmarkStoreTest, OpenCreatesTheFolderAndMayRunTwice) {
  EXPECT_TRUE(fs::is_directory(dir.path() / "bookmarks"));
  EXPECT_EQ(store->folder(), dir.path() / "bookmarks");
  EXPECT_TRUE(BookmarkStore::open(dir.path()));
  // A plain file where the data folder should be: no bookmarks folder can be created beneath it,
  // so open must report an I/O error.
  testing::write_file(dir.path() / "file", "x");
  auto blocked = BookmarkStore::open(dir.path() / "file");
  ASSERT_FALSE(blocked);
  EXPECT_EQ(blocked.error().kind, StoreError::Kind::Io);
}

// At 120 seconds a temporary file counts as stale, at 30 it may still belong to a running write.
// One dated an hour ahead is removed as well, or a clock change could keep it for long. The suffix
// match is case-sensitive, so d.TMP stays.
TEST_F(BookmarkStoreTest, OpenRemovesOnlyStaleTemporaryFiles) {
  const fs::path folder = store->folder();
  struct Case {
    const char* name;
    std::chrono::seconds age;
    bool removed;
  } cases[] = {
      {".a.json.77.1.tmp", std::chrono::seconds{120}, true},
      {".b.json.77.2.tmp", std::chrono::seconds{30}, false},
      {".c.json.77.3.tmp", std::chrono::seconds{-3600}, true},
      {"d.TMP", std::chrono::seconds{120}, false},
      {"e.json", std::chrono::seconds{120}, false},
  };
  for (const auto& c : cases) {
    testing::write_file(folder / c.name, "{}");
    set_age(folder / c.name, c.age);
  }
  // A folder with the right suffix and age must survive, since only files are cleaned up.
  fs::create_directory(folder / "f.tmp");
  set_age(folder / "f.tmp", std::chrono::seconds{120});

  auto removed = remove_stale_temp_files(folder);
  ASSERT_TRUE(removed);
  // The two are .a.json.77.1.tmp and .c.json.77.3.tmp.
  EXPECT_EQ(removed->size(), 2u);
  for (const auto& c : cases) EXPECT_EQ(!fs::exists(folder / c.name), c.removed) << c.name;
  EXPECT_TRUE(fs::exists(folder / "f.tmp"));
  // A missing folder is an empty result, not an error.
  EXPECT_TRUE(remove_stale_temp_files(dir.path() / "missing")->empty());
}

TEST_F(BookmarkStoreTest, LoadAllSkipsNonBookmarksAndSortsByNameThenId) {
  const auto beta = saved("beta");
  const auto alpha = saved("Alpha");
  const auto same1 = saved("Same");
  const auto same2 = saved("Same");
  const fs::path folder = store->folder();
  const std::string bytes = testing::read_file(store->file_of(beta.id));
  // These files hold valid bookmark content, so only their names can be the reason for leaving
  // them out. They must show up neither as profiles nor as problems.
  for (const char* skipped : {"x.json.tmp", ".hidden.json", "UPPER.JSON", ".json"}) testing::write_file(folder / skipped, bytes);
  fs::create_directory(folder / "dir.json");
  testing::write_file(dir.path() / "elsewhere.json", bytes);
  // The link has a proper name and points to a readable bookmark, yet it must be skipped, as must
  // the directory above.
  fs::create_symlink(dir.path() / "elsewhere.json", folder / "link.json");
  testing::write_file(folder / "junk.json", "hello");
  testing::write_file(folder / "b-junk.json", "[]");

  auto all = store->load_all();
  ASSERT_TRUE(all) << to_string(all.error());
  std::vector<std::string> names;
  for (const auto& p : all->profiles) names.push_back(p.name);
  // Names sort by character code, so upper case comes before lower case and "beta" ends up last.
  // The two equal names are then ordered by id.
  EXPECT_EQ(names, (std::vector<std::string>{"Alpha", "Same", "Same", "beta"}));
  EXPECT_LT(all->profiles[1].id, all->profiles[2].id);
  ASSERT_EQ(all->problems.size(), 2u);
  // Problems are sorted by file name: b-junk.json comes first although it was written second.
  EXPECT_EQ(all->problems[0].file_name, "b-junk.json");
  EXPECT_EQ(all->problems[1].file_name, "junk.json");
  EXPECT_EQ(all->problems[1].kind, BookmarkProblemKind::NotABookmark);
  EXPECT_FALSE(all->problems[1].id);
  (void)alpha, (void)same1, (void)same2;
}

TEST_F(BookmarkStoreTest, WriteReplacesTheFileAndStampsWholeSeconds) {
  ConnectionProfile p("Office", "office.example", 3389, at(2024, 6, 1, 10, 0, 0));
  ASSERT_TRUE(store->write_bookmark(p, at(2024, 6, 1, 11, 0, 0)));
  p.name = "Renamed";
  // The 750 milliseconds must be cut off, not rounded up; the file is expected to say 12:30:15.
  ASSERT_TRUE(store->write_bookmark(p, at(2024, 6, 1, 12, 30, 15, 750'000'000)));
  EXPECT_EQ(p.updated_at, at(2024, 6, 1, 10, 0, 0));  // the caller's record is untouched

  // Two writes leave one bookmark and the lock file, with no temporary file behind.
  EXPECT_EQ(testing::file_names(store->folder()), (std::vector<std::string>{".lock", p.id.text() + ".json"}));
  const std::string text = testing::read_file(store->file_of(p.id));
  EXPECT_TRUE(text.ends_with("\n}\n"));
  EXPECT_NE(text.find("\"updated_at\": \"2024-06-01T12:30:15Z\""), std::string::npos);
  auto loaded = store->load(p.id);
  ASSERT_TRUE(loaded);
  EXPECT_EQ(loaded->name, "Renamed");
  EXPECT_EQ(store->write_count(), 2u);
}

// The write happens an hour before the creation time. The stamp is raised to the creation time;
// otherwise validation would refuse the record as updated before it was created.
TEST_F(BookmarkStoreTest, ClockSetBackKeepsUpdatedAtAtCreation) {
  ConnectionProfile p("Office", "office.example", 3389, at(2024, 6, 1, 11, 0, 0));
  ASSERT_TRUE(store->write_bookmark(p, at(2024, 6, 1, 10, 0, 0)));
  EXPECT_EQ(store->load(p.id)->updated_at, p.created_at);
}

TEST_F(BookmarkStoreTest, RefusedWritesLeaveNoFileAndNoCounterStep) {
  ConnectionProfile invalid("", "office.example", 3389, at(2024, 6, 1, 10, 0, 0));
  auto refused = store->write_bookmark(invalid, at(2024, 6, 1, 10, 0, 0));
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().kind, StoreError::Kind::Invalid);
  EXPECT_EQ(to_string(refused.error()), "bookmark name must be 1..=128 characters and contain no control characters");

  ConnectionProfile unwritable("n", "h", 1, at(2024, 6, 1, 10, 0, 0));
  // validate() does not look at this field, so the record gets past validation. Year 10000 has no
  // RFC 3339 form, which makes the later serializing step fail.
  unwritable.last_connected_at = at(10000, 1, 1, 0, 0, 0);
  auto failed = store->write_bookmark(unwritable, at(2024, 6, 1, 10, 0, 0));
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error().kind, StoreError::Kind::Serialize);
  EXPECT_TRUE(to_string(failed.error()).starts_with("serializing the bookmark failed: "));

  // Not even the lock file exists, so both refusals must come before the store touches the folder.
  EXPECT_TRUE(testing::file_names(store->folder()).empty());
  EXPECT_EQ(store->write_count(), 0u);
}

TEST_F(BookmarkStoreTest, MarkConnectedStampsTheFile) {
  const auto p = saved("Office");
  // The 123 nanoseconds are dropped, in the returned profile as well as in the file, and
  // updated_at moves along with the connection time.
  auto marked = store->mark_connected(p.id, at(2024, 7, 1, 9, 0, 0, 123));
  ASSERT_TRUE(marked);
  EXPECT_EQ(marked->last_connected_at, at(2024, 7, 1, 9, 0, 0));
  auto loaded = store->load(p.id);
  EXPECT_EQ(loaded->last_connected_at, at(2024, 7, 1, 9, 0, 0));
  EXPECT_EQ(loaded->updated_at, at(2024, 7, 1, 9, 0, 0));

  // A freshly generated id has no file, so the error must name the file that was looked for.
  const ProfileId missing = ProfileId::generate();
  auto failed = store->mark_connected(missing, at(2024, 7, 1, 9, 0, 0));
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error().kind, StoreError::Kind::Bookmark);
  EXPECT_EQ(to_string(failed.error()), missing.text() + ".json: No such file or directory (os error 2)");
}

// A saved password (credential_ref) and a connection stamp written at the same moment: neither
// change may be lost.
TEST_F(BookmarkStoreTest, ConcurrentUpdatesKeepBothChanges) {
  // Whether the two updates overlap depends on thread timing, so the race is tried many times,
  // each round with a new bookmark.
  for (int round = 0; round < 40; ++round) {
    const auto p = saved("Office");
    const std::string target = credentials::credential_target(p.id);
    std::thread stamp([&] { EXPECT_TRUE(store->mark_connected(p.id, at(2024, 7, 1, 9, 0, 0))); });
    // The callback changes the profile it is handed, which has to be the current file content read
    // under the same lock as the write. An older copy would wipe out the other thread's stamp.
    auto updated = store->update(p.id, at(2024, 7, 1, 9, 0, 0), [&](ConnectionProfile& q) -> std::expected<void, StoreError> {
      q.credential_ref = target;
      q.username = "ann";
      return {};
    });
    // Joined before any ASSERT, because a failed ASSERT returns from the test and destroying a
    // thread that is still joinable ends the process.
    stamp.join();
    ASSERT_TRUE(updated);
    auto loaded = store->load(p.id);
    ASSERT_TRUE(loaded);
    // The reference comes from update() and the connection time from mark_connected(); if either
    // write had started from old content, one of them would be missing.
    EXPECT_EQ(loaded->credential_ref, target);
    EXPECT_TRUE(loaded->last_connected_at);
  }
}

TEST_F(BookmarkStoreTest, ForgetRemovesTheFileThenTheOwnPassword) {
  credentials::MemoryCredentialStore passwords;
  auto p = saved("Office");
  auto target = credentials::save_password(passwords, p.id, secure::SecretString("pw"));
  ASSERT_TRUE(target);
  // Set only on the record in memory; the file on disk has no reference. forget() is given this
  // record.
  p.credential_ref = *target;

  auto outcome = store->forget(p, passwords);
  ASSERT_TRUE(outcome);
  EXPECT_TRUE(outcome->file_removed);
  EXPECT_FALSE(outcome->credential_warning);
  EXPECT_FALSE(fs::exists(store->file_of(p.id)));
  EXPECT_EQ(passwords.size(), 0u);

  // The file is gone already: the password still goes; a missing password is no warning.
  ASSERT_TRUE(credentials::save_password(passwords, p.id, secure::SecretString("pw")));
  outcome = store->forget(p, passwords);
  ASSERT_TRUE(outcome);
  EXPECT_FALSE(outcome->file_removed);
  EXPECT_EQ(passwords.size(), 0u);
  // Now neither file nor password exists, and forgetting must still succeed without a warning.
  outcome = store->forget(p, passwords);
  ASSERT_TRUE(outcome);
  EXPECT_FALSE(outcome->credential_warning);
}

TEST_F(BookmarkStoreTest, ForgetNeverDeletesAnotherBookmarksPassword) {
  // Created before forget() runs so that its message is captured.
  testing::LogCapture logs;
  credentials::MemoryCredentialStore passwords;
  const auto victim = saved("Victim");
  ASSERT_TRUE(credentials::save_password(passwords, victim.id, secure::SecretString("victim-pw")));
  auto planted = saved("Planted");
  // The reference points to the password of another bookmark. forget() must compare it with the
  // target that belongs to the planted bookmark's own id, leave the password alone and log the
  // refusal.
  planted.credential_ref = credentials::credential_target(victim.id);

  auto outcome = store->forget(planted, passwords);
  ASSERT_TRUE(outcome);
  EXPECT_TRUE(passwords.load(credentials::credential_target(victim.id))->has_value());
  EXPECT_NE(logs.all().find("not its own"), std::string::npos);
}

TEST_F(BookmarkStoreTest, ForgetTurnsAPasswordFailureIntoAWarning) {
  credentials::MemoryCredentialStore passwords;
  // Makes the credential store report an error. The bookmark file must go all the same, with the
  // error passed on as a warning that names the target left behind.
  passwords.fail_with({credentials::CredentialError::Kind::AccessDenied, {}});
  auto p = saved("Office");
  p.credential_ref = credentials::credential_target(p.id);
  auto outcome = store->forget(p, passwords);
  ASSERT_TRUE(outcome);
  EXPECT_TRUE(outcome->file_removed);
  ASSERT_TRUE(outcome->credential_warning);
  EXPECT_EQ(outcome->credential_warning->target, credentials::credential_target(p.id));
  EXPECT_EQ(outcome->credential_warning->message, "the credential store refused access");
}

TEST(WriteFileAtomically, RefusesPathsWithoutFolderOrName) {
  EXPECT_EQ(write_file_atomically("/", "x", 1).error().message, "target path has no parent directory");
  EXPECT_EQ(write_file_atomically("", "x", 1).error().message, "target path has no parent directory");
  // The trailing slash leaves the path with an empty file name, though it does have a parent.
  EXPECT_EQ(write_file_atomically("/tmp/dir/", "x", 1).error().message, "target path has no name");
}

TEST(WriteFileAtomically, FailedWriteKeepsTheOldFile) {
  testing::TempDir dir;
  const fs::path target = dir.path() / "settings.json";
  ASSERT_TRUE(write_file_atomically(target, "old\n", 1));
  // Something already holds this write's temporary name.
  const fs::path temp = dir.path() / fmt::format(".settings.json.{}.3.tmp", ::getpid());
  // A directory under that name makes creating the temporary file fail before the target is
  // touched.
  fs::create_directory(temp);
  auto failed = write_file_atomically(target, "new\n", 3);
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error().code, std::errc::file_exists);
  EXPECT_EQ(testing::read_file(target), "old\n");
  // Another number gives another temporary name, so the write goes through while the obstacle is
  // still there.
  ASSERT_TRUE(write_file_atomically(target, "new\n", 4));
  EXPECT_EQ(testing::read_file(target), "new\n");
  // The obstacle must remain: a failed write may not remove something it did not create. No other
  // temporary file is left.
  EXPECT_EQ(testing::file_names(dir.path()), (std::vector<std::string>{temp.filename().string(), "settings.json"}));
}

}  // namespace bookmark_store_test
}  // namespace connection_store

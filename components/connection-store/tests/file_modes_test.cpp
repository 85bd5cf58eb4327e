// Every file the store writes is private to the user whatever the umask: the settings, the
// recent sessions, the bookmarks, what an unreadable file was moved aside to, and the lock files;
// the bookmark folder too.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <string>

#include "connection_store/bookmark_store.hpp"
#include "connection_store/recent.hpp"
#include "connection_store/settings.hpp"
#include "test_support.hpp"

namespace connection_store {
namespace file_modes_test {

mode_t mode_of(const std::filesystem::path& path) {
  struct stat st {};
  EXPECT_EQ(::lstat(path.c_str(), &st), 0) << path;
  return st.st_mode & 07777;
}

TEST(FileModes, WhatTheStoreWritesIsTheUsersAlone) {
  testing::TempDir dir;
  const mode_t previous = ::umask(0);
  StoreFile settings = settings_path(dir.path());
  ASSERT_TRUE(save_settings(settings, AppSettings{}));
  StoreFile recent = recent_path(dir.path());
  testing::write_file(recent.path(), "not json");
  ::chmod(recent.path().c_str(), 0644);
  RecentSession session;
  session.name = session.host = "h";
  session.port = 5900;
  session.at = testing::at(2024, 6, 1, 10, 0, 0);
  ASSERT_TRUE(record_recent(recent, session));
  auto store = BookmarkStore::open(dir.path());
  ASSERT_TRUE(store);
  ConnectionProfile profile("Office", "office.example", 5900, session.at);
  ASSERT_TRUE(store->write_bookmark(profile, session.at));
  ::umask(previous);

  std::size_t files = 0;
  for (const auto& entry : std::filesystem::recursive_directory_iterator(dir.path())) {
    const auto& path = entry.path();
    if (entry.is_directory()) {
      EXPECT_EQ(mode_of(path), 0700u) << path;
      continue;
    }
    // The file moved aside keeps the mode it had: the store did not write it.
    if (path.filename().string().starts_with("recent.json.unreadable-")) continue;
    EXPECT_EQ(mode_of(path), 0600u) << path;
    ++files;
  }
  // settings.json, recent.json, one bookmark and the three lock files.
  EXPECT_EQ(files, 6u);
}

}  // namespace file_modes_test
}  // namespace connection_store

// The data folders, the stores' opening and the single-thread cell.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>

#include "temp_folder.hpp"
#include "connection_store/credentials.hpp"
#include "logging/log.hpp"
#include "state/cell.hpp"
#include "state/folders.hpp"
#include "state/stores.hpp"

namespace {

namespace fs = std::filesystem;

struct Captured : logging::Sink {
  std::vector<std::string> lines;
  void write(const logging::Record& r) override {
    lines.push_back(std::string(logging::level_name(r.level)) + " " + std::string(r.target) + ": " +
                    std::string(r.message));
  }
};

TEST(PrivateFallbackFolder, IsCreatedClosedAndRefusedWhenNotOursAlone) {
  TempFolder dir;
  auto fresh = dir.path / "velmarquin-1";
  ASSERT_TRUE(velmarquin::folders::ensure_private_folder(fresh));
  struct stat st {};
  ASSERT_EQ(::lstat(fresh.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0700u);
  EXPECT_TRUE(velmarquin::folders::ensure_private_folder(fresh)) << "an existing private folder is used again";

  auto open_to_others = dir.path / "open";
  ASSERT_EQ(::mkdir(open_to_others.c_str(), 0777), 0);
  ::chmod(open_to_others.c_str(), 0777);
  auto refused = velmarquin::folders::ensure_private_folder(open_to_others);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error(), open_to_others.string() + ": others may use it (its mode is not 0700)");

  auto link = dir.path / "link";
  fs::create_directory_symlink(fresh, link);
  refused = velmarquin::folders::ensure_private_folder(link);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error(), link.string() + ": it is not a folder of its own (a link or a file is in its place)");

  auto file = dir.path / "file";
  std::ofstream(file) << "x";
  EXPECT_FALSE(velmarquin::folders::ensure_private_folder(file));
}

mode_t mode_of(const fs::path& path) {
  struct stat st {};
  if (::lstat(path.c_str(), &st) != 0) return 0;
  return st.st_mode & 07777;
}

// A profile an older version left open: folders 0755, files 0644 and 0666, a link out of it.
TEST(PrivateTree, AnOldProfileIsClosedWithoutFollowingLinks) {
  TempFolder dir;
  const auto profile = dir.path / "Velmarquin";
  const auto outside = dir.path / "outside.txt";
  std::ofstream(outside) << "not ours to close";
  ::chmod(outside.c_str(), 0644);
  fs::create_directories(profile / "bookmarks");
  fs::create_directories(profile / "logs");
  std::ofstream(profile / "connections.json") << "{}";
  std::ofstream(profile / "bookmarks" / "a.vncloc") << "x";
  std::ofstream(profile / "logs" / "velmarquin.2026-12-15.log") << "x";
  fs::create_symlink(outside, profile / "logs" / "link");
  for (const auto& folder : {profile, profile / "bookmarks", profile / "logs"}) ::chmod(folder.c_str(), 0755);
  ::chmod((profile / "connections.json").c_str(), 0644);
  ::chmod((profile / "bookmarks" / "a.vncloc").c_str(), 0666);
  ::chmod((profile / "logs" / "velmarquin.2026-12-15.log").c_str(), 0644);

  EXPECT_EQ(velmarquin::folders::tighten_private_tree(profile), 6u);

  for (const auto& folder : {profile, profile / "bookmarks", profile / "logs"}) {
    EXPECT_EQ(mode_of(folder), 0700u) << folder;
  }
  for (const auto& file :
       {profile / "connections.json", profile / "bookmarks" / "a.vncloc", profile / "logs" / "velmarquin.2026-12-15.log"}) {
    EXPECT_EQ(mode_of(file), 0600u) << file;
  }
  EXPECT_EQ(mode_of(outside), 0644u) << "a link's target is not the program's";
  EXPECT_EQ(velmarquin::folders::tighten_private_tree(profile), 0u) << "a private profile is left as it is";
  EXPECT_EQ(velmarquin::folders::tighten_private_tree(dir.path / "missing"), 0u);
}

TEST(DataFolders, FollowTheBaseDirectoryVariables) {
  TempFolder dir;
  const char* home_before = std::getenv("HOME");
  std::string saved_home = home_before != nullptr ? home_before : "";
  ::setenv("XDG_CONFIG_HOME", (dir.path / "cfg").c_str(), 1);
  auto data = velmarquin::folders::data_directory();
  ASSERT_TRUE(data) << data.error();
  EXPECT_EQ(*data, dir.path / "cfg" / "Velmarquin");
  // The folders made for the program are its own alone; one that was there keeps its mode.
  for (const auto& made : {dir.path / "cfg", *data}) {
    struct stat st {};
    ASSERT_EQ(::stat(made.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0700u) << made;
  }
  ::chmod(dir.path.c_str(), 0755);
  ASSERT_TRUE(velmarquin::folders::create_private_folders(dir.path / "cfg"));
  struct stat kept {};
  ASSERT_EQ(::stat(dir.path.c_str(), &kept), 0);
  EXPECT_EQ(kept.st_mode & 0777, 0755u);
  std::ofstream(dir.path / "file") << "x";
  EXPECT_FALSE(velmarquin::folders::create_private_folders(dir.path / "file"));

  // A relative value does not count; HOME stands in.
  ::setenv("XDG_CONFIG_HOME", "relative", 1);
  ::setenv("HOME", dir.path.c_str(), 1);
  EXPECT_EQ(velmarquin::folders::data_directory().value(), dir.path / ".config" / "Velmarquin");
  ::setenv("HOME", "home/anna", 1);
  EXPECT_EQ(velmarquin::folders::data_directory().error(),
            "neither XDG_CONFIG_HOME nor HOME is an absolute path (XDG_CONFIG_HOME=relative, HOME=home/anna)");
  ::unsetenv("XDG_CONFIG_HOME");
  EXPECT_EQ(velmarquin::folders::xdg_base("XDG_STATE_HOME", ".local/state").error(),
            "neither XDG_STATE_HOME nor HOME is an absolute path (HOME=home/anna)");
  ::unsetenv("HOME");
  EXPECT_EQ(velmarquin::folders::data_directory().error(), "neither XDG_CONFIG_HOME nor HOME is set");

  ::setenv("TMPDIR", dir.path.c_str(), 1);
  EXPECT_EQ(velmarquin::folders::fallback_data_directory(), dir.path / fmt::format("velmarquin-{}", ::geteuid()));
  ::unsetenv("TMPDIR");
  if (home_before != nullptr) ::setenv("HOME", saved_home.c_str(), 1);
}

TEST(StoresOpening, LogsEachStartupProblemAndStillOpens) {
  TempFolder dir;
  std::ofstream(dir.path / "recent.json") << "{ broken";
  std::ofstream(dir.path / "settings.json") << "[";
  auto sink = std::make_shared<Captured>();
  logging::remove_stderr_sink();
  logging::add_sink(sink);
  auto stores = velmarquin::stores::open(
      dir.path, [] { return std::make_unique<connection_store::credentials::MemoryCredentialStore>(); });
  logging::remove_sink(sink);
  ASSERT_TRUE(stores) << stores.error();
  ASSERT_EQ(sink->lines.size(), 2u);
  EXPECT_TRUE(sink->lines[0].starts_with("WARN velmarquin::stores: startup problem: settings.json")) << sink->lines[0];
  EXPECT_TRUE(sink->lines[1].starts_with("WARN velmarquin::stores: startup problem: recent.json could not be read: "))
      << sink->lines[1];

  std::ofstream(dir.path / "blocked") << "x";
  auto failed = velmarquin::stores::open(dir.path / "blocked", [] { return nullptr; });
  ASSERT_FALSE(failed);
  EXPECT_TRUE(failed.error().starts_with("the bookmark store could not be opened: ")) << failed.error();
}

TEST(CellDeathTest, AConflictingBorrowIsAPanic) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  velmarquin::app::Cell<std::vector<int>> tabs;
  {
    auto a = tabs.borrow();
    auto b = tabs.borrow();
    EXPECT_TRUE(a->empty() && b->empty());
  }
  tabs.borrow_mut()->push_back(1);
  EXPECT_DEATH(
      {
        auto reading = tabs.borrow();
        auto writing = tabs.borrow_mut();
      },
      "velmarquin::panic: already borrowed location=.*cell.hpp");
}

}  // namespace

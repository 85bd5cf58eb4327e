// A writer killed at any moment leaves every bookmark either as its old or as its new complete
// file, never a torn one.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <random>
#include <thread>

#include "connection_store/bookmark_store.hpp"
#include "test_support.hpp"

namespace connection_store {
namespace crash_safety_test {

constexpr int kTrials = 300;
constexpr int kBookmarks = 3;

// Large enough that one write takes several system calls' worth of page cache.
ConnectionProfile large_profile(int index) {
  ConnectionProfile p("gen 0", "host" + std::to_string(index) + ".example", 5900, testing::at(2024, 6, 1, 10, 0, 0));
  p.username = std::string(128, 'u');
  p.rdp.program = RdpProgram{std::string(255, 'c'), std::string(255, 'd')};
  p.vnc.preferred_encodings = {EncodingPreference::Tight, EncodingPreference::Zrle, EncodingPreference::Raw};
  return p;
}

std::uint64_t generation(const ConnectionProfile& p) { return std::stoull(p.name.substr(4)); }

[[noreturn]] void write_forever(BookmarkStore& store, std::vector<ConnectionProfile> profiles, std::uint64_t first) {
  for (std::uint64_t gen = first;; ++gen) {
    for (auto& p : profiles) {
      p.name = "gen " + std::to_string(gen);
      (void)store.write_bookmark(p, testing::at(2024, 6, 1, 10, 0, 0));
    }
  }
}

TEST(CrashSafety, KilledWriterNeverLeavesATornBookmark) {
  testing::TempDir dir;
  auto opened = BookmarkStore::open(dir.path());
  ASSERT_TRUE(opened);
  BookmarkStore& store = *opened;
  std::vector<ConnectionProfile> profiles;
  for (int i = 0; i < kBookmarks; ++i) {
    profiles.push_back(large_profile(i));
    ASSERT_TRUE(store.write_bookmark(profiles.back(), testing::at(2024, 6, 1, 10, 0, 0)));
  }
  std::vector<std::uint64_t> last_seen(kBookmarks, 0);

  std::mt19937 rng(12345);
  std::uniform_int_distribution<int> delay_us(0, 15000);
  int changed = 0;
  const auto started = std::chrono::steady_clock::now();
  for (int trial = 1; trial <= kTrials; ++trial) {
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) write_forever(store, profiles, static_cast<std::uint64_t>(trial) * 1'000'000);
    std::this_thread::sleep_for(std::chrono::microseconds(delay_us(rng)));
    ::kill(child, SIGKILL);
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFSIGNALED(status));

    for (int i = 0; i < kBookmarks; ++i) {
      const std::string bytes = testing::read_file(store.file_of(profiles[i].id));
      auto read = parse_bookmark(bytes);
      ASSERT_TRUE(read) << "trial " << trial << ": " << to_string(read.error()) << "\n" << bytes;
      // The file is exactly what the writer produces for some generation, never an older one.
      std::string rewritten;
      ASSERT_TRUE(read->write_json(rewritten));
      ASSERT_EQ(rewritten + "\n", bytes) << "trial " << trial;
      const std::uint64_t gen = generation(*read);
      ASSERT_GE(gen, last_seen[i]) << "trial " << trial;
      if (gen != last_seen[i]) ++changed;
      last_seen[i] = gen;
    }
  }
  const auto elapsed = std::chrono::steady_clock::now() - started;
  EXPECT_GT(changed, 0) << "no write ever completed; the test proves nothing";
  EXPECT_LT(elapsed, std::chrono::seconds(50));
  std::printf("%d of %d bookmark checks saw a new file\n", changed, kTrials * kBookmarks);

  // Temporary files of the killed writers are fresh: kept by the clean-up, never read as bookmarks.
  auto all = store.load_all();
  ASSERT_TRUE(all);
  EXPECT_EQ(all->profiles.size(), static_cast<std::size_t>(kBookmarks));
  EXPECT_TRUE(all->problems.empty());
}

}  // namespace crash_safety_test
}  // namespace connection_store

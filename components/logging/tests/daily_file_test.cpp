/*
 * Runs the file sink against real temporary folders, with a fixed or hand-moved clock where dates
 * matter, so no test waits for midnight. The tests cover the switch of day, appending across
 * opens, pruning and the error for a folder that cannot be made. Files are read back while a sink
 * may still be open, which works because the sink writes straight to its descriptor without a
 * buffer of its own.
 */
#include "logging/daily_file.hpp"

#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <sstream>
#include <thread>

namespace daily_file_test {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// Owns a fresh folder and deletes it with its contents. Declare it before the sink, so that the
// sink is destroyed and its file closed first.
struct TempFolder {
  fs::path path;
  TempFolder() {
    // mkdtemp overwrites the six X characters in place, so it needs a writable string.
    std::string tmpl = (fs::temp_directory_path() / "daily-file-test-XXXXXX").string();
    path = ::mkdtemp(tmpl.data());
  }
  ~TempFolder() { fs::remove_all(path); }
};

std::chrono::system_clock::time_point utc(int y, unsigned m, unsigned d, int hour, int minute, int second) {
  using namespace std::chrono;
  // sys_days counts days in UTC, so the machine's time zone has no influence on the result.
  return sys_days{year{y} / month{m} / day{d}} + hours{hour} + minutes{minute} + seconds{second};
}

std::string read_all(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

void write_line(logging::Sink& sink, logging::Level level, std::string_view message) {
  // The record only points to this vector, which therefore has to outlive the write call.
  std::vector<logging::Field> fields{{"n", 1}};
  logging::Record r{level, "velmarquin", message, &fields, "t"};
  sink.write(r);
}

TEST(DailyFileSink, NamesFilesByUtcDateAndSwitchesAtMidnight) {
  TempFolder dir;
  auto now = utc(2026, 12, 15, 23, 59, 59);
  logging::DailyFileOptions options;
  // Captured by reference, so advancing now below also moves the sink's clock.
  options.clock = [&now] { return now; };
  auto sink = logging::DailyFileSink::open(dir.path / "logs", options);
  ASSERT_TRUE(sink) << sink.error();
  write_line(**sink, logging::Level::Error, "before midnight");
  // 23:59:59 plus two seconds is 00:00:01 on the 16th, so the next write has to switch files.
  now += 2s;
  write_line(**sink, logging::Level::Info, "after midnight");

  auto first = read_all(dir.path / "logs" / "velmarquin.2026-12-15.log");
  auto second = read_all(dir.path / "logs" / "velmarquin.2026-12-16.log");
  // format_line stamps lines from the system clock, not from options.clock, so only the text after
  // the time is compared.
  EXPECT_NE(first.find("ERROR velmarquin: before midnight n=1\n"), std::string::npos) << first;
  EXPECT_EQ(first.find("after midnight"), std::string::npos);
  EXPECT_NE(second.find("after midnight"), std::string::npos) << second;
  EXPECT_EQ((*sink)->current_path(), dir.path / "logs" / "velmarquin.2026-12-16.log");
  // Files never carry colour codes, whatever the level.
  EXPECT_EQ(first.find('\x1b'), std::string::npos);
  EXPECT_EQ(second.find('\x1b'), std::string::npos);
}

TEST(DailyFileSink, TwoOpensOnOneDayAppendToTheSameFile) {
  TempFolder dir;
  logging::DailyFileOptions options;
  options.clock = [] { return utc(2026, 1, 2, 10, 0, 0); };
  // The sink is destroyed at the end of each pass, which makes the second one a real reopening of
  // an existing file.
  for (const char* message : {"first run", "second run"}) {
    auto sink = logging::DailyFileSink::open(dir.path, options);
    ASSERT_TRUE(sink) << sink.error();
    write_line(**sink, logging::Level::Info, message);
  }
  auto text = read_all(dir.path / "velmarquin.2026-01-02.log");
  // Had the second open truncated the file, the first find would return npos, the largest value,
  // and the comparison would fail.
  EXPECT_LT(text.find("first run"), text.find("second run"));
}

TEST(DailyFileSink, KeepsSevenFilesDeletingTheOldestByCreation) {
  TempFolder dir;
  // Nine earlier days, created oldest first, plus entries that are not log files of ours.
  for (int day = 1; day <= 9; ++day) {
    std::ofstream(dir.path / fmt::format("velmarquin.2026-03-0{}.log", day)) << "old\n";
    // The pause spaces out the creation times so that their order follows the loop.
    std::this_thread::sleep_for(2ms);
  }
  // Each of these three misses one condition for pruning: the suffix, the prefix, and being a
  // regular file.
  std::ofstream(dir.path / "velmarquin.notes.txt") << "keep\n";
  std::ofstream(dir.path / "other.2026-03-01.log") << "keep\n";
  fs::create_directory(dir.path / "velmarquin.folder.log");

  logging::DailyFileOptions options;
  options.clock = [] { return utc(2026, 3, 20, 8, 0, 0); };
  auto sink = logging::DailyFileSink::open(dir.path, options);
  ASSERT_TRUE(sink) << sink.error();

  // Opening prunes to one below the limit of 7 before adding its own file: 9 old files less 6 kept
  // means days 1 to 3 go, and 6 plus the new one make 7.
  for (int day = 1; day <= 3; ++day)
    EXPECT_FALSE(fs::exists(dir.path / fmt::format("velmarquin.2026-03-0{}.log", day))) << day;
  for (int day = 4; day <= 9; ++day)
    EXPECT_TRUE(fs::exists(dir.path / fmt::format("velmarquin.2026-03-0{}.log", day))) << day;
  EXPECT_TRUE(fs::exists(dir.path / "velmarquin.2026-03-20.log"));
  EXPECT_TRUE(fs::exists(dir.path / "velmarquin.notes.txt"));
  EXPECT_TRUE(fs::exists(dir.path / "other.2026-03-01.log"));
  EXPECT_TRUE(fs::is_directory(dir.path / "velmarquin.folder.log"));
}

TEST(DailyFileSink, ReportsAFolderThatCannotBeMade) {
  TempFolder dir;
  std::ofstream(dir.path / "plain-file") << "x";
  // A regular file stands where a parent folder is needed, so creation fails before the clock is
  // asked or a log file is opened.
  auto sink = logging::DailyFileSink::open(dir.path / "plain-file" / "logs");
  ASSERT_FALSE(sink);
  EXPECT_EQ(sink.error(), "failed to create log directory: Not a directory");
}

}  // namespace daily_file_test

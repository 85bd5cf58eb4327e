/*
 * Appends log lines to one file per UTC day and limits how many such files stay in the folder.
 * Opening a sink creates the folder, works out the day's name, prunes old files and opens the new
 * descriptor; a write recomputes the name and takes the same pruning and opening step when it has
 * changed. The descriptor, the current name and the last name that failed are guarded by one
 * mutex. open_day_locked does not take it and relies on its caller holding it.
 */
#include "logging/daily_file.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <system_error>

namespace logging {
namespace {

struct Candidate {
  std::filesystem::path path;
  std::int64_t created_ns;
};

// Creation time where the file system records one, else the last change.
std::int64_t creation_ns(const std::filesystem::path& path) {
  struct statx sx {};
  // AT_SYMLINK_NOFOLLOW examines the entry itself. stx_mask tells which fields were really filled
  // in, so the birth time is used only where the file system supplied one.
  if (::statx(AT_FDCWD, path.c_str(), AT_SYMLINK_NOFOLLOW, STATX_BTIME | STATX_MTIME, &sx) == 0) {
    const auto& t = (sx.stx_mask & STATX_BTIME) != 0 ? sx.stx_btime : sx.stx_mtime;
    return static_cast<std::int64_t>(t.tv_sec) * 1'000'000'000 + t.tv_nsec;
  }
  // A file that cannot be examined gets 0 and so sorts ahead of those with a known time, as if it
  // were the oldest.
  return 0;
}

bool matches(const std::string& name, std::string_view prefix, std::string_view suffix) {
  // The length test keeps prefix and suffix from sharing characters: with "ab" and "bc", the name
  // "abc" has 3 characters where 4 are needed and does not match.
  return name.size() >= prefix.size() + suffix.size() && name.starts_with(prefix) && name.ends_with(suffix);
}

std::string system_text(int error) { return std::system_category().message(error); }

}  // namespace

std::string daily_file_name(std::string_view prefix, std::string_view suffix,
                            std::chrono::system_clock::time_point when) {
  std::time_t t = std::chrono::system_clock::to_time_t(when);
  std::tm tm{};
  gmtime_r(&t, &tm);
  char day[16];
  std::strftime(day, sizeof day, "%Y-%m-%d", &tm);
  return fmt::format("{}.{}.{}", prefix, day, suffix);
}

std::vector<std::filesystem::path> prune_daily_files(const std::filesystem::path& folder, std::string_view prefix,
                                                     std::string_view suffix, std::size_t keep) {
  std::vector<Candidate> files;
  std::error_code ec;
  // The error_code overloads make an unreadable folder end the loop instead of throwing.
  for (std::filesystem::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec)) {
    std::error_code type_ec;
    // is_regular_file follows links, so a link to a regular file passes it and needs the second
    // test.
    if (!it->is_regular_file(type_ec) || it->is_symlink(type_ec)) continue;
    if (!matches(it->path().filename().string(), prefix, suffix)) continue;
    files.push_back({it->path(), creation_ns(it->path())});
  }
  std::vector<std::filesystem::path> deleted;
  if (files.size() <= keep) return deleted;
  std::sort(files.begin(), files.end(), [](const Candidate& a, const Candidate& b) {
    return a.created_ns != b.created_ns ? a.created_ns < b.created_ns : a.path.filename() < b.path.filename();
  });
  // A failed removal does not count towards the excess, so the loop moves on to the next oldest:
  // with 9 files and keep 6, if the first cannot be deleted, the second, third and fourth go
  // instead.
  std::size_t excess = files.size() - keep;
  for (std::size_t i = 0; i < files.size() && deleted.size() < excess; ++i) {
    std::error_code rm_ec;
    if (std::filesystem::remove(files[i].path, rm_ec)) deleted.push_back(files[i].path);
  }
  return deleted;
}

DailyFileSink::DailyFileSink(std::filesystem::path folder, DailyFileOptions options)
    : folder_(std::move(folder)), options_(std::move(options)) {
  if (!options_.clock) options_.clock = [] { return std::chrono::system_clock::now(); };
  // open_day_locked subtracts 1 from this unsigned count; 0 would wrap to the largest value and
  // pruning would never delete anything.
  if (options_.max_files == 0) options_.max_files = 1;
}

DailyFileSink::~DailyFileSink() {
  if (fd_ >= 0) ::close(fd_);
}

std::expected<std::shared_ptr<DailyFileSink>, std::string> DailyFileSink::open(std::filesystem::path folder,
                                                                               DailyFileOptions options) {
  std::error_code ec;
  std::filesystem::create_directories(folder, ec);
  if (ec) return std::unexpected("failed to create log directory: " + ec.message());
  // The constructor is private, which rules out make_shared here.
  std::shared_ptr<DailyFileSink> sink(new DailyFileSink(std::move(folder), std::move(options)));
  std::lock_guard lock(sink->mutex_);
  auto name = daily_file_name(sink->options_.prefix, sink->options_.suffix, sink->options_.clock());
  if (auto opened = sink->open_day_locked(name); !opened) return std::unexpected(opened.error());
  return sink;
}

std::expected<void, std::string> DailyFileSink::open_day_locked(const std::string& day_name) {
  // Room for the file about to be opened.
  prune_daily_files(folder_, options_.prefix, options_.suffix, options_.max_files - 1);
  // O_APPEND lets a restart on the same day continue the existing file, and O_NOFOLLOW makes the
  // open fail if the name is a symbolic link.
  int fd = ::open((folder_ / day_name).c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
  if (fd < 0) return std::unexpected("failed to create log file: " + system_text(errno));
  // The old descriptor is closed only once the new one is open. After a failure fd_ and day_name_
  // are unchanged, which is what lets write carry on in the previous file.
  if (fd_ >= 0) ::close(fd_);
  fd_ = fd;
  day_name_ = day_name;
  return {};
}

void DailyFileSink::write(const Record& record) {
  std::string line = format_line(record, false);
  line.push_back('\n');
  std::lock_guard lock(mutex_);
  auto name = daily_file_name(options_.prefix, options_.suffix, options_.clock());
  // Remembering the failed name avoids a new attempt on each line; the following day yields
  // another name and is tried again.
  if (name != day_name_ && name != failed_day_) {
    if (auto opened = open_day_locked(name); !opened) {
      // Stay on the previous day's file; only stderr can tell, once a day.
      std::fprintf(stderr, "the next day's log file could not be opened: %s\n", opened.error().c_str());
      failed_day_ = name;
    }
  }
  const char* data = line.data();
  std::size_t left = line.size();
  // The kernel may accept part of a line: if 60 of 100 bytes go out, the next pass sends the other
  // 40. An interrupted call is retried, while another error drops the rest of the line.
  while (left > 0 && fd_ >= 0) {
    ssize_t n = ::write(fd_, data, left);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    data += n;
    left -= static_cast<std::size_t>(n);
  }
}

void DailyFileSink::flush() {
  std::lock_guard lock(mutex_);
  if (fd_ >= 0) ::fdatasync(fd_);
}

std::filesystem::path DailyFileSink::current_path() const {
  std::lock_guard lock(mutex_);
  return folder_ / day_name_;
}

}  // namespace logging

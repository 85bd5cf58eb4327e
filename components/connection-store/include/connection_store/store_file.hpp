// Replacing writes (temporary sibling, flush, rename, flush of the folder), the clean-up of
// temporary files an interrupted write left, and the file object of settings.json and recent.json.
#pragma once

#include <cstdint>
#include <expected>
#include <filesystem>
#include <memory>
#include <mutex>
#include <string_view>
#include <vector>

#include "connection_store/store_error.hpp"

namespace connection_store {

// Writes bytes to ".{name}.{pid}.{write_number}.tmp" beside target, flushes it to disk and renames
// it over target, so that target is always either the old or the new file. Callers hold their
// file's lock and pass the next value of its write counter.
std::expected<void, IoError> write_file_atomically(const std::filesystem::path& target, std::string_view bytes,
                                                   std::uint64_t write_number);

// Removes every "*.tmp" entry of folder whose last write is 60 s or more old, or in the future.
std::expected<std::vector<std::filesystem::path>, IoError> remove_stale_temp_files(
    const std::filesystem::path& folder);

// Renames target to a sibling named after it and the current UTC time
// ("recent.json.unreadable-2024-06-01T10-00-00Z", with "-2", "-3", ... when that name is taken),
// so that a file that could not be read is kept before a new one takes its place. The new path.
std::expected<std::filesystem::path, IoError> move_aside(const std::filesystem::path& target);

// An advisory lock (flock) on a lock file, which is created with mode 0600 when missing. Every
// process that takes the lock of the same file waits for the others, so that two running copies
// of the program cannot interleave their reads, changes and writes. Released when dropped.
class FileLock {
 public:
  static std::expected<FileLock, IoError> take(const std::filesystem::path& lock_file);
  FileLock(FileLock&& other) noexcept;
  FileLock& operator=(FileLock&& other) noexcept;
  FileLock(const FileLock&) = delete;
  FileLock& operator=(const FileLock&) = delete;
  ~FileLock();

 private:
  explicit FileLock(int fd) : fd_(fd) {}
  int fd_ = -1;
};

// A file path with the locks that guard it: its write counter's within the process, and the
// lock file beside it (".{name}.lock") across processes.
class StoreFile {
 public:
  explicit StoreFile(std::filesystem::path path);

  const std::filesystem::path& path() const { return path_; }
  std::filesystem::path lock_path() const;

  // Both locks, held for as long as the guard lives: a read-change-write done under it cannot
  // lose another writer's change, in this process or another.
  class Guard {
   public:
    // A replacing write with the next counter value; an I/O failure carries the file's path.
    std::expected<void, StoreError> write(std::string_view bytes);

   private:
    friend class StoreFile;
    Guard(StoreFile& file, std::unique_lock<std::mutex> lock, FileLock file_lock);
    StoreFile* file_;
    std::unique_lock<std::mutex> lock_;
    FileLock file_lock_;
  };

  // A lock file that cannot be taken fails with the file's path, as a write would.
  std::expected<Guard, StoreError> lock();
  std::expected<void, StoreError> write(std::string_view bytes);
  std::uint64_t write_count() const;

 private:
  struct Counter {
    mutable std::mutex mutex;
    std::uint64_t value = 0;
  };
  std::filesystem::path path_;
  std::unique_ptr<Counter> counter_;
};

}  // namespace connection_store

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

// A file path with the lock that guards its write counter.
class StoreFile {
 public:
  explicit StoreFile(std::filesystem::path path);

  const std::filesystem::path& path() const { return path_; }

  // The file's lock, held for as long as the guard lives: a read-change-write done under it cannot
  // lose another writer's change.
  class Guard {
   public:
    // A replacing write with the next counter value; an I/O failure carries the file's path.
    std::expected<void, StoreError> write(std::string_view bytes);

   private:
    friend class StoreFile;
    explicit Guard(StoreFile& file);
    StoreFile* file_;
    std::unique_lock<std::mutex> lock_;
  };

  Guard lock() { return Guard(*this); }
  std::expected<void, StoreError> write(std::string_view bytes) { return lock().write(bytes); }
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

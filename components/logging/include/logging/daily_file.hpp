// A log file per UTC day ("<prefix>.YYYY-MM-DD.<suffix>") in one folder, switched at midnight UTC,
// keeping a bounded number of such files. Lines never carry colour codes.
#pragma once

#include "logging/log.hpp"

#include <chrono>
#include <cstddef>
#include <expected>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace logging {

struct DailyFileOptions {
  std::string prefix = "velmarquin";
  std::string suffix = "log";
  std::size_t max_files = 7;  // including the one being written
  // Replaceable for tests; the system clock otherwise.
  std::function<std::chrono::system_clock::time_point()> clock;
};

// "velmarquin.2026-12-15.log" for that UTC day.
std::string daily_file_name(std::string_view prefix, std::string_view suffix,
                            std::chrono::system_clock::time_point when);

// Deletes the oldest (by creation time, then name) regular files of folder whose names begin with
// prefix and end with suffix until at most `keep` remain. Files that cannot be deleted are skipped.
// Returns the paths deleted.
std::vector<std::filesystem::path> prune_daily_files(const std::filesystem::path& folder, std::string_view prefix,
                                                     std::string_view suffix, std::size_t keep);

class DailyFileSink final : public Sink {
 public:
  // Creates the folder when missing, prunes old files and opens the day's file for appending.
  // The error names the step: "failed to create log directory: ..." or "failed to create log file: ...".
  static std::expected<std::shared_ptr<DailyFileSink>, std::string> open(std::filesystem::path folder,
                                                                         DailyFileOptions options = {});
  ~DailyFileSink() override;
  DailyFileSink(const DailyFileSink&) = delete;
  DailyFileSink& operator=(const DailyFileSink&) = delete;

  void write(const Record& record) override;
  void flush() override;
  std::filesystem::path current_path() const;

 private:
  DailyFileSink(std::filesystem::path folder, DailyFileOptions options);
  std::expected<void, std::string> open_day_locked(const std::string& day_name);

  mutable std::mutex mutex_;
  std::filesystem::path folder_;
  DailyFileOptions options_;
  std::string day_name_;
  std::string failed_day_;  // a day whose file could not be opened
  int fd_ = -1;
};

}  // namespace logging

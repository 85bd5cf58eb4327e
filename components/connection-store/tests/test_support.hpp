// Shared helpers of the store tests: a scratch folder, fixed timestamps, captured log lines.
#pragma once

#include <filesystem>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "connection_store/timestamp.hpp"
#include "logging/log.hpp"

namespace connection_store::testing {

class TempDir {
 public:
  TempDir();
  ~TempDir();
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;
  const std::filesystem::path& path() const { return path_; }

 private:
  std::filesystem::path path_;
};

Timestamp at(int year, int month, int day, int hour, int minute, int second, std::uint32_t nanos = 0,
             int offset_minutes = 0);

std::string read_file(const std::filesystem::path& path);
void write_file(const std::filesystem::path& path, std::string_view bytes);
std::vector<std::string> file_names(const std::filesystem::path& folder);

class CaptureSink : public logging::Sink {
 public:
  void write(const logging::Record& record) override;
  std::string all() const;

 private:
  mutable std::mutex mutex_;
  std::vector<std::string> lines_;
};

// Installs a capturing sink for the life of the object.
class LogCapture {
 public:
  LogCapture();
  ~LogCapture();
  std::string all() const { return sink_->all(); }

 private:
  std::shared_ptr<CaptureSink> sink_;
};

}  // namespace connection_store::testing

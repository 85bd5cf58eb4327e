/*
 * Implements the helpers the store tests share: a scratch folder removed with its owner,
 * timestamps built from plain numbers, raw file access and a log sink that keeps formatted lines
 * in memory. LogCapture registers the sink on construction and takes it out on destruction, so it
 * must be alive while the tested code logs.
 */
#include "test_support.hpp"

#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <stdexcept>

namespace connection_store::testing {

TempDir::TempDir() {
  // mkdtemp replaces the X characters in place, so it needs a writable string, which then holds
  // the real path.
  std::string pattern = (std::filesystem::temp_directory_path() / "connection-store-XXXXXX").string();
  if (!::mkdtemp(pattern.data())) throw std::runtime_error("mkdtemp failed");
  path_ = pattern;
}

TempDir::~TempDir() {
  // With an error code remove_all reports failure without throwing a filesystem error out of the
  // destructor.
  std::error_code ec;
  std::filesystem::remove_all(path_, ec);
}

// Fields are not range-checked, so tests can build times such as year 10000.
Timestamp at(int year, int month, int day, int hour, int minute, int second, std::uint32_t nanos,
             int offset_minutes) {
  Timestamp t;
  t.year = year;
  t.month = static_cast<std::uint8_t>(month);
  t.day = static_cast<std::uint8_t>(day);
  t.hour = static_cast<std::uint8_t>(hour);
  t.minute = static_cast<std::uint8_t>(minute);
  t.second = static_cast<std::uint8_t>(second);
  t.nanosecond = nanos;
  t.offset_seconds = offset_minutes * 60;
  return t;
}

std::string read_file(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream out;
  out << in.rdbuf();
  return out.str();
}

void write_file(const std::filesystem::path& path, std::string_view bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

std::vector<std::string> file_names(const std::filesystem::path& folder) {
  std::vector<std::string> names;
  for (const auto& entry : std::filesystem::directory_iterator(folder)) names.push_back(entry.path().filename().string());
  // Directory order is unspecified; sorting makes exact comparisons possible.
  std::sort(names.begin(), names.end());
  return names;
}

void CaptureSink::write(const logging::Record& record) {
  std::lock_guard lock(mutex_);
  lines_.push_back(logging::format_line(record, false));
}

std::string CaptureSink::all() const {
  std::lock_guard lock(mutex_);
  std::string out;
  for (const auto& line : lines_) out += line + "\n";
  return out;
}

LogCapture::LogCapture() : sink_(std::make_shared<CaptureSink>()) {
  logging::set_filter(logging::Filter::parse("trace"));
  logging::add_sink(sink_);
}

LogCapture::~LogCapture() {
  logging::remove_sink(sink_);
  // Sets a default filter, not the one in force before the capture.
  logging::set_filter(logging::Filter());
}

}  // namespace connection_store::testing

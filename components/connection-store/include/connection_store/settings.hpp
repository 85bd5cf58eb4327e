// "settings.json": the four switches of the settings page.
#pragma once

#include <cstdint>
#include <expected>
#include <filesystem>
#include <string>
#include <vector>

#include "connection_store/store_error.hpp"
#include "connection_store/store_file.hpp"

namespace connection_store {

struct AppSettings {
  std::uint32_t schema_version = 1;
  bool discovery_enabled = true;
  bool check_rdp_port = true;
  bool verbose_logging = false;
  bool force_h264 = false;
  bool operator==(const AppSettings&) const = default;
};

struct SettingsLoad {
  AppSettings settings;
  std::vector<std::string> problems;  // empty or one text
};

StoreFile settings_path(const std::filesystem::path& data_folder);
// Never fails: a missing or broken file gives the defaults (with a problem text when broken).
SettingsLoad load_settings(const StoreFile& file);
std::expected<void, StoreError> save_settings(StoreFile& file, const AppSettings& settings);

// The reading rules of the file; the error is the JSON reader's description.
std::expected<AppSettings, std::string> parse_settings(std::string_view bytes);
// The document text ending with a line feed.
std::string settings_document(const AppSettings& settings);

}  // namespace connection_store

// The window shell's state between runs (sidebar open and width), read and written as the store
// files are, and the log folder.
#pragma once

#include <cstdint>
#include <expected>
#include <filesystem>
#include <string>
#include <string_view>

#include "connection_store/store_error.hpp"
#include "connection_store/store_file.hpp"

namespace velmarquin::shell_settings {

inline constexpr float kDefaultSidebarWidth = 300.0f;
inline constexpr float kMinSidebarWidth = 230.0f;
inline constexpr float kMaxSidebarWidth = 560.0f;
inline constexpr std::string_view kFileName = "shell.json";

struct ShellSettings {
  std::uint32_t schema_version = 1;
  bool sidebar_open = true;
  float sidebar_width = kDefaultSidebarWidth;

  bool operator==(const ShellSettings&) const = default;

  // Reads the record from a whole JSON text: an object with the three keys in any order (other
  // keys skipped, none twice) or an array of the three values, with the store files' error texts.
  static std::expected<ShellSettings, std::string> deserialize(std::string_view json);
};

// The five-line document: "{", one line per field in key order, "}" without a final line feed.
std::string shell_settings_document(const ShellSettings& settings);

// Never fails: a missing file gives the defaults silently; an unreadable or malformed one gives a
// warning and the defaults. The width read is clamped to 230..560 (300 when not finite) and the
// version is set to 1.
ShellSettings load_shell_settings(const std::filesystem::path& data_folder);

// The file in the data folder, written as the store files are: through a temporary sibling that
// replaces it.
connection_store::StoreFile shell_settings_file(const std::filesystem::path& data_folder);
std::expected<void, connection_store::StoreError> save_shell_settings(const ShellSettings& settings,
                                                                      connection_store::StoreFile& file);

// "$XDG_STATE_HOME/Velmarquin/logs" (default "~/.local/state"), created when missing, or why not.
std::expected<std::filesystem::path, std::string> log_directory();

}  // namespace velmarquin::shell_settings

// The window shell's state between runs (sidebar open and width), the replacing write it is saved
// with, and the log folder.
#pragma once

#include <cstdint>
#include <expected>
#include <filesystem>
#include <string>
#include <string_view>

#include "connection_store/store_error.hpp"

namespace velmarquin::shell_settings {

using connection_store::IoError;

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
  // keys skipped) or an array of the three values. The error text ends with the line and column.
  static std::expected<ShellSettings, std::string> deserialize(std::string_view json);
};

// The five-line document: "{", one line per field in key order, "}" without a final line feed.
std::string shell_settings_document(const ShellSettings& settings);

// Never fails: a missing file gives the defaults silently; an unreadable or malformed one gives a
// warning and the defaults. The width read is clamped to 230..560 (300 when not finite) and the
// version is set to 1.
ShellSettings load_shell_settings(const std::filesystem::path& data_folder);
std::expected<void, IoError> save_shell_settings(const ShellSettings& settings,
                                                 const std::filesystem::path& data_folder);

// Writes bytes to ".{name}.{pid}.{n}.tmp" beside target (n from one process-wide counter from 0),
// flushes it and renames it over target; on failure the temporary file is removed.
std::expected<void, IoError> write_file_replacing(const std::filesystem::path& target, std::string_view bytes);

// "$XDG_STATE_HOME/Velmarquin/logs" (default "~/.local/state"), created when missing, or why not.
std::expected<std::filesystem::path, std::string> log_directory();

}  // namespace velmarquin::shell_settings

// Small POSIX file helpers shared by the store files.
#pragma once

#include <expected>
#include <filesystem>
#include <string>

#include "connection_store/store_error.hpp"

namespace connection_store::files {

std::expected<std::string, IoError> read_whole_file(const std::filesystem::path& path);

// The last path component as UTF-8, or empty when there is none or it is not UTF-8.
std::string utf8_file_name(const std::filesystem::path& path);

}  // namespace connection_store::files

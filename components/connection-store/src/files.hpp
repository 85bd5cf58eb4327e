// Small POSIX file helpers shared by the store files.
#pragma once

#include <dirent.h>

#include <expected>
#include <functional>
#include <filesystem>
#include <string>

#include "connection_store/store_error.hpp"

namespace connection_store::files {

std::expected<std::string, IoError> read_whole_file(const std::filesystem::path& path);

// The last path component as UTF-8, or empty when there is none or it is not UTF-8.
std::string utf8_file_name(const std::filesystem::path& path);

// Each entry of the folder ("." and ".." among them) in the order the folder lists them; the
// error of opening or of listing the folder.
std::expected<void, IoError> for_each_entry(const std::filesystem::path& folder,
                                            const std::function<void(const dirent&)>& visit);

}  // namespace connection_store::files

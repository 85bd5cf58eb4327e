// Where the program keeps its data and logs: the XDG base folders, and the private fallback in
// the temporary folder.
#pragma once

#include <cstddef>
#include <expected>
#include <filesystem>
#include <string>
#include <string_view>

namespace velmarquin::folders {

// $<variable> when it holds an absolute path, else $HOME/<home_relative>; the text says which
// variables were missing or not absolute.
std::expected<std::filesystem::path, std::string> xdg_base(const char* variable, std::string_view home_relative);

// "Velmarquin" under $XDG_CONFIG_HOME (default ~/.config), created with its parents; the error is
// "<why>" or "<path>: <system reason>".
std::expected<std::filesystem::path, std::string> data_directory();

// "Velmarquin" under $XDG_CACHE_HOME (default ~/.cache), created with its parents: what can be
// thrown away and found again. Errors as data_directory's.
std::expected<std::filesystem::path, std::string> cache_directory();

// Creates the folder and each missing parent with mode 0700; folders that exist keep their mode.
std::expected<void, std::string> create_private_folders(const std::filesystem::path& folder);

// "velmarquin-<uid>" in $TMPDIR (default /tmp). The folder there is shared by every user, so it
// is only used when it is ours alone (see ensure_private_folder).
std::filesystem::path fallback_data_directory();

// Creates the folder with mode 0700 when missing, then accepts it only when it is a real folder
// (not a link), owned by this user and closed to everyone else. The error is "<path>: <reason>".
std::expected<void, std::string> ensure_private_folder(const std::filesystem::path& folder);

// Closes a folder of the program's own and everything in it to everyone else: each folder (this
// one included) becomes 0700 and each file 0600, so that a profile an older version left open
// is private again. Only entries of this user are touched; links are not followed. The count of
// entries whose mode changed.
std::size_t tighten_private_tree(const std::filesystem::path& folder);

}  // namespace velmarquin::folders

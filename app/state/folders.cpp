#include "state/folders.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <system_error>

#include <fmt/format.h>

namespace velmarquin::folders {
namespace fs = std::filesystem;

namespace {
std::string reason_of(int error) { return std::system_category().message(error); }

// Deeper than any folder the program makes; a bound on what a planted tree can cost.
constexpr int kMaxTightenDepth = 8;

bool needs(const struct stat& st, mode_t mode) { return st.st_uid == ::geteuid() && (st.st_mode & 07777) != mode; }

// `folder` is open and was checked to be a real folder; it is closed here.
std::size_t tighten_open_folder(int folder, int depth) {
  std::size_t changed = 0;
  struct stat st {};
  if (::fstat(folder, &st) == 0 && needs(st, 0700) && ::fchmod(folder, 0700) == 0) ++changed;
  DIR* entries = depth < kMaxTightenDepth ? ::fdopendir(folder) : nullptr;
  if (entries == nullptr) {
    ::close(folder);
    return changed;
  }
  while (const dirent* entry = ::readdir(entries)) {
    const std::string_view name = entry->d_name;
    if (name == "." || name == "..") continue;
    if (::fstatat(folder, entry->d_name, &st, AT_SYMLINK_NOFOLLOW) != 0) continue;
    if (S_ISDIR(st.st_mode)) {
      const int inner = ::openat(folder, entry->d_name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
      if (inner >= 0) changed += tighten_open_folder(inner, depth + 1);
    } else if (S_ISREG(st.st_mode) && needs(st, 0600)) {
      // The folder is closed to others by now, so nothing can swap the file for a link.
      if (::fchmodat(folder, entry->d_name, 0600, 0) == 0) ++changed;
    }
  }
  ::closedir(entries);
  return changed;
}
}  // namespace

std::expected<fs::path, std::string> xdg_base(const char* variable, std::string_view home_relative) {
  // The base-directory rules ignore a relative value.
  const char* value = std::getenv(variable);
  if (value != nullptr && value[0] == '/') return fs::path(value);
  const char* home = std::getenv("HOME");
  if (home != nullptr && home[0] == '/') return fs::path(home) / home_relative;
  const bool value_set = value != nullptr && value[0] != '\0';
  const bool home_set = home != nullptr && home[0] != '\0';
  if (!value_set && !home_set) return std::unexpected(fmt::format("neither {} nor HOME is set", variable));
  std::string given;
  if (value_set) given = fmt::format("{}={}", variable, value);
  if (home_set) given += fmt::format("{}HOME={}", value_set ? ", " : "", home);
  return std::unexpected(fmt::format("neither {} nor HOME is an absolute path ({})", variable, given));
}

std::expected<void, std::string> create_private_folders(const fs::path& folder) {
  fs::path made;
  for (const auto& part : folder) {
    made /= part;
    if (::mkdir(made.c_str(), 0700) != 0 && errno != EEXIST) {
      return std::unexpected(fmt::format("{}: {}", made.string(), reason_of(errno)));
    }
  }
  std::error_code ec;
  if (!fs::is_directory(folder, ec)) return std::unexpected(fmt::format("{}: it is not a folder", folder.string()));
  return {};
}

namespace {
std::expected<fs::path, std::string> own_folder_under(const char* variable, std::string_view home_relative) {
  auto base = xdg_base(variable, home_relative);
  if (!base) return std::unexpected(base.error());
  fs::path folder = *base / "Velmarquin";
  if (auto made = create_private_folders(folder); !made) return std::unexpected(made.error());
  return folder;
}
}  // namespace

std::expected<fs::path, std::string> data_directory() { return own_folder_under("XDG_CONFIG_HOME", ".config"); }

std::expected<fs::path, std::string> cache_directory() { return own_folder_under("XDG_CACHE_HOME", ".cache"); }

fs::path fallback_data_directory() {
  const char* tmp = std::getenv("TMPDIR");
  fs::path base = tmp != nullptr && tmp[0] == '/' ? fs::path(tmp) : fs::path("/tmp");
  return base / fmt::format("velmarquin-{}", ::geteuid());
}

std::expected<void, std::string> ensure_private_folder(const fs::path& folder) {
  auto fail = [&](std::string reason) { return std::unexpected(fmt::format("{}: {}", folder.string(), reason)); };
  if (folder.has_parent_path())
    if (auto made = create_private_folders(folder.parent_path()); !made) return std::unexpected(made.error());
  if (::mkdir(folder.c_str(), 0700) != 0 && errno != EEXIST) return fail(reason_of(errno));
  // Checked on the opened folder itself, so that a link swapped in after the check cannot count.
  int fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0) {
    if (errno == ELOOP || errno == ENOTDIR) return fail("it is not a folder of its own (a link or a file is in its place)");
    return fail(reason_of(errno));
  }
  struct stat st {};
  int rc = ::fstat(fd, &st);
  int stat_error = errno;
  ::close(fd);
  if (rc != 0) return fail(reason_of(stat_error));
  if (st.st_uid != ::geteuid()) return fail("it belongs to another user");
  if ((st.st_mode & 077) != 0) return fail("others may use it (its mode is not 0700)");
  return {};
}

std::size_t tighten_private_tree(const fs::path& folder) {
  const int opened = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  if (opened < 0) return 0;
  return tighten_open_folder(opened, 0);
}

}  // namespace velmarquin::folders

#include "state/folders.hpp"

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
}  // namespace

std::expected<fs::path, std::string> xdg_base(const char* variable, std::string_view home_relative) {
  // The base-directory rules ignore a relative value.
  if (const char* value = std::getenv(variable); value != nullptr && value[0] == '/') return fs::path(value);
  const char* home = std::getenv("HOME");
  if (home == nullptr || home[0] != '/') return std::unexpected(fmt::format("neither {} nor HOME is set", variable));
  return fs::path(home) / home_relative;
}

std::expected<fs::path, std::string> data_directory() {
  auto base = xdg_base("XDG_CONFIG_HOME", ".config");
  if (!base) return std::unexpected(base.error());
  fs::path folder = *base / "Velmarquin";
  std::error_code ec;
  fs::create_directories(folder, ec);
  if (ec) return std::unexpected(fmt::format("{}: {}", folder.string(), ec.message()));
  return folder;
}

fs::path fallback_data_directory() {
  const char* tmp = std::getenv("TMPDIR");
  fs::path base = tmp != nullptr && tmp[0] == '/' ? fs::path(tmp) : fs::path("/tmp");
  return base / fmt::format("velmarquin-{}", ::geteuid());
}

std::expected<void, std::string> ensure_private_folder(const fs::path& folder) {
  auto fail = [&](std::string reason) { return std::unexpected(fmt::format("{}: {}", folder.string(), reason)); };
  std::error_code ec;
  if (folder.has_parent_path()) fs::create_directories(folder.parent_path(), ec);
  if (ec) return fail(ec.message());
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

}  // namespace velmarquin::folders

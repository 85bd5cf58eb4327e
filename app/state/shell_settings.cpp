#include "state/shell_settings.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <limits>

#include <fmt/format.h>

#include "connection_store/json.hpp"
#include "logging/log.hpp"
#include "state/folders.hpp"

namespace velmarquin::shell_settings {
namespace fs = std::filesystem;

namespace {

constexpr std::string_view kTarget = "velmarquin::shell_settings";

using connection_store::json::FieldReader;
using connection_store::json::Value;

FieldReader field(std::string_view key, auto read, auto& target) {
  return FieldReader{key, true, [read, &target](const Value& value) -> std::expected<void, std::string> {
                       auto v = read(value);
                       if (!v) return std::unexpected(v.error());
                       target = *v;
                       return {};
                     }};
}

// The nearest float; a number past the float's range is infinite.
connection_store::json::Read<float> read_f32(const Value& value) {
  if (!value.is_number()) return std::unexpected(connection_store::json::invalid_type(value, "f32"));
  const double number = value.get<double>();
  if (std::isfinite(number) && std::fabs(number) > std::numeric_limits<float>::max())
    return number > 0 ? std::numeric_limits<float>::infinity() : -std::numeric_limits<float>::infinity();
  return static_cast<float>(number);
}

std::string width_text(float width) {
  if (!std::isfinite(width)) return "null";
  // The shortest plain decimal with a digit after the point that reads back to the same float.
  for (int digits = 1; digits <= 60; ++digits) {
    std::string text = fmt::format("{:.{}f}", width, digits);
    if (std::strtof(text.c_str(), nullptr) == width) return text;
  }
  return fmt::format("{:f}", width);
}

}  // namespace

std::expected<ShellSettings, std::string> ShellSettings::deserialize(std::string_view json) {
  auto document = connection_store::json::parse(json, {.reject_duplicate_keys = true});
  if (!document) return std::unexpected(document.error());
  ShellSettings s;
  std::array fields = {field("schema_version", connection_store::json::read_u32, s.schema_version),
                       field("sidebar_open", connection_store::json::read_bool, s.sidebar_open),
                       field("sidebar_width", read_f32, s.sidebar_width)};
  if (auto ok = connection_store::json::read_record(*document, "struct ShellSettings", fields, true); !ok)
    return std::unexpected(ok.error());
  return s;
}

std::string shell_settings_document(const ShellSettings& s) {
  return fmt::format("{{\n  \"schema_version\": {},\n  \"sidebar_open\": {},\n  \"sidebar_width\": {}\n}}", s.schema_version,
                     s.sidebar_open, width_text(s.sidebar_width));
}

ShellSettings load_shell_settings(const fs::path& data_folder) {
  fs::path path = data_folder / kFileName;
  auto unreadable = [&](int error) {
    ::logging::warn(kTarget, fmt::format("the shell settings could not be read: {}", std::system_category().message(error)),
                    {{"path", path.string()}});
    return ShellSettings{};
  };
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) {
    if (errno == ENOENT) return {};
    return unreadable(errno);
  }
  std::string bytes;
  char chunk[4096];
  while (true) {
    ssize_t n = ::read(fd, chunk, sizeof chunk);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      int error = errno;
      ::close(fd);
      return unreadable(error);
    }
    if (n == 0) break;
    bytes.append(chunk, static_cast<std::size_t>(n));
  }
  ::close(fd);
  auto read = ShellSettings::deserialize(bytes);
  if (!read) {
    ::logging::warn(kTarget, fmt::format("the shell settings are malformed: {}", read.error()), {{"path", path.string()}});
    return {};
  }
  ShellSettings s = *read;
  s.schema_version = 1;
  s.sidebar_width = std::isfinite(s.sidebar_width) ? std::clamp(s.sidebar_width, kMinSidebarWidth, kMaxSidebarWidth)
                                                   : kDefaultSidebarWidth;
  return s;
}

connection_store::StoreFile shell_settings_file(const fs::path& data_folder) {
  return connection_store::StoreFile(data_folder / kFileName);
}

std::expected<void, connection_store::StoreError> save_shell_settings(const ShellSettings& settings,
                                                                      connection_store::StoreFile& file) {
  return file.write(shell_settings_document(settings));
}

std::expected<fs::path, std::string> log_directory() {
  auto base = folders::xdg_base("XDG_STATE_HOME", ".local/state");
  if (!base) return std::unexpected(base.error());
  fs::path folder = *base / "Velmarquin" / "logs";
  if (auto made = folders::create_private_folders(folder); !made) return std::unexpected(made.error());
  return folder;
}

}  // namespace velmarquin::shell_settings

// The keys of the adapter record, gathered without loading any GL driver.
#include <dirent.h>
#include <link.h>
#include <sys/stat.h>

#include <xcb/xcb.h>

#include <algorithm>
#include <array>
#include <cstdlib>
#include <cstring>
#include <string>

#include <fmt/format.h>

#include "gfx/renderer_record.hpp"

namespace velmarquin::gpu {
namespace {

// What Mesa, the GL vendor dispatch and Qt read to pick a driver or a platform, or that changes
// what the chosen driver reports.
constexpr std::array kEnvironment = {
    "LIBGL_ALWAYS_SOFTWARE", "LIBGL_ALWAYS_INDIRECT", "LIBGL_DRIVERS_PATH", "LIBGL_DRI2_DISABLE",
    "LIBGL_DRI3_DISABLE", "GALLIUM_DRIVER", "MESA_LOADER_DRIVER_OVERRIDE", "MESA_GL_VERSION_OVERRIDE",
    "MESA_GLSL_VERSION_OVERRIDE", "DRI_PRIME", "__GLX_VENDOR_LIBRARY_NAME", "__GLX_FORCE_VENDOR_LIBRARY_0",
    "__EGL_VENDOR_LIBRARY_FILENAMES", "__EGL_VENDOR_LIBRARY_DIRS", "__NV_PRIME_RENDER_OFFLOAD",
    "LD_LIBRARY_PATH", "LD_PRELOAD", "QT_QPA_PLATFORM", "QT_QUICK_BACKEND", "QT_XCB_GL_INTEGRATION",
    "QT_OPENGL", "QSG_RHI_BACKEND", "WAYLAND_DISPLAY", "XDG_SESSION_TYPE"};

// The GL libraries the dispatch loads, its own and the vendors' it may pick.
constexpr std::array kLibraries = {"libGL.so.1",        "libGLX.so.0",        "libEGL.so.1",
                                   "libOpenGL.so.0",    "libGLdispatch.so.0", "libGLX_mesa.so.0",
                                   "libEGL_mesa.so.0",  "libglapi.so.0",      "libgbm.so.1",
                                   "libGLX_nvidia.so.0", "libEGL_nvidia.so.0"};

// Extensions whose presence tells a server with direct rendering or a vendor's GLX from one
// without.
constexpr std::array kServerExtensions = {"GLX", "DRI2", "DRI3", "NV-GLX", "NV-CONTROL", "ATIFGLEXTENSION"};

std::optional<std::string> env(const char* name) {
  const char* value = std::getenv(name);
  return value != nullptr ? std::optional<std::string>(value) : std::nullopt;
}

// Path, size and modification time; a file replaced by a package update gets another.
std::string identity(const std::string& path) {
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) return "absent";
  char* real = ::realpath(path.c_str(), nullptr);
  std::string resolved = real != nullptr ? real : path;
  std::free(real);
  return fmt::format("{} {} {}.{:09}", resolved, st.st_size, st.st_mtim.tv_sec, st.st_mtim.tv_nsec);
}

std::vector<std::string> split_paths(std::string_view list) {
  std::vector<std::string> out;
  for (std::size_t start = 0; start <= list.size();) {
    auto end = list.find(':', start);
    if (end == std::string_view::npos) end = list.size();
    auto part = list.substr(start, end - start);
    if (part.starts_with('/')) out.emplace_back(part);
    start = end + 1;
  }
  return out;
}

// Folders the program's own GL dispatch libraries came from: where the dynamic linker finds the
// vendors' too.
std::vector<std::string> loaded_library_folders() {
  std::vector<std::string> folders;
  dl_iterate_phdr(
      [](dl_phdr_info* info, std::size_t, void* data) {
        auto& out = *static_cast<std::vector<std::string>*>(data);
        const std::string_view path = info->dlpi_name != nullptr ? info->dlpi_name : "";
        const auto slash = path.rfind('/');
        if (slash == std::string_view::npos) return 0;
        const auto file = path.substr(slash + 1);
        for (std::string_view ours : {"libGLX.so.0", "libOpenGL.so.0", "libEGL.so.1", "libGLdispatch.so.0"}) {
          if (file == ours) out.emplace_back(path.substr(0, slash));
        }
        return 0;
      },
      &folders);
  return folders;
}

void add_unique(std::vector<std::string>& list, const std::string& item) {
  if (std::find(list.begin(), list.end(), item) == list.end()) list.push_back(item);
}

std::vector<std::string> sorted_entries(const std::string& folder) {
  std::vector<std::string> names;
  DIR* entries = ::opendir(folder.c_str());
  if (entries == nullptr) return names;
  while (const dirent* entry = ::readdir(entries)) {
    if (entry->d_name[0] != '.') names.emplace_back(entry->d_name);
  }
  ::closedir(entries);
  std::sort(names.begin(), names.end());
  return names;
}

// The folder itself and each entry's identity.
std::string folder_identity(const std::string& folder) {
  std::string out = identity(folder);
  for (const auto& name : sorted_entries(folder)) out += "; " + name + " " + identity(folder + "/" + name);
  return out;
}

// Device nodes: which exist, not when they were last touched.
std::string folder_names(const std::string& folder) {
  std::string out;
  for (const auto& name : sorted_entries(folder)) out += (out.empty() ? "" : " ") + name;
  return out.empty() ? "none" : out;
}

// Under X: the server and whether it offers direct rendering or a vendor's GLX. Nothing when
// Qt may start on another platform, or the server does not answer.
bool add_x_server(RendererKeys& keys) {
  const auto platform = env("QT_QPA_PLATFORM");
  if (platform && *platform != "xcb") return false;
  if (!platform && (env("WAYLAND_DISPLAY") || env("XDG_SESSION_TYPE") == "wayland")) return false;
  const auto display = env("DISPLAY");
  if (!display || display->empty()) return false;
  int screen = 0;
  xcb_connection_t* connection = xcb_connect(nullptr, &screen);
  if (xcb_connection_has_error(connection) != 0) {
    xcb_disconnect(connection);
    return false;
  }
  const xcb_setup_t* setup = xcb_get_setup(connection);
  keys.entries.emplace_back("x server", fmt::format("{} release {} protocol {}.{} screen {}",
                                                    std::string(xcb_setup_vendor(setup),
                                                                static_cast<std::size_t>(xcb_setup_vendor_length(setup))),
                                                    setup->release_number, setup->protocol_major_version,
                                                    setup->protocol_minor_version, screen));
  std::array<xcb_query_extension_cookie_t, kServerExtensions.size()> asked{};
  for (std::size_t i = 0; i < kServerExtensions.size(); ++i)
    asked[i] = xcb_query_extension(connection, static_cast<std::uint16_t>(std::strlen(kServerExtensions[i])),
                                   kServerExtensions[i]);
  std::string offered;
  bool answered = true;
  for (std::size_t i = 0; i < kServerExtensions.size(); ++i) {
    xcb_query_extension_reply_t* reply = xcb_query_extension_reply(connection, asked[i], nullptr);
    if (reply == nullptr) {
      answered = false;
      continue;
    }
    if (reply->present != 0) offered += fmt::format("{}{}", offered.empty() ? "" : " ", kServerExtensions[i]);
    std::free(reply);
  }
  xcb_disconnect(connection);
  if (!answered) return false;
  keys.entries.emplace_back("x extensions", offered);
  return true;
}

}  // namespace

std::optional<RendererKeys> current_renderer_keys(std::string_view program_version, std::string_view toolkit_version) {
  RendererKeys keys;
  keys.entries.emplace_back("program", std::string(program_version));
  keys.entries.emplace_back("toolkit", std::string(toolkit_version));
  for (const char* name : kEnvironment) {
    const auto value = env(name);
    keys.entries.emplace_back(fmt::format("env {}", name), value ? "set " + *value : std::string("unset"));
  }
  if (!add_x_server(keys)) return std::nullopt;

  std::vector<std::string> folders = split_paths(env("LD_LIBRARY_PATH").value_or(""));
  const auto loaded = loaded_library_folders();
  for (const auto& folder : loaded) add_unique(folders, folder);
  add_unique(folders, "/usr/local/lib");
  // Any library installed or removed anywhere the dynamic linker looks rewrites its cache.
  keys.entries.emplace_back("file /etc/ld.so.cache", identity("/etc/ld.so.cache"));
  for (const auto& folder : folders)
    for (const char* library : kLibraries) {
      const std::string path = folder + "/" + library;
      keys.entries.emplace_back("file " + path, identity(path));
    }

  std::vector<std::string> drivers = split_paths(env("LIBGL_DRIVERS_PATH").value_or(""));
  if (drivers.empty() && !loaded.empty()) drivers.push_back(loaded.front() + "/dri");
  for (const auto& folder : drivers) keys.entries.emplace_back("drivers " + folder, folder_identity(folder));
  for (const char* folder : {"/usr/share/glvnd/egl_vendor.d", "/etc/glvnd/egl_vendor.d"})
    keys.entries.emplace_back(fmt::format("vendors {}", folder), folder_identity(folder));
  keys.entries.emplace_back("devices /dev/dri", folder_names("/dev/dri"));
  return keys;
}

}  // namespace velmarquin::gpu

// An RDP client in a forked process, so that its own peak resident memory can be read apart from
// a scripted host running in the benchmark's process. Fork before the host starts any thread.
#pragma once

#include <fmt/format.h>
#include <sys/wait.h>
#include <unistd.h>

#include <array>
#include <csignal>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <optional>
#include <string>
#include <utility>

namespace bench_support {

// VmHWM from a /proc status file, 0 when it cannot be read.
inline std::uint64_t peak_resident_bytes(const std::string& status_file) {
  std::ifstream status(status_file);
  for (std::string line; std::getline(status, line);)
    if (line.starts_with("VmHWM:")) return std::stoull(line.substr(6)) * 1024;
  return 0;
}

// A fresh scratch folder whose home/ is HOME for FreeRDP's files; FreeRDP's logging kept quiet.
inline std::filesystem::path scratch_home(const std::string& name) {
  const auto folder = std::filesystem::temp_directory_path() / fmt::format("velmarquin-{}-{}", name, ::getpid());
  std::filesystem::remove_all(folder);
  std::filesystem::create_directories(folder / "home");
  ::setenv("HOME", (folder / "home").c_str(), 1);
  ::setenv("XDG_CONFIG_HOME", (folder / "home/.config").c_str(), 1);
  ::setenv("WLOG_LEVEL", "FATAL", 1);
  return folder;
}

struct HostAddress {
  std::uint16_t port = 0;
  std::array<std::uint8_t, 32> fingerprint{};
};

class ForkedClient {
 public:
  // The child waits for the host's address, runs `client` with it and leaves with its status.
  static std::optional<ForkedClient> start(const std::function<int(const HostAddress&)>& client) {
    int fds[2];
    if (::pipe(fds) != 0) return std::nullopt;
    const pid_t pid = ::fork();
    if (pid < 0) return std::nullopt;
    if (pid == 0) {
      ::close(fds[1]);
      HostAddress address;
      const bool got = ::read(fds[0], &address, sizeof address) == static_cast<ssize_t>(sizeof address);
      std::_Exit(got ? client(address) : 1);
    }
    ::close(fds[0]);
    return ForkedClient(pid, fds[1]);
  }
  ForkedClient(ForkedClient&& other) noexcept : pid_(std::exchange(other.pid_, -1)), to_child_(std::exchange(other.to_child_, -1)) {}
  ~ForkedClient() {
    if (to_child_ >= 0) ::close(to_child_);
    if (pid_ > 0) {
      ::kill(pid_, SIGKILL);
      ::waitpid(pid_, nullptr, 0);
    }
  }

  bool connect_to(const std::string& address, const std::array<std::uint8_t, 32>& fingerprint) {
    HostAddress host{static_cast<std::uint16_t>(std::stoi(address.substr(address.rfind(':') + 1))), fingerprint};
    return ::write(to_child_, &host, sizeof host) == static_cast<ssize_t>(sizeof host);
  }
  // VmHWM of the running child, 0 once it has gone.
  std::uint64_t peak_resident_bytes() const { return bench_support::peak_resident_bytes(fmt::format("/proc/{}/status", pid_)); }
  pid_t pid() const { return pid_; }

 private:
  ForkedClient(pid_t pid, int to_child) : pid_(pid), to_child_(to_child) {}
  pid_t pid_;
  int to_child_;
};

}  // namespace bench_support

// freerdp-shadow-cli3 on the current DISPLAY over TLS, with its given codec switches and a HOME of
// its own for the certificate it makes.
#pragma once

#include <fmt/format.h>

#include <array>
#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "processes.hpp"

namespace integration_support {

struct ShadowServer {
  std::vector<std::string> switches;
  std::filesystem::path home;
  std::uint16_t port = free_loopback_port();
  pid_t pid = -1;

  bool start() {
    using namespace std::chrono_literals;
    std::filesystem::remove_all(home);
    std::filesystem::create_directories(home);
    std::vector<std::string> args{"freerdp-shadow-cli3", fmt::format("/port:{}", port), "/bind-address:127.0.0.1",
                                  "/sec:tls", "-auth"};
    args.insert(args.end(), switches.begin(), switches.end());
    pid = start_process(args,
                        {"HOME=" + home.string(), "XDG_CONFIG_HOME=" + (home / ".config").string(), "WLOG_LEVEL=ERROR"},
                        (home / "shadow.log").string());
    return pid > 0 && wait_until([this] { return accepts_connections(port); }, 30s);
  }
  // SHA-256 of its certificate's DER form.
  std::array<std::uint8_t, 32> fingerprint() const {
    const std::string hex = command_output(fmt::format("openssl x509 -in '{}' -outform DER | sha256sum",
                                                       (home / ".config/freerdp/shadow/shadow.crt").string()));
    std::array<std::uint8_t, 32> digest{};
    for (std::size_t i = 0; i < digest.size() && 2 * i + 1 < hex.size(); ++i)
      digest[i] = static_cast<std::uint8_t>(std::stoul(hex.substr(2 * i, 2), nullptr, 16));
    return digest;
  }
};

}  // namespace integration_support

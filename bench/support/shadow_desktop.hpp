// freerdp-shadow-cli3 over TLS on a private Xvfb of a given size, with a HOME of its own where it
// keeps its certificate, for the RDP benchmarks; and a bare FreeRDP client context with the
// engine's security settings. A failure ends the benchmark with its name.
#pragma once

#include "processes.hpp"
#include "stop_process.hpp"

#include <freerdp/client.h>
#include <freerdp/freerdp.h>
#include <freerdp/settings.h>
#include <fmt/format.h>

#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

namespace bench_support {

[[noreturn]] inline void fail(const char* bench, const std::string& why) {
  std::fprintf(stderr, "%s: %s\n", bench, why.c_str());
  std::exit(1);
}

struct ShadowDesktop {
  const char* bench = "";
  std::filesystem::path home;
  int display = 0;
  pid_t xvfb = 0;
  pid_t shadow = 0;
  std::uint16_t port = 0;
  std::array<std::uint8_t, 32> fingerprint{};

  std::string display_variable() const { return fmt::format("DISPLAY=:{}", display); }
  std::string address() const { return fmt::format("127.0.0.1:{}", port); }

  // Xvfb first, so that the caller can put windows on it before the shadow server starts.
  static ShadowDesktop start_screen(const char* bench, std::uint32_t width, std::uint32_t height) {
    using namespace std::chrono_literals;
    ShadowDesktop d;
    d.bench = bench;
    d.home = std::filesystem::temp_directory_path() / fmt::format("{}-{}", bench, ::getpid());
    std::filesystem::create_directories(d.home);
    const auto socket = [](int n) { return fmt::format("/tmp/.X11-unix/X{}", n); };
    struct stat info {};
    for (d.display = 150; d.display < 400 && ::stat(socket(d.display).c_str(), &info) == 0;) ++d.display;
    d.xvfb = integration_support::start_process({"Xvfb", fmt::format(":{}", d.display), "-screen", "0",
                                                 fmt::format("{}x{}x24", width, height), "-nolisten", "tcp"});
    if (!integration_support::wait_until([&] { return ::stat(socket(d.display).c_str(), &info) == 0; }, 10s)) {
      fail(bench, "Xvfb did not start");
    }
    return d;
  }

  // `switches` pick the codecs; the certificate made at the first start is kept for the next.
  void start_shadow(const std::vector<std::string>& switches = {}) {
    using namespace std::chrono_literals;
    port = integration_support::free_loopback_port();
    std::vector<std::string> args{"freerdp-shadow-cli3", fmt::format("/port:{}", port), "/bind-address:127.0.0.1",
                                  "/sec:tls", "-auth"};
    args.insert(args.end(), switches.begin(), switches.end());
    shadow = integration_support::start_process(
        args, {"HOME=" + home.string(), "XDG_CONFIG_HOME=" + (home / ".config").string(), display_variable()});
    if (!integration_support::wait_until([&] { return integration_support::accepts_connections(port); }, 30s)) {
      fail(bench, "freerdp-shadow-cli3 did not start");
    }
    const std::string hex = integration_support::command_output(fmt::format(
        "openssl x509 -in '{}' -outform DER | sha256sum", (home / ".config/freerdp/shadow/shadow.crt").string()));
    for (std::size_t i = 0; i < fingerprint.size() && 2 * i + 1 < hex.size(); ++i) {
      fingerprint[i] = static_cast<std::uint8_t>(std::stoul(hex.substr(2 * i, 2), nullptr, 16));
    }
  }

  void stop_shadow() {
    if (shadow > 0) integration_support::stop_process(shadow);
    shadow = 0;
  }

  void stop() {
    stop_shadow();
    if (xvfb > 0) integration_support::stop_process(xvfb);
    std::filesystem::remove_all(home);
  }
};

// A client context for the shadow on `port` with the engine's security settings; `client_new`
// sets the instance's callbacks.
inline rdpContext* bare_client_context(std::uint16_t port, pRdpClientNew client_new) {
  RDP_CLIENT_ENTRY_POINTS entry{};
  entry.Size = sizeof(entry);
  entry.Version = RDP_CLIENT_INTERFACE_VERSION;
  entry.ContextSize = sizeof(rdpClientContext);
  entry.ClientNew = client_new;
  rdpContext* context = freerdp_client_context_new(&entry);
  rdpSettings* s = context->settings;
  freerdp_settings_set_string(s, FreeRDP_ServerHostname, "127.0.0.1");
  freerdp_settings_set_uint32(s, FreeRDP_ServerPort, port);
  freerdp_settings_set_bool(s, FreeRDP_ExternalCertificateManagement, TRUE);
  freerdp_settings_set_bool(s, FreeRDP_NlaSecurity, TRUE);
  freerdp_settings_set_bool(s, FreeRDP_ExtSecurity, TRUE);
  freerdp_settings_set_bool(s, FreeRDP_RdpSecurity, FALSE);
  freerdp_settings_set_bool(s, FreeRDP_SupportMultitransport, FALSE);
  freerdp_settings_set_string(s, FreeRDP_AuthenticationPackageList, "ntlm,!kerberos");
  return context;
}

// The answers a bare client gives: the certificate accepted for this connection, no account.
inline int accept_once(freerdp*, const BYTE*, size_t, const char*, UINT16, DWORD) { return 2; }
inline BOOL no_account(freerdp*, char**, char**, char**, rdp_auth_reason reason) { return reason != AUTH_NLA; }

}  // namespace bench_support

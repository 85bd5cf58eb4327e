// Time from start_rdp_session to Connected against freerdp-shadow-cli3 (TLS, a remembered
// certificate), beside a bare FreeRDP client connecting the same way, in the same run: the median
// of 20 connections each, with a process's first attempt reported apart.
#include "processes.hpp"
#include "rdp_engine/session/start.hpp"
#include "runtime/runtime.hpp"
#include "stop_process.hpp"

#include <freerdp/client.h>
#include <freerdp/freerdp.h>
#include <freerdp/settings.h>
#include <fmt/format.h>

#include <sys/stat.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <thread>
#include <vector>

namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;
constexpr int kRuns = 20;

[[noreturn]] void fail(const std::string& why) {
  std::fprintf(stderr, "rdp-connect: %s\n", why.c_str());
  std::exit(1);
}

std::string command_output(const std::string& command) {
  std::string out;
  std::FILE* pipe = ::popen(command.c_str(), "r");
  if (!pipe) return out;
  char chunk[4096];
  for (std::size_t n; (n = std::fread(chunk, 1, sizeof chunk, pipe)) > 0;) out.append(chunk, n);
  ::pclose(pipe);
  return out;
}

double median_ms(std::vector<double> values) {
  std::sort(values.begin(), values.end());
  return values[values.size() / 2];
}

// Ours: the whole session start to the Connected phase, then cancelled.
double engine_connect(runtime::Runtime& rt, const std::string& address, const rdp_engine::session::Fingerprint& fp) {
  rdp_engine::session::RdpConfig config = rdp_engine::session::RdpConfig::create(address);
  config.trusted_certificate = fp;
  const auto start = Clock::now();
  auto handle = rdp_engine::session::start_rdp_session(std::move(config), rt);
  if (!handle) fail("the session did not start");
  session_core::SessionPhase phase{};
  const bool done = integration_support::wait_until(
      [&] {
        phase = handle->state.borrow().phase;
        return phase == session_core::SessionPhase::Connected || phase == session_core::SessionPhase::Failed ||
               phase == session_core::SessionPhase::Closed;
      },
      30s);
  const double ms = std::chrono::duration<double, std::milli>(Clock::now() - start).count();
  if (!done || phase != session_core::SessionPhase::Connected) {
    const auto state = handle->state.borrow();
    fail("the engine did not connect: " + (state.last_error ? state.last_error->message : std::string(session_core::name(phase))));
  }
  handle->cancel.cancel();
  integration_support::wait_until([&] { return handle->state.borrow().phase == session_core::SessionPhase::Closed; }, 30s);
  return ms;
}

int accept_once(freerdp*, const BYTE*, size_t, const char*, UINT16, DWORD) { return 2; }
BOOL no_account(freerdp*, char**, char**, char**, rdp_auth_reason reason) { return reason != AUTH_NLA; }
BOOL bare_client_new(freerdp* instance, rdpContext*) {
  instance->VerifyX509Certificate = accept_once;
  instance->AuthenticateEx = no_account;
  instance->LoadChannels = nullptr;
  return TRUE;
}

// A bare FreeRDP client: freerdp_connect with the same security settings.
double bare_connect(std::uint16_t port) {
  RDP_CLIENT_ENTRY_POINTS entry{};
  entry.Size = sizeof(entry);
  entry.Version = RDP_CLIENT_INTERFACE_VERSION;
  entry.ContextSize = sizeof(rdpClientContext);
  entry.ClientNew = bare_client_new;
  const auto start = Clock::now();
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
  const bool connected = freerdp_connect(context->instance);
  const double ms = std::chrono::duration<double, std::milli>(Clock::now() - start).count();
  if (!connected) fail("the bare client did not connect");
  freerdp_disconnect(context->instance);
  freerdp_client_context_free(context);
  return ms;
}

}  // namespace

int main() {
  ::setenv("WLOG_LEVEL", "FATAL", 1);
  const auto home = std::filesystem::temp_directory_path() / fmt::format("rdp-connect-{}", ::getpid());
  std::filesystem::create_directories(home);
  int display = 150;
  for (struct stat info {}; display < 400 && ::stat(fmt::format("/tmp/.X11-unix/X{}", display).c_str(), &info) == 0;) {
    ++display;
  }
  const pid_t xvfb = integration_support::start_process({"Xvfb", fmt::format(":{}", display), "-screen", "0", "1280x800x24", "-nolisten", "tcp"});
  struct stat info {};
  if (!integration_support::wait_until(
          [&] { return ::stat(fmt::format("/tmp/.X11-unix/X{}", display).c_str(), &info) == 0; }, 10s)) {
    fail("Xvfb did not start");
  }
  const std::uint16_t port = integration_support::free_loopback_port();
  const pid_t shadow = integration_support::start_process(
      {"freerdp-shadow-cli3", fmt::format("/port:{}", port), "/bind-address:127.0.0.1", "/sec:tls", "-auth"},
      {"HOME=" + home.string(), "XDG_CONFIG_HOME=" + (home / ".config").string(), fmt::format("DISPLAY=:{}", display)});
  if (!integration_support::wait_until([&] { return integration_support::accepts_connections(port); }, 30s)) {
    fail("freerdp-shadow-cli3 did not start");
  }
  const std::string hex = command_output(
      fmt::format("openssl x509 -in '{}' -outform DER | sha256sum", (home / ".config/freerdp/shadow/shadow.crt").string()));
  rdp_engine::session::Fingerprint fp{};
  for (std::size_t i = 0; i < fp.size() && 2 * i + 1 < hex.size(); ++i) {
    fp[i] = static_cast<std::uint8_t>(std::stoul(hex.substr(2 * i, 2), nullptr, 16));
  }

  auto rt = runtime::Runtime::start({.worker_threads = 2, .thread_name = "rdp-bench", .blocking_threads = 2});
  if (!rt) fail("no runtime");
  const std::string address = fmt::format("127.0.0.1:{}", port);
  const double engine_first = engine_connect(**rt, address, fp);
  const double bare_first = bare_connect(port);
  std::vector<double> engine, bare;
  for (int i = 0; i < kRuns; ++i) {
    engine.push_back(engine_connect(**rt, address, fp));
    bare.push_back(bare_connect(port));
  }
  const double ours = median_ms(engine);
  const double theirs = median_ms(bare);
  std::printf("first attempt in the process: engine %.1f ms, bare FreeRDP %.1f ms\n", engine_first, bare_first);
  std::printf("median of %d: engine %.1f ms, bare FreeRDP %.1f ms, engine/bare %.3f\n", kRuns, ours, theirs,
              ours / theirs);

  (*rt)->shutdown(5s);
  integration_support::stop_process(shadow);
  integration_support::stop_process(xvfb);
  std::filesystem::remove_all(home);
  return 0;
}

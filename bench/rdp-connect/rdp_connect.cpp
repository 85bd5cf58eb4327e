// Time from start_rdp_session to Connected against freerdp-shadow-cli3 (TLS, a remembered
// certificate), beside a bare FreeRDP client connecting the same way, in the same run: the median
// of 20 connections each, with a process's first attempt reported apart.
#include "../support/shadow_desktop.hpp"
#include "rdp_engine/session/start.hpp"
#include "runtime/runtime.hpp"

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
// Counts only the connections that go into the medians; with the separate first attempt, each
// client connects 21 times in a run.
constexpr int kRuns = 20;

[[noreturn]] void fail(const std::string& why) { bench_support::fail("rdp-connect", why); }

// Takes a copy, so sorting leaves the caller's order alone. The list must not be empty. For an
// even count this is the upper of the two middle values: 20 runs give index 10, the eleventh
// smallest.
double median_ms(std::vector<double> values) {
  std::sort(values.begin(), values.end());
  return values[values.size() / 2];
}

// Ours: the whole session start to the Connected phase, then cancelled.
double engine_connect(runtime::Runtime& rt, const std::string& address, const rdp_engine::session::Fingerprint& fp) {
  rdp_engine::session::RdpConfig config = rdp_engine::session::RdpConfig::create(address);
  config.trusted_certificate = fp;
  // The clock starts once the config is built, so the time covers starting the session and
  // reaching Connected, but not making the config.
  const auto start = Clock::now();
  auto handle = rdp_engine::session::start_rdp_session(std::move(config), rt);
  if (!handle) fail("the session did not start");
  session_core::SessionPhase phase{};
  // Failed and Closed end the wait too, so a refused connection is reported at once and not after
  // 30 s. The lambda writes to phase, which leaves the last phase seen for the check below.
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
  // Waiting for Closed keeps this session's teardown out of the next timed connection.
  handle->cancel.cancel();
  integration_support::wait_until([&] { return handle->state.borrow().phase == session_core::SessionPhase::Closed; }, 30s);
  return ms;
}

BOOL bare_client_new(freerdp* instance, rdpContext*) {
  instance->VerifyX509Certificate = bench_support::accept_once;
  instance->AuthenticateEx = bench_support::no_account;
  instance->LoadChannels = nullptr;
  return TRUE;
}

// A bare FreeRDP client: freerdp_connect with the same security settings.
double bare_connect(std::uint16_t port) {
  // Starts before the context is made, so the client's own set-up counts as part of its connection
  // time.
  const auto start = Clock::now();
  rdpContext* context = bench_support::bare_client_context(port, bare_client_new);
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
  auto desktop = bench_support::ShadowDesktop::start_screen("rdp-connect", 1280, 800);
  desktop.start_shadow();
  const std::uint16_t port = desktop.port;
  const rdp_engine::session::Fingerprint fp = desktop.fingerprint;

  auto rt = runtime::Runtime::start({.worker_threads = 2, .thread_name = "rdp-bench", .blocking_threads = 2});
  if (!rt) fail("no runtime");
  const std::string address = desktop.address();
  // Both first attempts stay out of the lists, so costs paid once per process can't shift the
  // medians.
  const double engine_first = engine_connect(**rt, address, fp);
  const double bare_first = bare_connect(port);
  std::vector<double> engine, bare;
  // The two clients alternate, so a slow spell of the machine or the server falls on both lists.
  for (int i = 0; i < kRuns; ++i) {
    engine.push_back(engine_connect(**rt, address, fp));
    bare.push_back(bare_connect(port));
  }
  const double ours = median_ms(engine);
  const double theirs = median_ms(bare);
  std::printf("first attempt in the process: engine %.1f ms, bare FreeRDP %.1f ms\n", engine_first, bare_first);
  // A ratio below 1 means the engine was quicker: 30 ms against 40 ms prints 0.750.
  std::printf("median of %d: engine %.1f ms, bare FreeRDP %.1f ms, engine/bare %.3f\n", kRuns, ours, theirs,
              ours / theirs);

  (*rt)->shutdown(5s);
  desktop.stop();
  return 0;
}

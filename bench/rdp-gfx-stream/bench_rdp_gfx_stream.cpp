// One shadow server, a screen that alternates between two noisy pictures four times a second, and
// each client for 8 s in a forked process: frames drawn and the process's CPU time. Without
// DISPLAY it runs itself under a private Xvfb.
#include <benchmark/benchmark.h>
#include <fmt/format.h>
#include <freerdp/client/cmdline.h>
#include <freerdp/freerdp.h>
#include <sys/resource.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <thread>
#include <vector>

#include "bare_gfx.hpp"
#include "forked_client.hpp"
#include "rdp_engine/session/start.hpp"
#include "rdp_engine/testing/software_compositor.hpp"
#include "runtime/runtime.hpp"
#include "shadow_server.hpp"
#include "stop_process.hpp"

namespace {

using namespace std::chrono_literals;
constexpr auto kRun = 8s;

// User and system time of all threads in the calling process, in seconds: 1 s and 2 s with 300000
// and 200000 microseconds give 3.5. A forked child starts from zero, so the parent's work isn't
// counted.
double cpu_seconds() {
  rusage usage{};
  ::getrusage(RUSAGE_SELF, &usage);
  return double(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) + (usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
}

// Writes one line, the frames first and then the CPU seconds, in the order run_client reads them
// back. The temporary stream closes at the end of the statement, which flushes the line to the
// file.
void report(const std::filesystem::path& file, std::uint64_t frames, double cpu) {
  std::ofstream(file) << frames << ' ' << cpu << '\n';
}

// Runs in the forked process and returns only when something fails to start. After reporting, it
// sleeps for good, so the parent decides when the process ends.
int ours(const bench_support::HostAddress& host, const std::filesystem::path& result) {
  auto started = runtime::Runtime::start({.worker_threads = 2, .thread_name = "rdp-bench", .blocking_threads = 2});
  if (!started) return 1;
  auto owned = std::make_unique<rdp_engine::testing::SoftwareCompositor>();
  // Ownership moves into the config below, so this plain pointer is kept to ask for the frame
  // count later.
  const auto* compositor = owned.get();
  auto config = rdp_engine::session::RdpConfig::create(fmt::format("127.0.0.1:{}", host.port))
                    .with_compositor(std::move(owned));
  config.trusted_certificate = host.fingerprint;
  // Has to be taken before config is moved into the session, because the count at the end is read
  // under this object's lock.
  const auto shared = config.compositor;
  auto handle = rdp_engine::session::start_rdp_session(std::move(config), **started);
  if (!handle) return 1;
  const double start = cpu_seconds();
  std::this_thread::sleep_for(kRun);
  std::uint64_t frames = 0;
  {
    // The session is still running and may be drawing, so the count is read under the lock. The
    // inner block lets go of it before the file is written.
    auto guard = shared->lock();
    frames = compositor->frames();
  }
  report(result, frames, cpu_seconds() - start);
  for (;;) std::this_thread::sleep_for(1s);
}

// Atomic because bare() reads it while the graphics callback may still be adding to it. Each
// forked client has its own copy, starting at zero.
std::atomic<std::uint64_t> bare_frames{0};

// FreeRDP's own client: its rdpgfx channel, GDI and codecs, as its sample clients set them up.
int bare(const bench_support::HostAddress& host, const std::filesystem::path& result) {
  RDP_CLIENT_ENTRY_POINTS entry{};
  entry.Version = RDP_CLIENT_INTERFACE_VERSION;
  entry.Size = sizeof entry;
  // FreeRDP allocates this many bytes for the context. The client library keeps its own state
  // behind the plain rdpContext, so the size has to be that of rdpClientContext.
  entry.ContextSize = sizeof(rdpClientContext);
  rdpContext* context = freerdp_client_context_new(&entry);
  if (context == nullptr) return 1;
  freerdp* instance = context->instance;
  bench_support::bare_gfx::install(instance);
  // Counts finished frames, the figure set beside the compositor's own count in ours().
  bench_support::bare_gfx::on_end_frame = [](RdpgfxClientContext&) { ++bare_frames; };
  rdpSettings* s = context->settings;
  // Loopback to the benchmark's own shadow server, whose certificate was just made.
  const bool set = freerdp_settings_set_string(s, FreeRDP_ServerHostname, "127.0.0.1") &&
                   freerdp_settings_set_uint32(s, FreeRDP_ServerPort, host.port) &&
                   freerdp_settings_set_bool(s, FreeRDP_IgnoreCertificate, TRUE) &&
                   freerdp_settings_set_string(s, FreeRDP_Username, "bench") &&
                   freerdp_settings_set_string(s, FreeRDP_Password, "bench") &&
                   freerdp_settings_set_bool(s, FreeRDP_SupportGraphicsPipeline, TRUE) &&
                   freerdp_settings_set_bool(s, FreeRDP_GfxH264, FALSE) &&
                   freerdp_settings_set_bool(s, FreeRDP_GfxAVC444, FALSE) &&
                   freerdp_settings_set_bool(s, FreeRDP_RemoteFxCodec, FALSE) &&
                   freerdp_settings_set_uint32(s, FreeRDP_DesktopWidth, 1280) &&
                   freerdp_settings_set_uint32(s, FreeRDP_DesktopHeight, 800) &&
                   freerdp_settings_set_uint32(s, FreeRDP_ColorDepth, 32);
  // The settings form one && chain, so the first one refused skips the rest and no connection is
  // tried.
  if (!set || !freerdp_connect(instance)) {
    std::fprintf(stderr, "the bare client did not connect: %s\n",
                 freerdp_get_last_error_string(freerdp_get_last_error(context)));
    return 1;
  }
  // Taken after freerdp_connect, so the CPU spent on connecting is left out.
  const double start = cpu_seconds();
  const auto until = std::chrono::steady_clock::now() + kRun;
  // Each wait lasts at most 100 ms, so the loop notices the deadline even when the server sends
  // nothing. A timeout isn't WAIT_FAILED and goes on to the check below. Leaving early, on a lost
  // connection for example, still reports what was counted so far.
  while (std::chrono::steady_clock::now() < until && !freerdp_shall_disconnect_context(context)) {
    HANDLE handles[MAXIMUM_WAIT_OBJECTS] = {};
    // Asked for again on each pass, because the set of handles can change while the connection
    // runs.
    const DWORD count = freerdp_get_event_handles(context, handles, MAXIMUM_WAIT_OBJECTS);
    if (count == 0 || WaitForMultipleObjects(count, handles, FALSE, 100) == WAIT_FAILED) break;
    if (!freerdp_check_event_handles(context)) break;
  }
  report(result, bare_frames.load(), cpu_seconds() - start);
  for (;;) std::this_thread::sleep_for(1s);
}

// The server and its changing picture, shared by both benchmarks. The thread reads its pictures
// from folder and runs until stop is set, so it must be joined before the folder is removed.
struct Screen {
  integration_support::ShadowServer shadow;
  std::filesystem::path folder;
  std::atomic<bool> stop{false};
  std::thread changing;
};

// Made on the first call and shared by later ones. If the server fails to start, the object is
// still returned, without a running thread; run_client then sees no valid pid, and main finds
// nothing to join.
Screen* screen() {
  static Screen* made = [] {
    auto* s = new Screen;
    s->folder = bench_support::scratch_home("gfx-stream");
    // The two seeds give two different pictures, 1.png and 2.png, at the 1280x800 size the bare
    // client also asks for.
    for (const char* seed : {"1", "2"})
      integration_support::command_output(fmt::format("convert -seed {} -size 1280x800 plasma:fractal '{}/{}.png'", seed,
                                                      s->folder.string(), seed));
    s->shadow.switches = {"-gfx-progressive"};
    s->shadow.home = s->folder / "shadow";
    if (!s->shadow.start()) return s;
    s->changing = std::thread([s] {
      for (int i = 0; !s->stop; ++i) {
        // i % 2 + 1 alternates between the files: passes 0, 1, 2 show 1.png, 2.png, 1.png.
        integration_support::command_output(
            fmt::format("display -window root '{}/{}.png'", s->folder.string(), i % 2 + 1));
        std::this_thread::sleep_for(250ms);
      }
    });
    return s;
  }();
  return made;
}

void run_client(benchmark::State& state, int (*client)(const bench_support::HostAddress&, const std::filesystem::path&)) {
  Screen* s = screen();
  if (s->shadow.pid <= 0) return state.SkipWithError("freerdp-shadow-cli3 did not start");
  for (auto _ : state) {
    const auto result = s->folder / "result.txt";
    // Both benchmarks use the same path, so an old result has to go first or the wait below would
    // accept the previous client's figures.
    std::filesystem::remove(result);
    auto forked = bench_support::ForkedClient::start([&](const auto& host) { return client(host, result); });
    if (!forked) return state.SkipWithError("no client process");
    forked->connect_to(fmt::format("127.0.0.1:{}", s->shadow.port), s->shadow.fingerprint());
    std::uint64_t frames = 0;
    double cpu = 0;
    // The read succeeds only when both numbers are there, so an absent or still empty file just
    // means another try. The limit is 38 s: the 8 s run and 30 s for starting and connecting.
    if (!integration_support::wait_until([&] { return std::ifstream(result) >> frames >> cpu ? true : false; },
                                         kRun + 30s))
      return state.SkipWithError("the client did not report");
    state.counters["frames"] = double(frames);
    state.counters["cpu_s"] = cpu;
    // 2 s of CPU over 32 frames gives 62.5 ms per frame. With no frames, -1 marks the figure as
    // missing and avoids a division by zero.
    state.counters["cpu_ms_per_frame"] = frames ? cpu * 1000 / double(frames) : -1;
  }
}

void BM_OurPipeline(benchmark::State& state) { run_client(state, ours); }
void BM_BareFreeRdpClient(benchmark::State& state) { run_client(state, bare); }
// One iteration is already a full client run, and the counters hold the figures of the last one.
// Real time is used because the work happens in another process.
BENCHMARK(BM_OurPipeline)->Iterations(1)->Unit(benchmark::kSecond)->UseRealTime();
BENCHMARK(BM_BareFreeRdpClient)->Iterations(1)->Unit(benchmark::kSecond)->UseRealTime();

}  // namespace

// Without DISPLAY the process replaces itself with the wrapper, which gets this program and its
// arguments to run. The wrapper must set DISPLAY, or the second start would take this branch
// again. execv returns only on failure, hence the exit code 1.
int main(int argc, char** argv) {
  if (std::getenv("DISPLAY") == nullptr) {
    std::vector<char*> args{const_cast<char*>(WITH_XVFB), argv[0]};
    for (int i = 1; i < argc; ++i) args.push_back(argv[i]);
    // execv finds the end of the argument list by this null pointer.
    args.push_back(nullptr);
    ::execv(WITH_XVFB, args.data());
    return 1;
  }
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  // The thread is stopped and joined before the server is stopped and the folder removed, since it
  // uses the pictures in there. It isn't joinable when the server failed to start.
  if (Screen* s = screen(); s->changing.joinable()) {
    s->stop = true;
    s->changing.join();
  }
  integration_support::stop_process(screen()->shadow.pid);
  std::filesystem::remove_all(screen()->folder);
  return 0;
}

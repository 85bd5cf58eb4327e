// The connected session against freerdp-shadow-cli3 at 1920 x 1080 while xdotool drags a window
// across the shadowed screen: the CPU time of the engine's session thread per MB received, beside
// a bare FreeRDP client (the library's own software decoding, nothing shown) connected to the same
// server in the same run. Then, with the screen still, the time from InputRoute::send of a pointer
// move to xev seeing it on the server's display, median and p99, beside the bare client's
// freerdp_input_send_mouse_event, the two taking turns.
#include "../support/shadow_desktop.hpp"
#include "rdp_engine/session/start.hpp"
#include "runtime/runtime.hpp"

#include <freerdp/gdi/gdi.h>
#include <freerdp/input.h>

#include <spawn.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;
// The server's screen, the engine's config and the bare client all take this size, so both clients
// receive the same desktop.
constexpr std::uint32_t kWidth = 1920;
constexpr std::uint32_t kHeight = 1080;
constexpr auto kDragTime = 10s;
constexpr int kMoves = 200;

[[noreturn]] void fail(const std::string& why) { bench_support::fail("rdp-session", why); }

// A thread's time on a processor so far, in milliseconds, from the scheduler's own count.
double thread_cpu_ms(pid_t tid) {
  // The first field of schedstat is the time spent running, in nanoseconds: 2500000000 becomes
  // 2500 ms. If the thread is gone, the read fails and the result is 0.
  std::ifstream stat(fmt::format("/proc/self/task/{}/schedstat", tid));
  double ns = 0;
  stat >> ns;
  return ns / 1e6;
}

// The engine's session thread, found by the name it gives itself.
pid_t session_thread() {
  // Looks through this process's own threads and returns the first match, so it expects one
  // running engine session. Call it once the session is connected, because a missing thread ends
  // the benchmark.
  for (const auto& task : std::filesystem::directory_iterator("/proc/self/task")) {
    std::ifstream comm(task.path() / "comm");
    std::string name;
    std::getline(comm, name);
    if (name == "rdp-session") return static_cast<pid_t>(std::stol(task.path().filename().string()));
  }
  fail("no rdp-session thread");
}

// The bare client: FreeRDP's event loop on a thread of its own, with the library's GDI decoding.
struct Bare {
  // Written by the bare thread before it sets connected, so other threads may read this plain
  // pointer only after seeing connected true. It is no longer valid once the thread has been told
  // to stop.
  rdpContext* context = nullptr;
  std::thread thread;
  std::atomic<bool> stop{false};
  std::atomic<bool> connected{false};
  // The kernel's id of the thread running the event loop, which main needs to read that thread's
  // CPU time.
  std::atomic<pid_t> tid{0};
  // Total received since the connection began, refreshed on each pass of the loop; main subtracts
  // two readings.
  std::atomic<std::uint64_t> bytes{0};
};

// Runs once the connection is up, when the desktop size is settled. It sets up the software
// drawing surface, so the decoding is part of the CPU time measured for this client.
BOOL bare_post_connect(freerdp* instance) { return gdi_init(instance, PIXEL_FORMAT_BGRX32); }
void bare_post_disconnect(freerdp* instance) { gdi_free(instance); }
BOOL bare_client_new(freerdp* instance, rdpContext*) {
  instance->VerifyX509Certificate = bench_support::accept_once;
  instance->AuthenticateEx = bench_support::no_account;
  instance->LoadChannels = nullptr;
  instance->PostConnect = bare_post_connect;
  instance->PostDisconnect = bare_post_disconnect;
  return TRUE;
}

// The body of the bare client's thread. It makes, uses and frees the context itself. A failure
// here ends the whole benchmark through fail, not just the thread.
void run_bare(Bare& bare, std::uint16_t port) {
  rdpContext* context = bench_support::bare_client_context(port, bare_client_new);
  rdpSettings* s = context->settings;
  freerdp_settings_set_uint32(s, FreeRDP_DesktopWidth, kWidth);
  freerdp_settings_set_uint32(s, FreeRDP_DesktopHeight, kHeight);
  freerdp_settings_set_uint32(s, FreeRDP_ColorDepth, 32);
  // What the engine asks for: bitmap updates only, uncompressed transport.
  freerdp_settings_set_bool(s, FreeRDP_CompressionEnabled, FALSE);
  // With graphics pipeline, surface commands, RemoteFX and NSCodec all off, the server is left
  // with plain bitmap updates. Turning one on for this client alone would make the cost per MB of
  // the two clients incomparable.
  freerdp_settings_set_bool(s, FreeRDP_SupportGraphicsPipeline, FALSE);
  freerdp_settings_set_bool(s, FreeRDP_SurfaceCommandsEnabled, FALSE);
  freerdp_settings_set_bool(s, FreeRDP_RemoteFxCodec, FALSE);
  freerdp_settings_set_bool(s, FreeRDP_NSCodec, FALSE);
  freerdp_settings_set_bool(s, FreeRDP_BitmapCacheEnabled, FALSE);
  freerdp_settings_set_uint32(s, FreeRDP_GlyphSupportLevel, GLYPH_SUPPORT_NONE);
  freerdp_settings_set_uint32(s, FreeRDP_OffscreenSupportLevel, 0);
  // Order support is an array of 32 bytes, one for each kind of drawing order. Zeroing them all
  // tells the server to send none.
  if (auto* orders = static_cast<BYTE*>(freerdp_settings_get_pointer_writable(s, FreeRDP_OrderSupport))) {
    std::fill_n(orders, 32, BYTE{0});
  }
  // Must be set on this thread, because gettid names the caller.
  bare.tid = ::gettid();
  if (!freerdp_connect(context->instance)) fail("the bare client did not connect");
  // The order matters: context is stored before connected becomes true, and main uses the pointer
  // only after seeing the flag.
  bare.context = context;
  bare.connected = true;
  HANDLE handles[MAXIMUM_WAIT_OBJECTS] = {};
  while (!bare.stop) {
    const DWORD count = freerdp_get_event_handles(context, handles, ARRAYSIZE(handles));
    if (count == 0) fail("the bare client has no event handles");
    // The 100 ms limit lets the loop notice stop on a quiet connection. After a timeout the check
    // below simply finds nothing to do.
    WaitForMultipleObjects(count, handles, FALSE, 100);
    if (!freerdp_check_event_handles(context)) fail("the bare client lost its connection");
    UINT64 in = 0, out = 0, in_packets = 0, out_packets = 0;
    freerdp_get_stats(context->rdp, &in, &out, &in_packets, &out_packets);
    bare.bytes = in;
  }
  // Disconnecting runs bare_post_disconnect, which frees the drawing surface and needs the
  // context, so the context is freed afterwards.
  freerdp_disconnect(context->instance);
  freerdp_client_context_free(context);
}

// xev on the server's root window: the places of the pointer moves it has seen.
class MotionLog {
 public:
  // Starts xev with its output on a pipe and a thread that reads it. The constructor doesn't wait
  // for xev to be listening, so the caller has to allow it some time before sending moves.
  explicit MotionLog(int display) {
    int fds[2];
    if (::pipe(fds) != 0) fail("no pipe");
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    // In the child the pipe's write end becomes standard output; the read end is closed there, as
    // only this process reads.
    posix_spawn_file_actions_adddup2(&actions, fds[1], STDOUT_FILENO);
    posix_spawn_file_actions_addclose(&actions, fds[0]);
    const std::string env_display = fmt::format("DISPLAY=:{}", display);
    char* argv[] = {const_cast<char*>("xev"), const_cast<char*>("-root"), const_cast<char*>("-event"),
                    const_cast<char*>("mouse"), nullptr};
    // xev gets DISPLAY and nothing else. The program itself is still found, because posix_spawnp
    // searches the PATH of the calling process.
    char* envp[] = {const_cast<char*>(env_display.c_str()), nullptr};
    if (::posix_spawnp(&pid_, "xev", &actions, nullptr, argv, envp) != 0) fail("xev did not start");
    posix_spawn_file_actions_destroy(&actions);
    ::close(fds[1]);
    // This process has closed its own write end above, so the reader gets end of file as soon as
    // xev exits. With that end left open, fgets would block and the join in the destructor would
    // hang.
    pipe_ = ::fdopen(fds[0], "r");
    reader_ = std::thread([this] {
      char line[512];
      while (std::fgets(line, sizeof line, pipe_)) {
        // Takes the position relative to the root window, so a line with root:(761,609) adds the
        // place 761, 609. Lines without such a position are skipped.
        const char* root = std::strstr(line, "root:(");
        int x = 0, y = 0;
        if (!root || std::sscanf(root, "root:(%d,%d)", &x, &y) != 2) continue;
        std::lock_guard lock(mutex_);
        // Places stay in the set for the life of the log, so each one can be waited for
        // meaningfully only once: a repeated place would count as seen at once.
        seen_.insert({x, y});
        changed_.notify_all();
      }
    });
  }
  // Stopping xev ends the pipe's output, which lets the reader leave its loop. The pipe is closed
  // only after the join, since the reader uses it until then.
  ~MotionLog() {
    integration_support::stop_process(pid_);
    reader_.join();
    std::fclose(pipe_);
  }
  // The set is checked before sleeping, so a move that xev reported before this call still counts.
  // Returns false when the limit passes without it.
  bool wait_for(int x, int y, std::chrono::milliseconds limit) {
    std::unique_lock lock(mutex_);
    return changed_.wait_for(lock, limit, [&] { return seen_.count({x, y}) > 0; });
  }

 private:
  pid_t pid_ = 0;
  std::FILE* pipe_ = nullptr;
  std::thread reader_;
  std::mutex mutex_;
  std::condition_variable changed_;
  std::set<std::pair<int, int>> seen_;
};

struct Latency {
  double median = 0;
  double p99 = 0;
  int lost = 0;
};

// Lost moves have no time and appear only as a count, so the figures describe the moves that
// arrived. With 200 times sorted, the median is index 100 and the p99 index 198, the second
// largest.
Latency summary(std::vector<double> ms, int lost) {
  if (ms.empty()) fail("no pointer move reached the server");
  std::sort(ms.begin(), ms.end());
  return {ms[ms.size() / 2], ms[std::min(ms.size() - 1, ms.size() * 99 / 100)], lost};
}

// kMoves fresh places for each client in turn, each move sent once xev saw the one before, so
// that both meet the same server and the same load.
std::pair<Latency, Latency> move_latencies(MotionLog& xev, const std::function<void(int, int)>& ours,
                                           const std::function<void(int, int)>& theirs) {
  // Index 0 is the engine and index 1 the bare client, in both arrays.
  std::vector<double> ms[2];
  int lost[2] = {0, 0};
  for (int i = 0; i < kMoves; ++i) {
    for (int side = 0; side < 2; ++side) {
      // Fifty columns 7 pixels apart and four rows 9 apart give 200 distinct places for each side.
      // Move 73 of the engine is column 23 of row 1: x 761, y 609. The engine's x ends at 943 and
      // the bare client's starts at 1000, so one client's move can't pass for the other's. Raising
      // kMoves adds rows, which must stay within the screen.
      const int x = (side == 0 ? 600 : 1000) + (i % 50) * 7;
      const int y = 600 + (i / 50) * 9;
      const auto start = Clock::now();
      (side == 0 ? ours : theirs)(x, y);
      // The time runs until this thread wakes, so it includes xev's output and the reader thread.
      // A lost move costs the full second before the next is sent.
      if (xev.wait_for(x, y, 1s)) {
        ms[side].push_back(std::chrono::duration<double, std::milli>(Clock::now() - start).count());
      } else {
        ++lost[side];
      }
    }
  }
  return {summary(ms[0], lost[0]), summary(ms[1], lost[1])};
}

}  // namespace

int main() {
  ::setenv("WLOG_LEVEL", "FATAL", 1);
  auto desktop = bench_support::ShadowDesktop::start_screen("rdp-session", kWidth, kHeight);
  const std::string on_display = desktop.display_variable();
  // The window is 400 pixels square and the drag takes it to x 1480 and y 493, so its far corner
  // reaches 1880, 893 and stays on the 1920x1080 screen.
  const pid_t logo = integration_support::start_process({"xlogo", "-geometry", "400x400+0+0"}, {on_display});
  desktop.start_shadow();
  const std::uint16_t port = desktop.port;
  const int display = desktop.display;

  auto rt = runtime::Runtime::start({.worker_threads = 2, .thread_name = "rdp-bench", .blocking_threads = 2});
  if (!rt) fail("no runtime");
  auto config = rdp_engine::session::RdpConfig::create(desktop.address());
  config.width = kWidth;
  config.height = kHeight;
  config.trusted_certificate = desktop.fingerprint;
  auto handle = rdp_engine::session::start_rdp_session(std::move(config), **rt);
  if (!handle) fail("the session did not start");
  Bare bare;
  bare.thread = std::thread([&] { run_bare(bare, port); });
  // Both clients must have received data, not merely connected, before anything is measured. This
  // wait also makes bare.context usable here.
  const bool ready = integration_support::wait_until(
      [&] {
        const auto state = handle->state.borrow();
        return state.phase == session_core::SessionPhase::Connected && state.bytes_received > 0 && bare.connected &&
               bare.bytes > 0;
      },
      30s);
  if (!ready) fail("the two clients did not connect");
  std::this_thread::sleep_for(2s);
  // Looked up only now, since the thread has to exist to be found by name.
  const pid_t engine_thread = session_thread();

  // The drag: xlogo back and forth across the screen, one step every few milliseconds.
  const pid_t drag = integration_support::start_process(
      {"sh", "-c",
       "id=$(xdotool search --name xlogo | head -n 1); while :; do "
       "for x in $(seq 0 40 1480); do xdotool windowmove $id $x $((x / 3)); done; "
       "for x in $(seq 1480 -40 0); do xdotool windowmove $id $x $((x / 3)); done; done"},
      {on_display, "PATH=/usr/bin:/bin"});
  // Gives the shell time to find the window and begin moving it before the first readings.
  std::this_thread::sleep_for(1s);
  // CPU time and bytes are running totals, so these readings are subtracted from later ones to
  // leave out connecting and the first pictures.
  const double engine_cpu0 = thread_cpu_ms(engine_thread);
  const std::uint64_t engine_bytes0 = handle->state.borrow().bytes_received;
  const double bare_cpu0 = thread_cpu_ms(bare.tid);
  const std::uint64_t bare_bytes0 = bare.bytes;
  std::this_thread::sleep_for(kDragTime);
  const double engine_cpu = thread_cpu_ms(engine_thread) - engine_cpu0;
  // A megabyte is 1,000,000 bytes here, for both clients: 50,000,000 bytes print as 50.0 MB.
  const double engine_mb = static_cast<double>(handle->state.borrow().bytes_received - engine_bytes0) / 1e6;
  const double bare_cpu = thread_cpu_ms(bare.tid) - bare_cpu0;
  const double bare_mb = static_cast<double>(bare.bytes - bare_bytes0) / 1e6;
  integration_support::stop_process(drag);
  std::printf("dragging for %lld s at %ux%u:\n", static_cast<long long>(kDragTime.count()), kWidth, kHeight);
  std::printf("  engine session thread: %.1f MB received, %.0f ms CPU, %.1f ms per MB\n", engine_mb, engine_cpu,
              engine_cpu / engine_mb);
  std::printf("  bare FreeRDP client:   %.1f MB received, %.0f ms CPU, %.1f ms per MB\n", bare_mb, bare_cpu,
              bare_cpu / bare_mb);
  // Below 1 means the engine spent less CPU per MB: 6 ms against 8 ms prints 0.750.
  std::printf("  engine/bare per MB %.3f\n", (engine_cpu / engine_mb) / (bare_cpu / bare_mb));

  // The server's backlog of the drag's pictures drains before the input runs.
  std::this_thread::sleep_for(3s);
  {
    // The inner block ends xev while the display and both clients are still up.
    MotionLog xev(display);
    // Time for xev to start listening; moves sent earlier would count as lost.
    std::this_thread::sleep_for(500ms);
    const auto [ours, theirs] = move_latencies(
        xev,
        [&](int x, int y) {
          handle->input->send(session_core::input::PointerMove{static_cast<double>(x), static_cast<double>(y), 0});
        },
        [&](int x, int y) {
          freerdp_input_send_mouse_event(bare.context->input, PTR_FLAGS_MOVE, static_cast<UINT16>(x),
                                         static_cast<UINT16>(y));
        });
    std::printf("pointer move to xev, %d moves each:\n", kMoves);
    std::printf("  engine (InputRoute::send): median %.2f ms, p99 %.2f ms, %d not seen\n", ours.median, ours.p99,
                ours.lost);
    std::printf("  bare FreeRDP client:       median %.2f ms, p99 %.2f ms, %d not seen\n", theirs.median,
                theirs.p99, theirs.lost);
  }

  // Set only after the last use of bare.context, because the thread frees the context on its way
  // out. The join must come before bare goes out of scope, as destroying a joinable std::thread
  // ends the program.
  bare.stop = true;
  bare.thread.join();
  handle->cancel.cancel();
  integration_support::wait_until([&] { return handle->state.borrow().phase == session_core::SessionPhase::Closed; }, 30s);
  (*rt)->shutdown(5s);
  // xlogo lives on the desktop's display, so it is stopped before the desktop.
  integration_support::stop_process(logo);
  desktop.stop();
  return 0;
}

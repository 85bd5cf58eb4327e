// A region that never rests: one Xtigervnc of 1920 x 1080 (no security) whose screen shows a
// 600 x 400 window redrawn 25 times a second, and each viewer under an Xvfb of its own: the
// program drawing on the CPU and through OpenGL, TigerVNC's xtigervncviewer, and Remmina's VNC
// client where it is installed. For each: its CPU over
// --seconds (user + system of its process group, from /proc), and the pixels its own screen
// repainted meanwhile (XDamage), once it shows the region moving.
//
//   bench_vnc_live --program PATH [--seconds N] [--passes N] [--client-cpus LIST] [--server-cpus LIST]

#include <atomic>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include <fmt/format.h>

#include "viewer_processes.hpp"

namespace {

namespace fs = std::filesystem;
using namespace vnc_compare;
using namespace std::chrono_literals;

constexpr unsigned kServerWidth = 1920, kServerHeight = 1080;
constexpr int kRegionX = 300, kRegionY = 200, kRegionWidth = 600, kRegionHeight = 400;
constexpr auto kFrame = 40ms;

// The moving window on the server: stripes that shift by a few pixels every frame, so that each
// frame changes the whole region.
class MovingRegion {
 public:
  explicit MovingRegion(const std::string& display) {
    display_ = XOpenDisplay(display.c_str());
    if (display_ == nullptr) fail("cannot open " + display);
    XSetWindowAttributes attributes{};
    attributes.override_redirect = True;
    window_ = XCreateWindow(display_, DefaultRootWindow(display_), kRegionX, kRegionY, kRegionWidth, kRegionHeight, 0,
                            CopyFromParent, InputOutput, CopyFromParent, CWOverrideRedirect, &attributes);
    XMapRaised(display_, window_);
    gc_ = XCreateGC(display_, window_, 0, nullptr);
    XSync(display_, False);
    thread_ = std::thread([this] { run(); });
  }
  ~MovingRegion() {
    stop_ = true;
    thread_.join();
    XFreeGC(display_, gc_);
    XDestroyWindow(display_, window_);
    XCloseDisplay(display_);
  }
  MovingRegion(const MovingRegion&) = delete;
  MovingRegion& operator=(const MovingRegion&) = delete;

 private:
  void run() {
    auto next = Clock::now();
    for (unsigned frame = 0; !stop_; ++frame) {
      for (int x = -32; x < kRegionWidth; x += 32) {
        const int left = x + static_cast<int>(frame * 3 % 32);
        XSetForeground(display_, gc_, 0x204080 + (frame % 64) * 0x010203);
        XFillRectangle(display_, window_, gc_, left, 0, 16, kRegionHeight);
        XSetForeground(display_, gc_, 0xe0c040 - (frame % 64) * 0x010101);
        XFillRectangle(display_, window_, gc_, left + 16, 0, 16, kRegionHeight);
      }
      XFlush(display_);
      next += kFrame;
      std::this_thread::sleep_until(next);
    }
  }

  Display* display_ = nullptr;
  Window window_ = 0;
  GC gc_ = nullptr;
  std::atomic<bool> stop_{false};
  std::thread thread_;
};

struct Cost {
  double cpu_seconds = 0;
  double mpixels = 0;
};

// Once the screen repaints as the region moves (a second with more than a frame's worth of the
// region), the viewer's CPU and the repainted pixels over `seconds`.
Cost measure(WatchedScreen& screen, Process& viewer, int seconds, const char* who) {
  const auto deadline = Clock::now() + 30s;
  for (;;) {
    std::uint64_t second = 0;
    const auto until = Clock::now() + 1s;
    while (Clock::now() < until) {
      pollfd p{screen.fd(), POLLIN, 0};
      ::poll(&p, 1, 50);
      second += screen.damaged_pixels();
    }
    if (second > std::uint64_t{kRegionWidth} * kRegionHeight / 4) break;
    if (!viewer.running()) fail(fmt::format("{} ended before its first picture", who));
    if (Clock::now() > deadline) fail(fmt::format("{} showed no moving picture within 30 s", who));
  }
  std::this_thread::sleep_for(2s);
  screen.damaged_pixels();
  const double before = group_cpu(viewer.pid());
  const auto end = Clock::now() + std::chrono::seconds(seconds);
  std::uint64_t pixels = 0;
  while (Clock::now() < end) {
    pollfd p{screen.fd(), POLLIN, 0};
    ::poll(&p, 1, 50);
    pixels += screen.damaged_pixels();
  }
  return {group_cpu(viewer.pid()) - before, static_cast<double>(pixels) / 1e6};
}

// The program at its window's first size: the session area fits the server's screen scaled down.
Cost run_ours(const std::string& program, const std::string& renderer, const fs::path& scratch, int port,
              int seconds) {
  WatchedScreen screen(kServerWidth, kServerHeight);
  const fs::path home = scratch / ("ours-" + renderer);
  fs::remove_all(home);
  auto env = environment_for(screen.name(), home);
  env.push_back(fmt::format("RFB_PHASE1_AUTOCONNECT=127.0.0.1:{}", port));
  env.push_back("VELMARQUIN_RENDERER=" + renderer);
  Process viewer({program}, env, g_client_cpus);
  return measure(screen, viewer, seconds, "the program");
}

Cost run_tiger(const fs::path& scratch, int port, int seconds) {
  WatchedScreen screen(kServerWidth, kServerHeight);
  const fs::path home = scratch / "tiger";
  fs::remove_all(home);
  Process viewer(tiger_viewer_command(port), environment_for(screen.name(), home), g_client_cpus);
  return measure(screen, viewer, seconds, "TigerVNC");
}

// Remmina in a D-Bus session of its own, from a connection file asking for the best quality.
Cost run_remmina(const fs::path& scratch, int port, int seconds) {
  WatchedScreen screen(kServerWidth, kServerHeight);
  const fs::path home = scratch / "remmina";
  fs::remove_all(home);
  auto env = environment_for(screen.name(), home);
  Process viewer(remmina_command(home, port), env, g_client_cpus);
  return measure(screen, viewer, seconds, "Remmina");
}

}  // namespace

int main(int argc, char** argv) {
  const auto [program, seconds, passes] = parse_viewer_run(argc, argv, 30);
  const fs::path scratch = fs::temp_directory_path() / fmt::format("vnc-live-{}", ::getpid());
  fs::create_directories(scratch);
  ::signal(SIGPIPE, SIG_IGN);
  const bool remmina = fs::exists("/usr/bin/remmina");

  const int port = free_port();
  WatchedScreen server(vnc_server_command(kServerWidth, kServerHeight, port));
  MovingRegion region(server.name());

  std::map<std::string, std::vector<Cost>> costs;
  for (int p = 0; p < passes; ++p) {
    costs["ours, drawn on the CPU"].push_back(run_ours(program, "software", scratch, port, seconds));
    costs["ours, through OpenGL"].push_back(run_ours(program, "gl", scratch, port, seconds));
    costs["TigerVNC's viewer"].push_back(run_tiger(scratch, port, seconds));
    if (remmina) costs["Remmina"].push_back(run_remmina(scratch, port, seconds));
    std::fprintf(stderr, "  pass %d done\n", p + 1);
  }
  fs::remove_all(scratch);

  fmt::print("A {}x{} region redrawn every {} ms on a {}x{} server; over {} s per viewer: CPU seconds (user + "
             "system) and the Mpixels its own screen repainted (XDamage); one column pair per pass.\n\n",
             kRegionWidth, kRegionHeight, kFrame.count(), kServerWidth, kServerHeight, seconds);
  std::string head = "| viewer |", rule = "|---|";
  for (int p = 1; p <= passes; ++p) {
    head += fmt::format(" CPU s ({}) | Mpixel ({}) |", p, p);
    rule += "---:|---:|";
  }
  fmt::print("{}\n{}\n", head, rule);
  for (const auto& [name, list] : costs) {
    std::string line = fmt::format("| {} |", name);
    for (const auto& c : list) line += fmt::format(" {:.2f} | {:.0f} |", c.cpu_seconds, c.mpixels);
    fmt::print("{}\n", line);
  }
  return 0;
}

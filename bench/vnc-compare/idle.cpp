// What a session costs when little or nothing happens, the program beside TigerVNC's
// xtigervncviewer, each under an Xvfb of its own, connected to one Xtigervnc (no security) whose
// screen is a solid colour: the CPU of the viewer's process (user + system, from /proc) over a
// window of --seconds in each state, as a percentage of one core, and how often its screen
// changed meanwhile (XDamage reports); then the same with one small change a second on the
// server (a digital xclock showing seconds); and the time to the first picture: for the program
// from the second press of a double click on a saved host to the server's colour on its screen,
// for the viewer from its start (it has no list to click) to that colour.
//
//   bench_vnc_idle --program PATH [--seconds N] [--passes N] [--client-cpus LIST] [--server-cpus LIST]
//
// The program's states, in this order: the pointer resting on the picture; the session toolbar
// held open by the pointer on it; the statistics panel open; a second tab in front with the first
// in the background. Clicks and moves go through xdotool, so the click time includes its start
// (a few milliseconds), which counts against the program.
#include <sys/stat.h>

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

constexpr unsigned long kServerColour = 0x3366cc;
constexpr unsigned kServerWidth = 960, kServerHeight = 720;

// A process run to its end (at most 20 s).
void run(const std::vector<std::string>& args, const std::string& display) {
  Process p(args, {"PATH=/usr/bin:/bin", "DISPLAY=" + display}, g_server_cpus);
  for (int i = 0; i < 2000 && p.running(); ++i) std::this_thread::sleep_for(10ms);
  if (p.running()) fail(args.front() + " did not end");
}

// What a process run to its end printed.
std::string output_of(const std::vector<std::string>& args, const std::string& display) {
  int fds[2];
  if (::pipe(fds) != 0) fail("pipe");
  std::string text;
  {
    Process p(args, {"PATH=/usr/bin:/bin", "DISPLAY=" + display}, g_server_cpus, -1, fds[1]);
    ::close(fds[1]);
    char chunk[256];
    for (ssize_t n; (n = ::read(fds[0], chunk, sizeof chunk)) > 0;) text.append(chunk, static_cast<std::size_t>(n));
    ::close(fds[0]);
    for (int i = 0; i < 2000 && p.running(); ++i) std::this_thread::sleep_for(10ms);
  }
  return text;
}

// Waits until the pixel at (x, y) of the screen is the server's colour; the time it became so.
Clock::time_point picture_at(WatchedScreen& screen, int x, int y, Process& viewer, const char* who) {
  const auto deadline = Clock::now() + 30s;
  for (;;) {
    pollfd p{screen.fd(), POLLIN, 0};
    ::poll(&p, 1, 5);
    screen.changes();
    if (screen.pixel(x, y) == kServerColour) return Clock::now();
    if (!viewer.running()) fail(fmt::format("{} ended before its first picture", who));
    if (Clock::now() > deadline) fail(fmt::format("{} showed no picture within 30 s", who));
  }
}

struct Cost {
  double percent = 0;  // of one core
  int changes = 0;     // screen changes over the window
};

// The viewer's CPU and screen changes over `seconds`, after a settling second.
Cost measure(WatchedScreen& screen, pid_t viewer, int seconds) {
  std::this_thread::sleep_for(1500ms);
  screen.changes();
  const double before = process_cpu(viewer).value_or(0);
  const auto start = Clock::now();
  const auto end = start + std::chrono::seconds(seconds);
  Cost cost;
  while (Clock::now() < end) {
    pollfd p{screen.fd(), POLLIN, 0};
    ::poll(&p, 1, 100);
    cost.changes += screen.changes();
  }
  const double cpu = process_cpu(viewer).value_or(0) - before;
  cost.percent = cpu / seconds_since(start, Clock::now()) * 100;
  return cost;
}

// The program's test control folder: each commands file is taken and run in order.
class Control {
 public:
  explicit Control(fs::path folder) : folder_(std::move(folder)) { fs::create_directories(folder_); }
  void send(const std::vector<std::string>& lines) {
    for (int i = 0; i < 200 && fs::exists(folder_ / "commands"); ++i) std::this_thread::sleep_for(50ms);
    {
      std::ofstream out(folder_ / "commands.new");
      for (const auto& l : lines) out << l << '\n';
    }
    fs::rename(folder_ / "commands.new", folder_ / "commands");
  }
  // The program's answer to "WORD FILE", within 10 s.
  std::string ask(const std::string& word) {
    const fs::path file = folder_.parent_path() / (word + ".txt");
    fs::remove(file);
    send({word + " " + file.string()});
    for (int i = 0; i < 200 && !fs::exists(file); ++i) std::this_thread::sleep_for(50ms);
    std::this_thread::sleep_for(50ms);
    std::ifstream in(file);
    return std::string((std::istreambuf_iterator<char>(in)), {});
  }

 private:
  fs::path folder_;
};

// The program's environment, with its test control folder.
std::vector<std::string> program_environment(const std::string& display, const fs::path& home) {
  auto env = environment_for(display, home);
  env.push_back("VELMARQUIN_TEST_CONTROL=" + (home / "control").string());
  return env;
}

struct Pass {
  std::map<std::string, Cost> ours;
  std::map<std::string, Cost> tiger;
  double ours_picture_ms = 0;
  double tiger_picture_ms = 0;
};

const char* const kStates[] = {"pointer resting on the picture", "toolbar open", "statistics panel open",
                               "a second tab in the background", "one small change a second"};

// The program: a saved host opened by a double click, then each state.
void run_ours(const std::string& program, const fs::path& scratch, int port, const std::string& server_display,
              int seconds, Pass& pass) {
  WatchedScreen screen(1600, 1000);
  const fs::path home = scratch / "ours";
  fs::remove_all(home);
  Control control(home / "control");
  Process viewer({program}, program_environment(screen.name(), home), g_client_cpus);
  control.send({"bridge new_host", "bridge-set editor_name Idle", "bridge-set editor_host 127.0.0.1",
                fmt::format("bridge-set editor_port {}", port), "bridge host_editor_saved"});
  for (int i = 0; i < 100 && control.ask("hosts").find("b:") == std::string::npos; ++i) std::this_thread::sleep_for(100ms);
  // In the window, the sidebar's first row at y 128, the session area from x 305 and y 34, 975 x 766.
  int x = 0, y = 0;
  const std::string geometry = output_of({"/usr/bin/xdotool", "search", "--sync", "--name", "^Velmarquin$",
                                          "getwindowgeometry", "--shell"}, screen.name());
  if (std::sscanf(geometry.c_str() + std::min(geometry.find("X="), geometry.size()), "X=%d\nY=%d", &x, &y) != 2)
    fail("no window of the program: " + geometry);
  const int area_x = x + 305, area_y = y + 34, centre_x = area_x + 975 / 2, centre_y = area_y + 766 / 2;
  run({"/usr/bin/xdotool", "mousemove", "--sync", std::to_string(x + 150), std::to_string(y + 128), "click", "1"},
      screen.name());
  const auto clicked = Clock::now();
  run({"/usr/bin/xdotool", "click", "1"}, screen.name());
  const auto shown = picture_at(screen, centre_x, centre_y, viewer, "the program");
  pass.ours_picture_ms = std::chrono::duration<double, std::milli>(shown - clicked).count();

  run({"/usr/bin/xdotool", "mousemove", std::to_string(centre_x), std::to_string(centre_y)}, screen.name());
  pass.ours[kStates[0]] = measure(screen, viewer.pid(), seconds);
  {
    Process clock({"/usr/bin/xclock", "-digital", "-update", "1", "-strftime", "%S", "-geometry", "60x30+20+20"},
                  {"PATH=/usr/bin:/bin", "DISPLAY=" + server_display}, g_server_cpus);
    pass.ours[kStates[4]] = measure(screen, viewer.pid(), seconds);
  }
  run({"/usr/bin/xdotool", "mousemove", std::to_string(centre_x), std::to_string(area_y + 7)}, screen.name());
  pass.ours[kStates[1]] = measure(screen, viewer.pid(), seconds);
  run({"/usr/bin/xdotool", "mousemove", std::to_string(centre_x), std::to_string(centre_y)}, screen.name());
  control.send({"statistics on"});
  pass.ours[kStates[2]] = measure(screen, viewer.pid(), seconds);
  control.send({"statistics off", fmt::format("connect 127.0.0.1:{}", port)});
  pass.ours[kStates[3]] = measure(screen, viewer.pid(), seconds);
}

// TigerVNC's viewer: from its start to the picture, then idle and one change a second.
void run_tiger(const fs::path& scratch, int port, const std::string& server_display, int seconds, Pass& pass) {
  WatchedScreen screen(kServerWidth, kServerHeight);
  const fs::path home = scratch / "tiger";
  fs::remove_all(home);
  const auto started = Clock::now();
  Process viewer(tiger_viewer_command(port), environment_for(screen.name(), home), g_client_cpus);
  const auto shown = picture_at(screen, kServerWidth / 2, kServerHeight / 2, viewer, "TigerVNC");
  pass.tiger_picture_ms = std::chrono::duration<double, std::milli>(shown - started).count();
  run({"/usr/bin/xdotool", "mousemove", std::to_string(kServerWidth / 2), std::to_string(kServerHeight / 2)},
      screen.name());
  pass.tiger[kStates[0]] = measure(screen, viewer.pid(), seconds);
  Process clock({"/usr/bin/xclock", "-digital", "-update", "1", "-strftime", "%S", "-geometry", "60x30+20+20"},
                {"PATH=/usr/bin:/bin", "DISPLAY=" + server_display}, g_server_cpus);
  pass.tiger[kStates[4]] = measure(screen, viewer.pid(), seconds);
}

}  // namespace

int main(int argc, char** argv) {
  const auto [program, seconds, passes] = parse_viewer_run(argc, argv, 60);
  const fs::path scratch = fs::temp_directory_path() / fmt::format("vnc-idle-{}", ::getpid());
  fs::create_directories(scratch);
  ::signal(SIGPIPE, SIG_IGN);

  const int port = free_port();
  WatchedScreen server(vnc_server_command(kServerWidth, kServerHeight, port));
  run({"/usr/bin/xsetroot", "-solid", fmt::format("#{:06x}", kServerColour)}, server.name());

  std::vector<Pass> all;
  for (int p = 0; p < passes; ++p) {
    Pass pass;
    run_ours(program, scratch, port, server.name(), seconds, pass);
    run_tiger(scratch, port, server.name(), seconds, pass);
    all.push_back(std::move(pass));
    std::fprintf(stderr, "  pass %d done\n", p + 1);
  }
  fs::remove_all(scratch);

  fmt::print("CPU is user + system of the viewer's process over {} s, as % of one core; changes are the screen "
             "changes (XDamage reports) in that time; one column per pass.\n\n",
             seconds);
  std::string head = "| state |", rule = "|---|";
  for (int p = 1; p <= passes; ++p) {
    head += fmt::format(" ours % ({}) | changes |", p);
    rule += "---:|---:|";
  }
  for (int p = 1; p <= passes; ++p) {
    head += fmt::format(" TigerVNC % ({}) | changes |", p);
    rule += "---:|---:|";
  }
  fmt::print("{}\n{}\n", head, rule);
  for (const char* state : kStates) {
    std::string line = fmt::format("| {} |", state);
    for (const auto& pass : all) line += fmt::format(" {:.3f} | {} |", pass.ours.at(state).percent, pass.ours.at(state).changes);
    for (const auto& pass : all) {
      const auto found = pass.tiger.find(state);
      line += found == pass.tiger.end() ? std::string(" | |")
                                        : fmt::format(" {:.3f} | {} |", found->second.percent, found->second.changes);
    }
    fmt::print("{}\n", line);
  }
  std::string pictures = "\nFirst picture (ours from the double click, TigerVNC from its start), ms:";
  for (const auto& pass : all) pictures += fmt::format(" ours {:.0f}, TigerVNC {:.0f};", pass.ours_picture_ms, pass.tiger_picture_ms);
  fmt::print("{}\n", pictures);
  return 0;
}

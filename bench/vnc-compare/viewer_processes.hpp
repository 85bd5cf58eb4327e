// The child processes, X screens and /proc readings the whole-viewer benchmarks share: a process
// started in its own group on chosen processors and stopped when dropped, its CPU time and
// memory, and an Xvfb whose screen changes are watched through XDamage.
#pragma once

#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/Xdamage.h>
#include <X11/extensions/Xfixes.h>
#include <arpa/inet.h>
#include <errno.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sched.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <ctime>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>
#include <string_view>
#include <vector>

#include <fmt/format.h>

#include "../support/processor_list.hpp"

namespace vnc_compare {

using Clock = std::chrono::steady_clock;

// The process groups started and not yet stopped: a failure stops them before it exits, since
// no destructor runs then.
inline std::vector<pid_t> g_children;

[[noreturn]] inline void fail(const std::string& what) {
  std::fprintf(stderr, "%s: %s\n", program_invocation_short_name, what.c_str());
  for (pid_t pid : g_children) {
    ::kill(-pid, SIGKILL);
    int status = 0;
    ::waitpid(pid, &status, 0);
  }
  std::exit(1);
}

inline std::optional<cpu_set_t> g_client_cpus;
inline std::optional<cpu_set_t> g_server_cpus;

inline cpu_set_t parse_cpus(const std::string& list) {
  const auto set = bench_support::parse_cpus(list);
  if (!set) fail("bad processor list " + list);
  return *set;
}

// Called in a forked child before exec.
inline void pin(const std::optional<cpu_set_t>& set) {
  if (set) ::sched_setaffinity(0, sizeof *set, &*set);
}

inline double seconds_since(Clock::time_point start, Clock::time_point t) {
  return std::chrono::duration<double>(t - start).count();
}

// A child process started with its own environment; stopped (and waited for) when dropped.
class Process {
 public:
  Process(const std::vector<std::string>& args, const std::vector<std::string>& env,
          const std::optional<cpu_set_t>& cpus, int keep_fd = -1, int stdout_fd = -1) {
    pid_ = ::fork();
    if (pid_ < 0) fail("fork");
    if (pid_ == 0) {
      pin(cpus);
      ::setpgid(0, 0);
      int null = ::open("/dev/null", O_RDWR);
      ::dup2(null, STDIN_FILENO);
      ::dup2(stdout_fd >= 0 ? stdout_fd : null, STDOUT_FILENO);
      ::dup2(null, STDERR_FILENO);
      for (int fd = 3; fd < 1024; ++fd)
        if (fd != keep_fd) ::close(fd);
      std::vector<char*> argv, envp;
      for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
      argv.push_back(nullptr);
      for (const auto& e : env) envp.push_back(const_cast<char*>(e.c_str()));
      envp.push_back(nullptr);
      ::execve(argv[0], argv.data(), envp.data());
      std::_Exit(127);
    }
    // Its own group from the start, whichever of the two runs first.
    ::setpgid(pid_, pid_);
    g_children.push_back(pid_);
  }
  ~Process() { stop(); }
  Process(const Process&) = delete;
  Process& operator=(const Process&) = delete;

  pid_t pid() const { return pid_; }
  bool running() {
    if (pid_ <= 0) return false;
    int status = 0;
    if (::waitpid(pid_, &status, WNOHANG) == pid_) {
      forget();
      return false;
    }
    return true;
  }
  // SIGTERM to its process group, SIGKILL after two seconds.
  void stop() {
    if (pid_ <= 0) return;
    ::kill(-pid_, SIGTERM);
    ::kill(pid_, SIGTERM);
    int status = 0;
    for (int i = 0; i < 200; ++i) {
      if (::waitpid(pid_, &status, WNOHANG) == pid_) {
        forget();
        return;
      }
      ::usleep(10000);
    }
    ::kill(-pid_, SIGKILL);
    ::kill(pid_, SIGKILL);
    ::waitpid(pid_, &status, 0);
    forget();
  }

 private:
  void forget() {
    g_children.erase(std::remove(g_children.begin(), g_children.end(), pid_), g_children.end());
    pid_ = -1;
  }

  pid_t pid_ = -1;
};

// The text of a /proc file, or nothing once its process has gone: a process that ends between
// the file's opening and its reading makes the read fail, which std::ifstream reports by
// throwing, and on a busy machine that ends a long run.
inline std::optional<std::string> read_proc(const std::string& path) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return std::nullopt;
  std::string text;
  char buffer[4096];
  for (;;) {
    const ssize_t n = ::read(fd, buffer, sizeof buffer);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      ::close(fd);
      return std::nullopt;
    }
    if (n == 0) break;
    text.append(buffer, static_cast<std::size_t>(n));
  }
  ::close(fd);
  return text;
}

// User + system time of a whole process (every thread, also those that ended), in seconds: its
// CPU clock to the nanosecond, where /proc counts in ticks of 10 ms, as coarse as the smallest
// rows' differences.
inline std::optional<double> process_cpu(pid_t pid) {
  clockid_t clock;
  timespec spent{};
  if (::clock_getcpuclockid(pid, &clock) == 0 && ::clock_gettime(clock, &spent) == 0)
    return static_cast<double>(spent.tv_sec) + static_cast<double>(spent.tv_nsec) * 1e-9;
  const auto read = read_proc(fmt::format("/proc/{}/stat", pid));
  if (!read) return std::nullopt;
  const std::string& text = *read;
  const auto close = text.rfind(')');
  if (close == std::string::npos) return std::nullopt;
  std::istringstream fields(text.substr(close + 2));
  std::string value;
  unsigned long long utime = 0, stime = 0;
  // Fields after the command: state is field 3; utime and stime are fields 14 and 15.
  for (int field = 3; field <= 15 && fields >> value; ++field) {
    if (field == 14) utime = std::strtoull(value.c_str(), nullptr, 10);
    if (field == 15) stime = std::strtoull(value.c_str(), nullptr, 10);
  }
  return static_cast<double>(utime + stime) / static_cast<double>(::sysconf(_SC_CLK_TCK));
}

// A line of /proc/PID/status in KiB (VmHWM, VmRSS).
inline long process_kib(pid_t pid, std::string_view key) {
  std::istringstream in(read_proc(fmt::format("/proc/{}/status", pid)).value_or(""));
  for (std::string line; std::getline(in, line);) {
    if (line.starts_with(key) && line.size() > key.size() && line[key.size()] == ':')
      return std::strtol(line.c_str() + key.size() + 1, nullptr, 10);
  }
  return 0;
}


// A viewer's environment with its own scratch home under `home` and the given display.
inline std::vector<std::string> environment_for(const std::string& display, const std::filesystem::path& home) {
  for (const char* dir : {"config", "state", "run", "tmp"}) std::filesystem::create_directories(home / dir);
  std::filesystem::permissions(home / "run", std::filesystem::perms::owner_all, std::filesystem::perm_options::replace);
  return {"PATH=/usr/bin:/bin",
          "LANG=C.UTF-8",
          "HOME=" + home.string(),
          "XDG_CONFIG_HOME=" + (home / "config").string(),
          "XDG_STATE_HOME=" + (home / "state").string(),
          "XDG_RUNTIME_DIR=" + (home / "run").string(),
          "TMPDIR=" + (home / "tmp").string(),
          "DISPLAY=" + display,
          "LIBGL_ALWAYS_SOFTWARE=1"};
}

// An X server on a display it picks itself (an Xvfb of the given size unless another command is
// given, which must take -displayfd), with the X connection that watches its screen change.
class WatchedScreen {
 public:
  WatchedScreen(unsigned width, unsigned height)
      : WatchedScreen({"/usr/bin/Xvfb", "-screen", "0", fmt::format("{}x{}x24", width, height), "-nolisten", "tcp", "-noreset"}) {}
  explicit WatchedScreen(std::vector<std::string> command) {
    int fds[2];
    if (::pipe(fds) != 0) fail("pipe");
    command.insert(command.begin() + 1, {"-displayfd", std::to_string(fds[1])});
    server_.emplace(command, std::vector<std::string>{"PATH=/usr/bin:/bin"}, g_server_cpus, fds[1]);
    ::close(fds[1]);
    std::string number;
    pollfd p{fds[0], POLLIN, 0};
    while (number.find('\n') == std::string::npos && ::poll(&p, 1, 10000) > 0) {
      char chunk[16];
      const ssize_t n = ::read(fds[0], chunk, sizeof chunk);
      if (n <= 0) break;
      number.append(chunk, static_cast<std::size_t>(n));
    }
    ::close(fds[0]);
    if (number.empty()) fail(command.front() + " did not start");
    // Built by inserting: g++ 12 at -O3 warns falsely on ":" + a temporary.
    name_ = number.substr(0, number.find('\n'));
    name_.insert(name_.begin(), ':');
    display_ = XOpenDisplay(name_.c_str());
    if (display_ == nullptr) fail("cannot open " + name_);
    int error_base = 0;
    if (!XDamageQueryExtension(display_, &event_base_, &error_base)) fail(command.front() + " has no DAMAGE extension");
    damage_ = XDamageCreate(display_, DefaultRootWindow(display_), XDamageReportNonEmpty);
    XSync(display_, False);
  }
  ~WatchedScreen() {
    XDamageDestroy(display_, damage_);
    XCloseDisplay(display_);
    server_.reset();
  }
  WatchedScreen(const WatchedScreen&) = delete;
  WatchedScreen& operator=(const WatchedScreen&) = delete;

  const std::string& name() const { return name_; }
  int fd() const { return ConnectionNumber(display_); }

  // How often the screen changed since the last call (damage reports, each a repaint or more).
  int changes() {
    int count = 0;
    while (XPending(display_) > 0) {
      XEvent event;
      XNextEvent(display_, &event);
      if (event.type == event_base_ + XDamageNotify) ++count;
    }
    if (count > 0) {
      XDamageSubtract(display_, damage_, None, None);
      XFlush(display_);
    }
    return count;
  }
  // True when the screen changed since the last call.
  bool changed() { return changes() > 0; }

  // The pixels repainted since the last call: the area of each report's damage, summed, so that
  // a place repainted twice counts twice.
  std::uint64_t damaged_pixels() {
    if (!fixes_) {
      int major = 5, minor = 0;
      XFixesQueryVersion(display_, &major, &minor);
      fixes_ = true;
    }
    std::uint64_t pixels = 0;
    while (XPending(display_) > 0) {
      XEvent event;
      XNextEvent(display_, &event);
      if (event.type != event_base_ + XDamageNotify) continue;
      XserverRegion parts = XFixesCreateRegion(display_, nullptr, 0);
      XDamageSubtract(display_, damage_, None, parts);
      int count = 0;
      XRectangle* rects = XFixesFetchRegion(display_, parts, &count);
      for (int i = 0; i < count; ++i) pixels += std::uint64_t{rects[i].width} * rects[i].height;
      if (rects != nullptr) XFree(rects);
      XFixesDestroyRegion(display_, parts);
    }
    return pixels;
  }

  // The pixel at (x, y) as 0xRRGGBB.
  unsigned long pixel(int x, int y) {
    XImage* image = XGetImage(display_, DefaultRootWindow(display_), x, y, 1, 1, AllPlanes, ZPixmap);
    if (image == nullptr) return 0;
    const unsigned long value = XGetPixel(image, 0, 0) & 0xffffff;
    XDestroyImage(image);
    return value;
  }

 private:
  std::optional<Process> server_;
  std::string name_;
  Display* display_ = nullptr;
  int event_base_ = 0;
  Damage damage_ = 0;
  bool fixes_ = false;
};

// The processes of the group `leader` leads: Remmina runs under dbus-run-session, whose own
// process does no drawing.
inline std::vector<pid_t> group_members(pid_t leader) {
  std::vector<pid_t> members;
  for (const auto& entry : std::filesystem::directory_iterator("/proc")) {
    const std::string name = entry.path().filename().string();
    if (name.empty() || name.find_first_not_of("0123456789") != std::string::npos) continue;
    const auto read = read_proc(entry.path() / "stat");
    if (!read) continue;
    const std::string& text = *read;
    const auto close = text.rfind(')');
    if (close == std::string::npos) continue;
    int group = 0;
    char state = 0;
    int parent = 0;
    if (std::sscanf(text.c_str() + close + 2, "%c %d %d", &state, &parent, &group) != 3 || group != leader) continue;
    members.push_back(std::atoi(name.c_str()));
  }
  return members;
}

// User + system time of every process in the group.
inline double group_cpu(pid_t leader) {
  double total = 0;
  for (pid_t pid : group_members(leader)) total += process_cpu(pid).value_or(0);
  return total;
}

inline constexpr const char* kRemmina = "/usr/bin/remmina";

// Remmina's VNC client in a D-Bus session of its own, from a connection file in `home` asking
// for the best quality (9) on loopback `port`; its CPU is its process group's (group_cpu).
inline std::vector<std::string> remmina_command(const std::filesystem::path& home, int port) {
  const std::filesystem::path profile = home / "vnc.remmina";
  std::ofstream out(profile);
  out << "[remmina]\nname=vnc\nprotocol=VNC\nserver=127.0.0.1:" << port
      << "\nquality=9\ncolordepth=32\nviewmode=1\ndisableencryption=1\n";
  return {"/usr/bin/dbus-run-session", "--", kRemmina, "-c", profile.string()};
}

// A free loopback port, as the kernel picks it.
inline int free_port() {
  const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t length = sizeof address;
  if (fd < 0 || ::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
      ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length) != 0)
    fail("no free port");
  const int port = ntohs(address.sin_port);
  ::close(fd);
  return port;
}

// An Xtigervnc on loopback `port` with no security, for WatchedScreen to start.
inline std::vector<std::string> vnc_server_command(unsigned width, unsigned height, int port) {
  return {"/usr/bin/Xtigervnc", "-geometry", fmt::format("{}x{}", width, height), "-depth", "24", "-rfbport",
          std::to_string(port), "-localhost=1", "-interface", "127.0.0.1", "-SecurityTypes", "None",
          "-AlwaysShared=1", "-nolisten", "tcp"};
}

// TigerVNC's viewer on that server, full colour, ending rather than asking on an error.
inline std::vector<std::string> tiger_viewer_command(int port) {
  return {"/usr/bin/xtigervncviewer", "-FullColor=1", "-Shared=1", "-ReconnectOnError=0", "-AlertOnFatalError=0",
          fmt::format("127.0.0.1::{}", port)};
}

// The options the live-server benchmarks share; the processor lists go to g_client_cpus and
// g_server_cpus.
struct ViewerRun {
  std::string program;
  int seconds = 0;
  int passes = 2;
};

inline ViewerRun parse_viewer_run(int argc, char** argv, int default_seconds) {
  const std::string usage = fmt::format(
      "usage: {} --program PATH [--seconds N] [--passes N] [--client-cpus LIST] [--server-cpus LIST]",
      program_invocation_short_name);
  ViewerRun run{{}, default_seconds, 2};
  for (int i = 1; i < argc; ++i) {
    const std::string_view a = argv[i];
    auto value = [&]() -> std::string {
      if (i + 1 >= argc) fail(fmt::format("{} needs a value", a));
      return argv[++i];
    };
    if (a == "--program") {
      run.program = value();
    } else if (a == "--seconds") {
      run.seconds = std::max(5, std::atoi(value().c_str()));
    } else if (a == "--passes") {
      run.passes = std::max(1, std::atoi(value().c_str()));
    } else if (a == "--client-cpus") {
      g_client_cpus = parse_cpus(value());
    } else if (a == "--server-cpus") {
      g_server_cpus = parse_cpus(value());
    } else {
      fail(usage);
    }
  }
  if (run.program.empty()) fail("--program names the program to measure");
  return run;
}

}  // namespace vnc_compare

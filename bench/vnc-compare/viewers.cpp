// Replays each recorded server stream to whole viewers that draw on a screen: the program itself
// drawing on the CPU (VELMARQUIN_RENDERER=software) and through OpenGL (=gl), TigerVNC's
// xtigervncviewer, and Remmina's VNC client where it is installed (in a D-Bus session of its own,
// from a connection file with quality 9), each under an Xvfb of its own of the recording's size,
// and prints one table: each viewer's CPU time (user + system of its process, of Remmina's whole
// process group, from /proc) from its connection to the end of the replay, the time from its
// connection to its last picture on the screen, and its peak resident memory; each ratio is a
// peer's CPU time over one of ours, least of the interleaved runs. Under the table: what each
// viewer spent before the connection.
//
//   bench_vnc_viewers --program PATH [--before PATH] [--runs N] [--viewers ours,ours-gl,tigervnc,remmina]
//                     [--client-cpus LIST] [--server-cpus LIST] [--replay PATH] [--quiet-ms MS]
//                     RECORDING...
//
// PATH is the program (the velmarquin executable); --before adds an earlier build of it to the
// interleaved runs, as "before", with its own ratio.
// End of a replay: the replay server keeps the connection open after the stream (so that no
// viewer shows a closed connection) and reports when the whole stream is in its socket; from
// then on the kernel's queues of both ends of the connection (/proc/net/tcp) show when the
// viewer has read the last byte. The last picture is the last change the X server reports
// (XDamage on the root window) before the screen stays unchanged for --quiet-ms (default 700)
// after that read; the CPU time is taken at that last change, or at the last read when the
// viewer drew nothing after it.
// LIST is a processor list as taskset takes it (0-3,6); the viewers run on --client-cpus, the
// replay server and the X servers on --server-cpus.
#include <X11/Xlib.h>
#include <X11/extensions/Xdamage.h>
#include <fcntl.h>
#include <poll.h>
#include <sched.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <optional>
#include <sstream>
#include <string>
#include <string_view>
#include <vector>

#include <fmt/format.h>

#include "recording_name.hpp"
#include "viewer_processes.hpp"

namespace {

namespace fs = std::filesystem;
using namespace vnc_compare;

// True when neither end of the loopback connection between the two ports holds unread bytes:
// the replay's send queue and the viewer's receive queue are empty.
bool connection_drained(int server_port, int client_port) {
  std::ifstream in("/proc/net/tcp");
  std::string line;
  std::getline(in, line);
  bool drained = true;
  while (std::getline(in, line)) {
    unsigned local_address = 0, local_port = 0, remote_address = 0, remote_port = 0, state = 0;
    unsigned long tx = 0, rx = 0;
    if (std::sscanf(line.c_str(), " %*d: %x:%x %x:%x %x %lx:%lx", &local_address, &local_port, &remote_address,
                    &remote_port, &state, &tx, &rx) != 7)
      continue;
    if (static_cast<int>(local_port) == server_port && static_cast<int>(remote_port) == client_port && tx != 0)
      drained = false;
    if (static_cast<int>(local_port) == client_port && static_cast<int>(remote_port) == server_port && rx != 0)
      drained = false;
  }
  return drained;
}

// The replay server of one recording with its event lines.
class Replay {
 public:
  Replay(const std::string& tool, const std::string& recording) {
    int out[2];
    if (::pipe(out) != 0) fail("pipe");
    process_.emplace(std::vector<std::string>{tool, recording, "--port", "0", "--hold", "--events"},
                     std::vector<std::string>{}, g_server_cpus, -1, out[1]);
    ::close(out[1]);
    fd_ = out[0];
    port_ = std::atoi(line(Clock::now() + std::chrono::seconds(60)).value_or("0").c_str());
    const std::string size = line(Clock::now() + std::chrono::seconds(10)).value_or("");
    if (port_ <= 0 || std::sscanf(size.c_str(), "size %u %u", &width_, &height_) != 2)
      fail("the replay server did not start for " + recording);
  }
  ~Replay() {
    process_.reset();
    ::close(fd_);
  }
  Replay(const Replay&) = delete;
  Replay& operator=(const Replay&) = delete;

  int port() const { return port_; }
  unsigned width() const { return width_; }
  unsigned height() const { return height_; }
  int fd() const { return fd_; }

  // The next whole line, without waiting when `until` has passed.
  std::optional<std::string> line(Clock::time_point until) {
    for (;;) {
      if (auto nl = buffer_.find('\n'); nl != std::string::npos) {
        std::string l = buffer_.substr(0, nl);
        buffer_.erase(0, nl + 1);
        return l;
      }
      const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(until - Clock::now()).count();
      pollfd p{fd_, POLLIN, 0};
      if (::poll(&p, 1, static_cast<int>(std::max<long long>(0, left))) <= 0) return std::nullopt;
      char chunk[256];
      const ssize_t n = ::read(fd_, chunk, sizeof chunk);
      if (n <= 0) return std::nullopt;
      buffer_.append(chunk, static_cast<std::size_t>(n));
    }
  }

 private:
  std::optional<Process> process_;
  int fd_ = -1;
  int port_ = 0;
  unsigned width_ = 0, height_ = 0;
  std::string buffer_;
};


struct Viewer {
  std::string name;
  std::string label;
  bool ours() const { return name == "ours" || name == "ours-gl" || name == "before"; }
};

struct Encoding {
  std::string_view suffix;
  std::string_view label;
  std::vector<std::string> tigervnc;  // options that force TigerVNC's viewer onto it
};

const std::vector<Encoding>& encodings() {
  static const std::vector<Encoding> all = {
      {"-tight-jpeg", "Tight+JPEG", {"-PreferredEncoding=Tight", "-NoJPEG=0", "-QualityLevel=6"}},
      {"-hextile", "Hextile", {"-PreferredEncoding=Hextile"}},
      {"-tight", "Tight", {"-PreferredEncoding=Tight", "-NoJPEG=1"}},
      {"-zrle", "ZRLE", {"-PreferredEncoding=ZRLE"}},
      {"-raw", "Raw", {"-PreferredEncoding=Raw"}},
  };
  return all;
}

struct Run {
  double cpu = 0;           // seconds, connection to the end of the replay
  double last_picture = 0;  // seconds from the connection
  double startup_cpu = 0;   // seconds before the connection
  long startup_kib = 0;     // resident at the connection
  long peak_kib = 0;
};

struct Settings {
  std::string program;
  std::string before;
  std::string viewer;
  int quiet_ms = 700;
  fs::path scratch;
};

// One viewer on its own screen through one replay of the stream.
Run run_once(const Settings& s, Replay& replay, const Viewer& viewer, const Encoding& encoding) {
  WatchedScreen screen(replay.width(), replay.height());
  const fs::path home = s.scratch / "home";
  fs::remove_all(home);
  auto env = environment_for(screen.name(), home);
  std::vector<std::string> args;
  const std::string address = fmt::format("127.0.0.1:{}", replay.port());
  if (viewer.ours()) {
    env.push_back("RFB_PHASE1_AUTOCONNECT=" + address);
    if (viewer.name != "before") env.push_back(viewer.name == "ours-gl" ? "VELMARQUIN_RENDERER=gl" : "VELMARQUIN_RENDERER=software");
    args = {viewer.name == "before" ? s.before : s.program};
  } else if (viewer.name == "remmina") {
    args = remmina_command(home, replay.port());
  } else {
    args = {s.viewer, "-FullColor=1", "-AutoSelect=0", "-Shared=1", "-ReconnectOnError=0", "-AlertOnFatalError=0"};
    args.insert(args.end(), encoding.tigervnc.begin(), encoding.tigervnc.end());
    args.push_back(fmt::format("127.0.0.1::{}", replay.port()));
  }
  Process client(args, env, g_client_cpus);
  // Remmina's drawing is in a child of its D-Bus session's process.
  const bool group = viewer.name == "remmina";
  auto cpu_now = [&]() -> std::optional<double> {
    if (group) return group_cpu(client.pid());
    return process_cpu(client.pid());
  };
  auto kib_now = [&](std::string_view key) {
    if (!group) return process_kib(client.pid(), key);
    long most = 0;
    for (pid_t pid : group_members(client.pid())) most = std::max(most, process_kib(pid, key));
    return most;
  };
  Run run;
  const auto started = Clock::now();
  auto deadline = started + std::chrono::seconds(120);
  auto next_event = [&](std::string_view want) {
    for (;;) {
      auto l = replay.line(deadline);
      if (!l) fail(fmt::format("{}: no '{}' from the replay server", viewer.label, want));
      if (l->starts_with(want)) return *l;
    }
  };
  const std::string connected = next_event("connected");
  const auto connected_at = Clock::now();
  const int client_port = std::atoi(connected.c_str() + std::strlen("connected "));
  run.startup_cpu = cpu_now().value_or(0);
  run.startup_kib = kib_now("VmRSS");
  next_event("streaming");

  // From here on the screen's changes count; the CPU time is read at each one.
  bool sent = false;
  std::optional<Clock::time_point> drained_at;
  Clock::time_point last_change = connected_at;
  double cpu_at_last_change = run.startup_cpu;
  double cpu_at_drain = 0;
  for (;;) {
    pollfd p[2] = {{replay.fd(), POLLIN, 0}, {screen.fd(), POLLIN, 0}};
    ::poll(p, 2, 5);
    const auto now = Clock::now();
    if (now > deadline) {
      fail(fmt::format("{}: the replay did not end within two minutes (stream sent: {}, read: {}, last change {:.1f} s ago)",
                       viewer.label, sent, drained_at.has_value(), seconds_since(last_change, now)));
    }
    if (!client.running()) fail(fmt::format("{} ended during the replay", viewer.label));
    if (screen.changed()) {
      last_change = now;
      cpu_at_last_change = cpu_now().value_or(cpu_at_last_change);
    }
    // The line may already wait in what was read with an earlier one.
    while (!sent) {
      auto l = replay.line(now);
      if (!l) break;
      sent = *l == "sent";
    }
    if (sent && !drained_at && connection_drained(replay.port(), client_port)) {
      drained_at = now;
      cpu_at_drain = cpu_now().value_or(0);
    }
    if (drained_at && now - std::max(last_change, *drained_at) >= std::chrono::milliseconds(s.quiet_ms)) break;
  }
  // The last picture needs the last bytes: a viewer that drew nothing after reading them drew it
  // within a look at the queues, or not at all, and the read is when it could have.
  const bool drew_after_drain = last_change >= *drained_at;
  run.cpu = (drew_after_drain ? cpu_at_last_change : cpu_at_drain) - run.startup_cpu;
  run.last_picture = seconds_since(connected_at, std::max(last_change, *drained_at));
  run.peak_kib = kib_now("VmHWM");
  return run;
}

template <class F>
double least(const std::vector<Run>& runs, F&& f) {
  double best = f(runs.front());
  for (const auto& r : runs) best = std::min(best, f(r));
  return best;
}

}  // namespace

int main(int argc, char** argv) {
  int runs = 5;
  Settings settings;
  settings.viewer = "/usr/bin/xtigervncviewer";
  std::string replay_tool = VNC_VIEWERS_REPLAY;
  std::vector<Viewer> viewers = {
      {"ours", "ours (software)"}, {"ours-gl", "ours (GL)"}, {"tigervnc", "TigerVNC"}, {"remmina", "Remmina"}};
  if (!fs::exists(kRemmina)) viewers.pop_back();
  std::vector<fs::path> recordings;
  for (int i = 1; i < argc; ++i) {
    std::string_view a = argv[i];
    auto value = [&]() -> std::string {
      if (i + 1 >= argc) fail(fmt::format("{} needs a value", a));
      return argv[++i];
    };
    if (a == "--runs") {
      runs = std::max(1, std::atoi(value().c_str()));
    } else if (a == "--program") {
      settings.program = value();
    } else if (a == "--before") {
      settings.before = value();
    } else if (a == "--replay") {
      replay_tool = value();
    } else if (a == "--quiet-ms") {
      settings.quiet_ms = std::max(100, std::atoi(value().c_str()));
    } else if (a == "--client-cpus") {
      g_client_cpus = parse_cpus(value());
    } else if (a == "--server-cpus") {
      g_server_cpus = parse_cpus(value());
    } else if (a == "--viewers") {
      std::stringstream list(value());
      std::vector<Viewer> chosen;
      for (std::string want; std::getline(list, want, ',');) {
        for (const auto& v : viewers)
          if (v.name == want) chosen.push_back(v);
      }
      viewers = chosen;
    } else if (a.starts_with("--")) {
      fail("usage: bench_vnc_viewers --program PATH [--runs N] [--viewers ours,ours-gl,tigervnc,remmina] [--client-cpus LIST] "
           "[--server-cpus LIST] [--replay PATH] [--quiet-ms MS] RECORDING...");
    } else {
      recordings.emplace_back(a);
    }
  }
  if (!settings.before.empty()) viewers.insert(viewers.begin(), Viewer{"before", "before"});
  if (recordings.empty() || viewers.empty()) fail("no recordings or no viewers");
  if (settings.program.empty() &&
      std::any_of(viewers.begin(), viewers.end(), [](const Viewer& v) { return v.ours() && v.name != "before"; }))
    fail("--program names the program to measure");
  settings.scratch = fs::temp_directory_path() / fmt::format("vnc-viewers-{}", ::getpid());
  fs::create_directories(settings.scratch);
  ::signal(SIGPIPE, SIG_IGN);

  struct Row {
    std::string workload, encoding;
    std::map<std::string, std::vector<Run>> runs;
  };
  std::vector<Row> rows;
  for (const auto& recording : recordings) {
    const std::string name = vnc_compare::stem(recording);
    const Encoding* enc = vnc_compare::encoding_of(name, encodings());
    if (!enc) fail("cannot tell the encoding of " + recording.string());
    Row row{name.substr(0, name.size() - enc->suffix.size()), std::string(enc->label), {}};
    Replay replay(replay_tool, recording.string());
    // Interleaved, so that a slow moment of the machine falls on every viewer.
    for (int r = 0; r < runs; ++r) {
      for (const auto& v : viewers) row.runs[v.name].push_back(run_once(settings, replay, v, *enc));
    }
    rows.push_back(std::move(row));
    std::fprintf(stderr, "  %s done\n", name.c_str());
  }
  fs::remove_all(settings.scratch);

  fmt::print("CPU time is user + system of the viewer's process from its connection to the end of the replay, "
             "least of {} interleaved runs; last picture is the time from the connection to the viewer's last "
             "change of the screen; a ratio is a peer's CPU over ours (above 1: ours uses less).\n\n",
             runs);
  // Each peer's CPU time over each of our builds'.
  std::vector<std::size_t> peers;
  for (std::size_t i = 0; i < viewers.size(); ++i)
    if (!viewers[i].ours()) peers.push_back(i);
  std::string head = "| workload | encoding |", rule = "|---|---|";
  for (const auto& v : viewers) {
    head += fmt::format(" {} CPU ms |", v.label);
    rule += "---:|";
  }
  for (std::size_t peer : peers) {
    for (const auto& v : viewers) {
      if (!v.ours()) continue;
      head += fmt::format(" {} / {} |", viewers[peer].label, v.label);
      rule += "---:|";
    }
  }
  for (const auto& v : viewers) {
    head += fmt::format(" {} last picture ms |", v.label);
    rule += "---:|";
  }
  for (const auto& v : viewers) {
    head += fmt::format(" {} peak RSS MiB |", v.label);
    rule += "---:|";
  }
  fmt::print("{}\n{}\n", head, rule);
  for (const auto& row : rows) {
    std::string line = fmt::format("| {} | {} |", row.workload, row.encoding);
    std::vector<double> cpu;
    for (const auto& v : viewers) {
      cpu.push_back(least(row.runs.at(v.name), [](const Run& r) { return r.cpu; }));
      line += fmt::format(" {:.0f} |", cpu.back() * 1e3);
    }
    for (std::size_t peer : peers) {
      for (std::size_t i = 0; i < viewers.size(); ++i) {
        if (!viewers[i].ours()) continue;
        line += fmt::format(" {:.2f} |", cpu[i] > 0 ? cpu[peer] / cpu[i] : 0.0);
      }
    }
    for (const auto& v : viewers)
      line += fmt::format(" {:.0f} |", least(row.runs.at(v.name), [](const Run& r) { return r.last_picture; }) * 1e3);
    for (const auto& v : viewers) {
      long peak = 0;
      for (const auto& r : row.runs.at(v.name)) peak = std::max(peak, r.peak_kib);
      line += fmt::format(" {:.1f} |", static_cast<double>(peak) / 1024);
    }
    fmt::print("{}\n", line);
  }
  fmt::print("\nBefore the connection (start-up, least over every run):");
  for (const auto& v : viewers) {
    std::vector<Run> all;
    for (const auto& row : rows) all.insert(all.end(), row.runs.at(v.name).begin(), row.runs.at(v.name).end());
    fmt::print(" {} {:.0f} ms CPU and {:.1f} MiB resident;", v.label,
               least(all, [](const Run& r) { return r.startup_cpu; }) * 1e3,
               least(all, [](const Run& r) { return static_cast<double>(r.startup_kib); }) / 1024);
  }
  fmt::print("\n");
  return 0;
}

// A benchmark client run to its end as a child process: its standard output, and its own CPU
// time (user + system of every thread) and peak resident memory as wait4 reports them.
#pragma once

#include <errno.h>
#include <sched.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace bench_support {

struct MeasuredChild {
  int status = 0;
  double cpu_seconds = 0;
  double wall_seconds = 0;
  long peak_rss_kib = 0;
  std::string output;
};

// `cpus`, when given, is the child's processor set from before its exec.
inline MeasuredChild run_measured(const std::vector<std::string>& args, const std::optional<cpu_set_t>& cpus = {}) {
  int out[2];
  if (::pipe(out) != 0) {
    std::perror("pipe");
    std::exit(1);
  }
  const auto start = std::chrono::steady_clock::now();
  const pid_t pid = ::fork();
  if (pid < 0) {
    std::perror("fork");
    std::exit(1);
  }
  if (pid == 0) {
    if (cpus) ::sched_setaffinity(0, sizeof *cpus, &*cpus);
    ::dup2(out[1], STDOUT_FILENO);
    ::close(out[0]);
    ::close(out[1]);
    std::vector<char*> argv;
    for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    ::execv(argv[0], argv.data());
    std::_Exit(127);
  }
  ::close(out[1]);
  MeasuredChild c;
  char buffer[4096];
  for (;;) {
    const ssize_t n = ::read(out[0], buffer, sizeof buffer);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    c.output.append(buffer, static_cast<std::size_t>(n));
  }
  ::close(out[0]);
  rusage usage{};
  while (::wait4(pid, &c.status, 0, &usage) < 0) {
    if (errno != EINTR) {
      std::perror("wait4");
      std::exit(1);
    }
  }
  c.wall_seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  auto seconds = [](const timeval& t) { return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_usec) / 1e6; };
  c.cpu_seconds = seconds(usage.ru_utime) + seconds(usage.ru_stime);
  c.peak_rss_kib = usage.ru_maxrss;
  return c;
}

// The number after "KEY=" in a client's output, 0 when it is not there.
inline std::uint64_t output_field(const std::string& output, std::string_view key) {
  const auto at = output.find(std::string(key) + "=");
  if (at == std::string::npos) return 0;
  return std::strtoull(output.c_str() + at + key.size() + 1, nullptr, 10);
}

}  // namespace bench_support

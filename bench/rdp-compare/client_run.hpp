// What both RDP comparison clients share: their options, the moving area's coverage, the state
// of the process before it connects, and the report line the comparison reads.
//
//   CLIENT PORT FINGERPRINT SECONDS [--bitmaps] [--moving X,Y,W,H]
//
// FINGERPRINT is the server certificate's SHA-256 in hex; the client stays connected for
// SECONDS from the moment it is connected; --bitmaps connects without the Graphics Pipeline.
#pragma once

#include <fmt/format.h>
#include <sys/resource.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <set>
#include <string>
#include <vector>

namespace rdp_compare {

inline constexpr std::uint32_t kWidth = 1920;
inline constexpr std::uint32_t kHeight = 1080;

[[noreturn]] inline void fail(const char* tool, const std::string& why) {
  std::fprintf(stderr, "%s: %s\n", tool, why.c_str());
  std::exit(1);
}

struct Area {
  std::uint32_t x = 0, y = 0, width = 0, height = 0;
};

struct Options {
  std::uint16_t port = 0;
  std::array<std::uint8_t, 32> fingerprint{};
  double seconds = 0;
  bool bitmaps = false;
  Area moving;
};

inline Options parse(int argc, char** argv, const char* tool) {
  if (argc < 4) fail(tool, "usage: PORT FINGERPRINT SECONDS [--bitmaps] [--moving X,Y,W,H]");
  Options o;
  o.port = static_cast<std::uint16_t>(std::atoi(argv[1]));
  const std::string hex = argv[2];
  for (std::size_t i = 0; i < o.fingerprint.size() && 2 * i + 1 < hex.size(); ++i)
    o.fingerprint[i] = static_cast<std::uint8_t>(std::stoul(hex.substr(2 * i, 2), nullptr, 16));
  o.seconds = std::atof(argv[3]);
  for (int i = 4; i < argc; ++i) {
    const std::string a = argv[i];
    if (a == "--bitmaps") {
      o.bitmaps = true;
    } else if (a == "--moving" && i + 1 < argc) {
      Area& m = o.moving;
      if (std::sscanf(argv[++i], "%u,%u,%u,%u", &m.x, &m.y, &m.width, &m.height) != 4) fail(tool, "bad --moving");
    } else {
      fail(tool, "unknown option " + a);
    }
  }
  return o;
}

// Which 16 x 16 cells of the screen the frames after the first changed.
class Coverage {
 public:
  static constexpr std::uint32_t kCell = 16;
  static constexpr std::uint32_t kColumns = (kWidth + kCell - 1) / kCell;
  static constexpr std::uint32_t kRows = (kHeight + kCell - 1) / kCell;

  // A frame ended: the first one's pieces do not count.
  void frame_ended() { armed_ = true; }
  void add(std::int64_t x, std::int64_t y, std::int64_t width, std::int64_t height) {
    if (!armed_ || width <= 0 || height <= 0) return;
    const auto first_column = static_cast<std::uint32_t>(std::clamp<std::int64_t>(x, 0, kWidth) / kCell);
    const auto last_column = static_cast<std::uint32_t>((std::clamp<std::int64_t>(x + width, 0, kWidth) + kCell - 1) / kCell);
    const auto first_row = static_cast<std::uint32_t>(std::clamp<std::int64_t>(y, 0, kHeight) / kCell);
    const auto last_row = static_cast<std::uint32_t>((std::clamp<std::int64_t>(y + height, 0, kHeight) + kCell - 1) / kCell);
    for (std::uint32_t r = first_row; r < last_row; ++r)
      for (std::uint32_t c = first_column; c < last_column; ++c) cells_[r * kColumns + c] = true;
  }
  // Percent of the cells wholly inside `area` that changed; 100 for no area.
  unsigned percent(const Area& area) const {
    const std::uint32_t c0 = (area.x + kCell - 1) / kCell, c1 = (area.x + area.width) / kCell;
    const std::uint32_t r0 = (area.y + kCell - 1) / kCell, r1 = (area.y + area.height) / kCell;
    std::uint64_t inside = 0, changed = 0;
    for (std::uint32_t r = r0; r < std::min(r1, kRows); ++r)
      for (std::uint32_t c = c0; c < std::min(c1, kColumns); ++c) {
        ++inside;
        changed += cells_[r * kColumns + c];
      }
    return inside == 0 ? 100u : static_cast<unsigned>(changed * 100 / inside);
  }

 private:
  bool armed_ = false;
  std::vector<bool> cells_ = std::vector<bool>(std::size_t{kColumns} * kRows);
};

// The process before it connects: resident memory and CPU time spent starting.
struct Before {
  std::uint64_t rss_kib = 0;
  double cpu_ms = 0;

  static Before now() {
    Before b;
    std::ifstream status("/proc/self/status");
    for (std::string line; std::getline(status, line);)
      if (line.starts_with("VmRSS:")) b.rss_kib = std::stoull(line.substr(6));
    rusage usage{};
    ::getrusage(RUSAGE_SELF, &usage);
    b.cpu_ms = static_cast<double>(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) * 1e3 +
               static_cast<double>(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e3;
    return b;
  }
};

inline void report(const Before& before, std::uint64_t frames, unsigned moving, const std::set<std::string>& codecs,
                   std::uint64_t tile_bytes) {
  std::string names;
  for (const auto& c : codecs) names += (names.empty() ? "" : "+") + c;
  std::printf("frames=%llu moving=%u rss_before_kib=%llu cpu_before_ms=%.0f tile_kib=%llu codecs=%s\n",
              static_cast<unsigned long long>(frames), moving, static_cast<unsigned long long>(before.rss_kib),
              before.cpu_ms, static_cast<unsigned long long>(tile_bytes / 1024), names.empty() ? "none" : names.c_str());
  std::fflush(stdout);
}

}  // namespace rdp_compare

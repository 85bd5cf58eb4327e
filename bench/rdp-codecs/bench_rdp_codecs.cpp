// Our RDP decoders beside FreeRDP's on the same bytes in one process: each payload is made by
// FreeRDP's encoders (ZGFX and the progressive upgrade passes: by the test tree's writers; the
// shadow sessions: as the pipeline recorded them) from the checked-in 1920 x 1080 pictures, both
// sides decode it into 32-bit pixels, and the pictures must agree before a row is timed.
// The process runs on one processor and FreeRDP's contexts without threads; with --threaded, on
// four processors, ours on the session's default decode threads and FreeRDP's contexts on its
// thread pool. In each of --runs runs the two sides take turns decoding the payload in slices of
// at least a fiftieth of a second until each has had a fifth of a second and three slices; a
// side's figure is the lower quartile of its slices' time per decode.
//
//   bench_rdp_codecs [--check] [--threaded] [--runs N] [--rows TEXT] [--primitives FORM]
//
// --check only compares the pictures, in both columns. --rows keeps the rows whose names
// contain TEXT. --primitives runs our pixel loops in FORM (scalar, sse2, avx2) instead of the
// widest the processor runs.
#include "codec_row.hpp"
#include "rdp_engine/primitives/primitives.hpp"

#include <fmt/format.h>
#include <sched.h>
#include <time.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>
#include <string_view>

namespace codec_bench {
namespace {

std::vector<Row> rows(const Column& column, const std::string& only) {
  std::vector<Row> all = codec_rows(column);
  for (Row& r : avc_rows(column)) all.push_back(std::move(r));
  std::erase_if(all, [&](const Row& r) { return r.name.find(only) == std::string::npos; });
  return all;
}

double psnr(std::span<const std::uint8_t> x, const Bytes& source) {
  double sum = 0;
  for (std::size_t i = 0; i < x.size() && i < source.size(); ++i) {
    if (i % 4 == 3) continue;
    const double d = static_cast<double>(x[i]) - static_cast<double>(source[i]);
    sum += d * d;
  }
  return sum == 0 ? 99.0 : 10 * std::log10(255.0 * 255.0 / (sum / (x.size() * 3.0 / 4)));
}

// Where two pictures part by more than the row allows; empty when they agree.
std::string compare(const Row& row, std::span<const std::uint8_t> a, std::span<const std::uint8_t> b) {
  if (a.size() != b.size()) return "pictures of different sizes";
  std::size_t first = a.size(), count = 0;
  int worst = 0, worst_alpha = 0;
  for (std::size_t i = 0; i < a.size(); ++i) {
    if (a[i] == b[i] || (i % 4 == 3 && !row.alpha)) continue;
    first = std::min(first, i);
    ++count;
    const int d = std::abs(int{a[i]} - int{b[i]});
    if (i % 4 == 3) worst_alpha = std::max(worst_alpha, d); else worst = std::max(worst, d);
  }
  if (worst <= row.bound && worst_alpha == 0) return {};
  return fmt::format("pictures differ in {} bytes from byte {} (ours {}, FreeRDP {}), by up to {}, alpha by up to {}",
                     count, first, a[first], b[first], worst, worst_alpha);
}

// Both sides decode once and must agree within the row's bound; the reason when they do not.
std::string disagreement(const Row& row, const Side& ours, const Side& freerdp) {
  if (!ours.decode()) return "ours did not decode";
  if (!freerdp.decode()) return "FreeRDP did not decode";
  const auto a = ours.picture();
  // A payload that failed to be made decodes to nothing on both sides.
  if (std::all_of(a.begin(), a.end(), [](std::uint8_t v) { return v == 0; })) return "ours drew nothing";
  const auto b = freerdp.picture();
  if (row.source) {
    const double ours_db = psnr(a, row.source()), theirs_db = psnr(b, row.source());
    if (ours_db + 0.1 >= theirs_db) return {};
    return fmt::format("ours {:.2f} dB from the source, FreeRDP {:.2f} dB", ours_db, theirs_db);
  }
  return compare(row, a, b);
}

double process_cpu_seconds() {
  timespec t{};
  ::clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
  return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_nsec) / 1e9;
}

double seconds_since(std::chrono::steady_clock::time_point start) {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

// What one side did in its slices of a row: the wall time per decode of each slice, and totals.
struct Timing {
  std::vector<double> slices;
  double wall_total = 0, cpu_total = 0, library_total = 0;
  long decodes = 0;
};

// A side decodes for a slice of at least kSliceSeconds, then the other side takes one; a run
// ends when each side has had kRunSeconds and kRunSlices slices. Short slices put both sides
// under the same load, which on a shared machine moves within a second, and give the shortest
// rows many decodes a slice (a slice's cold start and the clock then cost little) and the
// longest still three slices a run.
constexpr double kSliceSeconds = 0.02;
constexpr double kRunSeconds = 0.2;
constexpr std::size_t kRunSlices = 3;

// One slice; false when a decode failed.
bool slice(const Side& side, Timing& t) {
  const std::uint64_t library_before = library_nanoseconds();
  const double cpu_before = process_cpu_seconds();
  const auto start = std::chrono::steady_clock::now();
  int decodes = 0;
  double wall = 0;
  do {
    if (!side.decode()) return false;
    ++decodes;
    wall = seconds_since(start);
  } while (wall < kSliceSeconds);
  t.cpu_total += process_cpu_seconds() - cpu_before;
  t.library_total += static_cast<double>(library_nanoseconds() - library_before) / 1e9;
  t.wall_total += wall;
  t.decodes += decodes;
  t.slices.push_back(wall / decodes);
  return true;
}

// The q-quantile of `values` (0.5: the median), interpolated between neighbours.
double quantile(std::vector<double> values, double q) {
  std::sort(values.begin(), values.end());
  const double at = q * static_cast<double>(values.size() - 1);
  const auto below = static_cast<std::size_t>(at);
  const std::size_t above = std::min(below + 1, values.size() - 1);
  return values[below] + (at - static_cast<double>(below)) * (values[above] - values[below]);
}

// `runs` runs of alternating slices; the order turns each pair, so neither side always starts
// on caches the other one left. False when a decode failed.
bool measure(const Side& ours, const Side& freerdp, int runs, Timing& o, Timing& f) {
  bool ours_first = true;
  for (int r = 0; r < runs; ++r) {
    const Timing ours_before = o, freerdp_before = f;
    const auto short_of = [](const Timing& now, const Timing& before) {
      return now.wall_total - before.wall_total < kRunSeconds || now.slices.size() < before.slices.size() + kRunSlices;
    };
    while (short_of(o, ours_before) || short_of(f, freerdp_before)) {
      if (!slice(ours_first ? ours : freerdp, ours_first ? o : f)) return false;
      if (!slice(ours_first ? freerdp : ours, ours_first ? f : o)) return false;
      ours_first = !ours_first;
    }
  }
  return true;
}

// A side's figure: the lower quartile of its slices. The machine's other work only adds time,
// most to slices of the memory-bound rows; the minimum is one lucky slice, the median moves
// with the load.
double figure(const Timing& t) { return quantile(t.slices, 0.25); }

void print_header(const Column& column, int runs) {
  cpu_set_t allowed;
  std::vector<int> processors;
  if (::sched_getaffinity(0, sizeof allowed, &allowed) == 0) {
    for (int c = 0; c < CPU_SETSIZE; ++c)
      if (CPU_ISSET(c, &allowed)) processors.push_back(c);
  }
  double load[3] = {};
  std::ifstream("/proc/loadavg") >> load[0] >> load[1] >> load[2];
  fmt::print("{}, processors {}, {} runs of alternating slices; load {:.2f} {:.2f} {:.2f}\n",
             column.threaded ? "threaded" : "single thread", fmt::join(processors, ","), runs, load[0], load[1],
             load[2]);
  fmt::print("{:<40} {:>8} {:>11} {:>11} {:>6} {:>8} {:>8} {:>9} {:>7} {:>9}\n", "row", "Mpx|MB", "ours /s",
             "FreeRDP /s", "ratio", "CPU ms o", "CPU ms f", "spread %", "slices", "lib % o/f");
}

void print_row(const Row& row, const Timing& o, const Timing& f) {
  const double size = static_cast<double>(row.units) / 1e6;
  const std::string library =
      row.library_share ? fmt::format("{:.0f}/{:.0f}", 100 * o.library_total / o.wall_total,
                                      100 * f.library_total / f.wall_total)
                        : "-";
  const auto spread = [](const Timing& t) { return 100 * (quantile(t.slices, 0.75) / figure(t) - 1); };
  fmt::print("{:<40} {:6.2f}{:<2} {:11.1f} {:11.1f} {:6.2f} {:8.2f} {:8.2f} {:>9} {:>7} {:>9}\n", row.name, size,
             row.bytes ? "MB" : "Mp", size / figure(o), size / figure(f), figure(f) / figure(o),
             1e3 * o.cpu_total / static_cast<double>(o.decodes), 1e3 * f.cpu_total / static_cast<double>(f.decodes),
             fmt::format("{:.0f}/{:.0f}", spread(o), spread(f)), fmt::format("{}/{}", o.slices.size(), f.slices.size()),
             library);
  std::fflush(stdout);
}

// The first `count` processors this process may use: one for the single-thread figures, four
// for the threaded ones.
void pin_to_processors(int count) {
  cpu_set_t allowed;
  if (::sched_getaffinity(0, sizeof allowed, &allowed) != 0) return;
  cpu_set_t chosen;
  CPU_ZERO(&chosen);
  for (int cpu = 0, taken = 0; cpu < CPU_SETSIZE && taken < count; ++cpu) {
    if (CPU_ISSET(cpu, &allowed)) {
      CPU_SET(cpu, &chosen);
      ++taken;
    }
  }
  (void)::sched_setaffinity(0, sizeof chosen, &chosen);
}

// Makes the codecs use the named form; false where the processor has none of that name.
bool use_primitives(std::string_view wanted) {
  for (const auto isa : rdp_engine::primitives::supported()) {
    if (rdp_engine::primitives::name(isa) == wanted) return rdp_engine::primitives::use(isa);
  }
  return false;
}

}  // namespace
}  // namespace codec_bench

int main(int argc, char** argv) {
  using namespace codec_bench;
  bool check = false, threaded = false;
  int runs = 5;
  std::string only;
  for (int i = 1; i < argc; ++i) {
    const std::string_view a = argv[i];
    const bool more = i + 1 < argc;
    if (a == "--check") {
      check = true;
    } else if (a == "--threaded") {
      threaded = true;
    } else if (a == "--runs" && more) {
      runs = std::max(1, std::atoi(argv[++i]));
    } else if (a == "--rows" && more) {
      only = argv[++i];
    } else if (a == "--primitives" && more && use_primitives(argv[++i])) {
    } else {
      std::fprintf(stderr,
                   "usage: bench_rdp_codecs [--check] [--threaded] [--runs N] [--rows TEXT] "
                   "[--primitives scalar|sse2|avx2]\n");
      return EXIT_FAILURE;
    }
  }
  fmt::print(stderr, "pixel loops: {}\n", rdp_engine::primitives::name(rdp_engine::primitives::active_isa()));
  // FreeRDP's decoders warn on stderr about what they take for odd in the payloads.
  ::setenv("WLOG_LEVEL", "FATAL", 0);
  int failed = 0;
  if (check) {
    for (const bool with_threads : {false, true}) {
      const Column column{with_threads};
      for (const Row& row : rows(column, only)) {
        const std::string why = disagreement(row, row.ours(), row.freerdp());
        fmt::print("{:<40} {:<9} {}\n", row.name, with_threads ? "threaded" : "", why.empty() ? "agree" : why);
        failed += !why.empty();
      }
    }
    return failed == 0 ? EXIT_SUCCESS : EXIT_FAILURE;
  }
  const Column column{threaded};
  pin_to_processors(threaded ? 4 : 1);
  print_header(column, runs);
  for (const Row& row : rows(column, only)) {
    const Side ours = row.ours();
    const Side freerdp = row.freerdp();
    const std::string why = disagreement(row, ours, freerdp);
    Timing o, f;
    const bool timed = why.empty() && measure(ours, freerdp, runs, o, f);
    if (timed) {
      print_row(row, o, f);
    } else {
      fmt::print("{:<40} FAILED: {}\n", row.name, why.empty() ? "a decode failed while timed" : why);
      ++failed;
    }
  }
  fmt::print("ratio: FreeRDP's time over ours (above 1: ours is faster; uncompressed: memcpy's); /s: Mpixel or MB a "
             "second; both from the lower quartile of each side's slices; CPU: process time per decode, every thread; "
             "spread: the upper quartile over the lower, ours/FreeRDP; slices: how many of each side; lib: libavcodec's "
             "share of the wall time\n");
  return failed == 0 ? EXIT_SUCCESS : EXIT_FAILURE;
}

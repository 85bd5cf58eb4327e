// Replays each recorded server stream to our receive path and to libvncclient, each client a
// child process of its own, and prints one table: CPU time (user + system) of each client,
// their ratio, our updates per second and our peak resident memory. "Ours" is the VNC engine
// as the program runs it (vnc_client_engine); "ours (decoder only)" is the stream decoder fed
// straight from the socket (vnc_client_ours), which shows what the engine adds. Raw streams are
// also replayed to the memcpy floor (the same reads, rows copied without a decoder), and every
// stream to the decoder-only client with the coalescing sink, to show what that change to the
// sink would give.
//
//   bench_vnc_compare [--check] [--runs N] [--replay PATH] [--pin CLIENT_CPU,REPLAY_CPU] RECORDING...
//
// --check times nothing: it demands that the decoder-only client and libvncclient end each
// stream with the same picture and the same number of updates, and that the engine ends it with
// that picture too, having read the same bytes and decoded the same rectangles as the
// decoder-only client; it fails otherwise (a test of our receive path against libvncclient on
// real server streams). The engine publishes no count of updates.
// --pin keeps every client on one processor and the replay server on another, which steadies
// the socket-bound rows (Raw, Hextile) on a busy machine.
// With no recordings it takes the small set checked in beside the benchmarks. A recording is
// named WORKLOAD-ENCODING.rfb or .rfb.gz; ENCODING is raw, hextile, zrle, tight or tight-jpeg.
#include <sched.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <csignal>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <fmt/format.h>

#include "../support/measured_child.hpp"
#include "recording_name.hpp"

namespace {

namespace fs = std::filesystem;

[[noreturn]] void fail(const std::string& what) {
  std::fprintf(stderr, "bench_vnc_compare: %s\n", what.c_str());
  std::exit(1);
}

int g_client_cpu = -1;
int g_replay_cpu = -1;

std::optional<cpu_set_t> one_cpu(int cpu) {
  if (cpu < 0) return std::nullopt;
  cpu_set_t set;
  CPU_ZERO(&set);
  CPU_SET(cpu, &set);
  return set;
}

// Called in a forked child before exec.
void pin(int cpu) {
  if (const auto set = one_cpu(cpu)) ::sched_setaffinity(0, sizeof *set, &*set);
}

using Child = bench_support::MeasuredChild;

// Runs `args` to the end with its standard output captured, and takes its own resource usage.
Child run(const std::vector<std::string>& args) { return bench_support::run_measured(args, one_cpu(g_client_cpu)); }

std::uint64_t field(const std::string& output, std::string_view key) { return bench_support::output_field(output, key); }

// The engine client's "last_frame_ms=T".
double last_frame_ms(const std::string& output) {
  const auto at = output.find("last_frame_ms=");
  return at == std::string::npos ? 0 : std::strtod(output.c_str() + at + 14, nullptr);
}

// The replay server for one recording, serving until it is stopped.
class Replay {
 public:
  Replay(const std::string& tool, const std::string& recording, bool handshake_only = false) {
    int out[2];
    if (::pipe(out) != 0) fail("pipe");
    pid_ = ::fork();
    if (pid_ < 0) fail("fork");
    if (pid_ == 0) {
      pin(g_replay_cpu);
      ::dup2(out[1], STDOUT_FILENO);
      ::close(out[0]);
      ::close(out[1]);
      ::execl(tool.c_str(), tool.c_str(), recording.c_str(), "--port", "0",
              handshake_only ? "--handshake-only" : static_cast<char*>(nullptr), static_cast<char*>(nullptr));
      std::_Exit(127);
    }
    ::close(out[1]);
    std::string line;
    char ch;
    while (::read(out[0], &ch, 1) == 1 && ch != '\n') line.push_back(ch);
    ::close(out[0]);
    port_ = static_cast<int>(std::strtol(line.c_str(), nullptr, 10));
    if (port_ <= 0) {
      stop();
      fail("the replay server did not start for " + recording);
    }
  }
  ~Replay() { stop(); }
  Replay(const Replay&) = delete;
  Replay& operator=(const Replay&) = delete;

  std::string port() const { return std::to_string(port_); }

 private:
  void stop() {
    if (pid_ > 0) {
      ::kill(pid_, SIGTERM);
      int status;
      ::waitpid(pid_, &status, 0);
      pid_ = -1;
    }
  }
  pid_t pid_ = -1;
  int port_ = 0;
};

struct Encoding {
  std::string_view suffix;
  std::string_view label;
  std::string ours;     // --encodings for our client
  std::string libvnc;   // --encodings for libvncclient
  int quality;          // -1: no JPEG
};

const std::vector<Encoding>& encodings() {
  static const std::vector<Encoding> all = {
      {"-tight-jpeg", "Tight+JPEG", "7,-26", "tight", 6},
      {"-hextile", "Hextile", "5", "hextile", -1},
      {"-tight", "Tight", "7", "tight", -1},
      {"-zrle", "ZRLE", "16", "zrle", -1},
      {"-raw", "Raw", "0", "raw", -1},
  };
  return all;
}

// The least of the runs: other load on the machine only ever adds to a CPU time.
double least(const std::vector<double>& v) { return *std::min_element(v.begin(), v.end()); }
// For rates the best run is the largest.
double most(const std::vector<double>& v) { return *std::max_element(v.begin(), v.end()); }

struct PictureDifference {
  bool same_size = false;
  int worst = 0;  // largest difference of one channel
  double mean = 0;

  std::string text() const {
    if (!same_size) return "size differs";
    if (worst == 0) return "same";
    return fmt::format("max {} mean {:.2f}", worst, mean);
  }
};

// Compares two BGR dumps channel by channel.
PictureDifference compare_pictures(const fs::path& a, const fs::path& b) {
  std::ifstream fa(a, std::ios::binary), fb(b, std::ios::binary);
  std::vector<char> da((std::istreambuf_iterator<char>(fa)), {}), db((std::istreambuf_iterator<char>(fb)), {});
  PictureDifference d;
  if (da.empty() || da.size() != db.size()) return d;
  d.same_size = true;
  double sum = 0;
  for (std::size_t i = 0; i < da.size(); ++i) {
    int v = std::abs(int{static_cast<unsigned char>(da[i])} - int{static_cast<unsigned char>(db[i])});
    d.worst = std::max(d.worst, v);
    sum += v;
  }
  d.mean = sum / static_cast<double>(da.size());
  return d;
}

struct Row {
  std::string workload, encoding;
  double wire_mb = 0;
  std::uint64_t updates = 0;
  double ours_ms = 0, libvnc_ms = 0, ours_fps = 0, ours_rss_mib = 0, libvnc_rss_mib = 0;
  double decoder_ms = 0;
  // The engine with four decode threads (--decode-threads 4), and the time from the session's
  // start to its last frame with and without them.
  double threaded_ms = 0, threaded_last_frame_ms = 0, serial_last_frame_ms = 0;
  std::uint64_t engine_frames = 0;
  double coalescing_ms = 0;
  std::optional<double> memcpy_ms;
  std::string picture;
};

}  // namespace

int main(int argc, char** argv) {
  int runs = 5;
  bool check_only = false;
  bool check_failed = false;
  std::string replay_tool = VNC_COMPARE_REPLAY;
  std::vector<fs::path> recordings;
  for (int i = 1; i < argc; ++i) {
    std::string_view a = argv[i];
    if (a == "--runs" && i + 1 < argc) {
      runs = std::max(1, std::atoi(argv[++i]));
    } else if (a == "--replay" && i + 1 < argc) {
      replay_tool = argv[++i];
    } else if (a == "--check") {
      check_only = true;
    } else if (a == "--pin" && i + 1 < argc) {
      if (std::sscanf(argv[++i], "%d,%d", &g_client_cpu, &g_replay_cpu) != 2) fail("--pin takes two processor numbers");
    } else if (a.starts_with("--")) {
      fail("usage: bench_vnc_compare [--check] [--runs N] [--replay PATH] [--pin CLIENT_CPU,REPLAY_CPU] RECORDING...");
    } else {
      recordings.emplace_back(a);
    }
  }
  if (recordings.empty()) {
    for (const auto& e : fs::directory_iterator(VNC_COMPARE_DATA_DIR)) {
      if (e.path().string().ends_with(".rfb.gz") || e.path().string().ends_with(".rfb")) recordings.push_back(e.path());
    }
    std::sort(recordings.begin(), recordings.end());
  }
  const fs::path here = fs::read_symlink("/proc/self/exe").parent_path();
  const std::string ours = (here / "vnc_client_ours").string();
  const std::string engine = (here / "vnc_client_engine").string();
  const std::string libvnc = (here / "vnc_client_libvnc").string();
  const fs::path scratch = fs::temp_directory_path() / fmt::format("vnc-compare-{}", ::getpid());
  fs::create_directories(scratch);

  std::vector<Row> rows;
  // What the engine sends in SetEncodings for each encoding's preferred list.
  std::vector<std::string> asked;
  for (const auto& recording : recordings) {
    const std::string name = vnc_compare::stem(recording);
    const Encoding* enc = vnc_compare::encoding_of(name, encodings());
    if (!enc) fail("cannot tell the encoding of " + recording.string());
    Row row;
    row.workload = name.substr(0, name.size() - enc->suffix.size());
    row.encoding = enc->label;

    Replay replay(replay_tool, recording.string());
    auto ours_args = [&](std::vector<std::string> extra) {
      std::vector<std::string> a = {ours, replay.port(), "--encodings", enc->ours};
      a.insert(a.end(), extra.begin(), extra.end());
      return a;
    };
    auto engine_args = [&](std::vector<std::string> extra) {
      std::vector<std::string> a = {engine, replay.port(), "--encodings", enc->ours};
      a.insert(a.end(), extra.begin(), extra.end());
      return a;
    };
    auto libvnc_args = [&](std::vector<std::string> extra) {
      std::vector<std::string> a = {libvnc, replay.port(), "--encodings", enc->libvnc};
      if (enc->quality >= 0) a.insert(a.end(), {"--quality", std::to_string(enc->quality)});
      a.insert(a.end(), extra.begin(), extra.end());
      return a;
    };
    auto check = [&](const Child& c, const char* who) {
      if (!WIFEXITED(c.status) || WEXITSTATUS(c.status) != 0) fail(fmt::format("{} failed on {}", who, name));
    };

    std::string list = run({engine, "--print-encodings", "--encodings", enc->ours}).output;
    while (!list.empty() && list.back() == '\n') list.pop_back();
    std::string asks = fmt::format("{} ({}): {}", enc->label, enc->ours, list);
    std::string asks_note;
    if (enc->quality >= 0) {
      // A server sends Tight's JPEG only to a client that asked for a JPEG quality level.
      bool quality_level = false;
      for (std::size_t at = 0; at < list.size();) {
        const long e = std::strtol(list.c_str() + at, nullptr, 10);
        quality_level |= e >= -32 && e <= -23;
        const auto comma = list.find(',', at);
        at = comma == std::string::npos ? list.size() : comma + 1;
      }
      if (!quality_level) asks_note = " (no JPEG quality level: a server would answer with lossless Tight)";
    }
    if (std::find(asked.begin(), asked.end(), asks + asks_note) == asked.end()) asked.push_back(asks + asks_note);

    // One untimed pass that keeps the final pictures, to check that they agree.
    const fs::path ours_picture = scratch / "ours.bgr", engine_picture = scratch / "engine.bgr",
                   libvnc_picture = scratch / "libvnc.bgr";
    Child first = run(ours_args({"--dump", ours_picture.string()}));
    check(first, "our decoder-only client");
    Child session = run(engine_args({"--dump", engine_picture.string()}));
    check(session, "our engine client");
    Child peer = run(libvnc_args({"--dump", libvnc_picture.string()}));
    check(peer, "libvncclient");
    row.updates = field(first.output, "updates");
    row.wire_mb = static_cast<double>(field(first.output, "bytes")) / 1e6;
    row.engine_frames = field(session.output, "frames");
    // Two JPEG decoders may round differently; every other encoding is lossless.
    const int allowed = enc->quality >= 0 ? 8 : 0;
    auto agrees = [&](const PictureDifference& d) { return d.same_size && d.worst <= allowed; };
    const PictureDifference difference = compare_pictures(engine_picture, libvnc_picture);
    const PictureDifference decoder_difference = compare_pictures(ours_picture, libvnc_picture);
    row.picture = difference.text();
    if (decoder_difference.text() != row.picture) row.picture += ", decoder only " + decoder_difference.text();
    const bool same_updates = field(peer.output, "updates") == row.updates;
    if (!same_updates) row.picture += fmt::format(", libvncclient saw {} updates", field(peer.output, "updates"));
    const bool same_stream = field(session.output, "bytes") == field(first.output, "bytes") &&
                             field(session.output, "rectangles") == field(first.output, "rectangles");
    if (!same_stream) {
      row.picture += fmt::format(", the engine read {} bytes and {} rectangles, the decoder {} and {}",
                                 field(session.output, "bytes"), field(session.output, "rectangles"),
                                 field(first.output, "bytes"), field(first.output, "rectangles"));
    }
    if (check_only) {
      const bool ok = agrees(difference) && agrees(decoder_difference) && same_updates && same_stream &&
                      row.updates > 0 && row.engine_frames > 0;
      fmt::print("{} {}: {} updates, {} rectangles, pictures {}\n", ok ? "ok  " : "FAIL", name, row.updates,
                 field(first.output, "rectangles"), row.picture);
      check_failed |= !ok;
      continue;
    }

    std::vector<double> ours_cpu, decoder_cpu, libvnc_cpu, memcpy_cpu, coalescing_cpu, fps, threaded_cpu, ours_last,
        threaded_last;
    long ours_rss = 0, libvnc_rss = 0;
    // Interleaved, so that a slow moment of the machine falls on every side.
    for (int r = 0; r < runs; ++r) {
      Child a = run(engine_args({}));
      check(a, "our engine client");
      ours_cpu.push_back(a.cpu_seconds);
      fps.push_back(static_cast<double>(row.updates) / a.wall_seconds);
      ours_rss = std::max(ours_rss, a.peak_rss_kib);
      ours_last.push_back(last_frame_ms(a.output));
      Child threaded = run(engine_args({"--decode-threads", "4"}));
      check(threaded, "our engine client with decode threads");
      threaded_cpu.push_back(threaded.cpu_seconds);
      threaded_last.push_back(last_frame_ms(threaded.output));
      Child d = run(ours_args({}));
      check(d, "our decoder-only client");
      decoder_cpu.push_back(d.cpu_seconds);
      Child b = run(libvnc_args({}));
      check(b, "libvncclient");
      libvnc_cpu.push_back(b.cpu_seconds);
      libvnc_rss = std::max(libvnc_rss, b.peak_rss_kib);
      Child q = run(ours_args({"--coalescing-sink"}));
      check(q, "our decoder-only client with the coalescing sink");
      coalescing_cpu.push_back(q.cpu_seconds);
      if (enc->ours == "0") {
        Child m = run(ours_args({"--memcpy"}));
        check(m, "the memcpy floor");
        memcpy_cpu.push_back(m.cpu_seconds);
      }
    }
    row.ours_ms = least(ours_cpu) * 1e3;
    row.decoder_ms = least(decoder_cpu) * 1e3;
    row.threaded_ms = least(threaded_cpu) * 1e3;
    row.serial_last_frame_ms = least(ours_last);
    row.threaded_last_frame_ms = least(threaded_last);
    row.libvnc_ms = least(libvnc_cpu) * 1e3;
    row.coalescing_ms = least(coalescing_cpu) * 1e3;
    row.ours_fps = most(fps);
    row.ours_rss_mib = static_cast<double>(ours_rss) / 1024;
    row.libvnc_rss_mib = static_cast<double>(libvnc_rss) / 1024;
    if (!memcpy_cpu.empty()) row.memcpy_ms = least(memcpy_cpu) * 1e3;
    rows.push_back(row);
    std::fprintf(stderr, "  %s done\n", name.c_str());
  }
  fs::remove_all(scratch);
  if (check_only) return check_failed ? 1 : 0;

  // What a session costs before its first update, inside every row above.
  std::vector<double> start_ours, start_decoder, start_libvnc;
  if (!recordings.empty()) {
    Replay replay(replay_tool, recordings.front().string(), true);
    for (int r = 0; r < runs; ++r) {
      start_ours.push_back(run({engine, replay.port()}).cpu_seconds);
      start_decoder.push_back(run({ours, replay.port()}).cpu_seconds);
      start_libvnc.push_back(run({libvnc, replay.port()}).cpu_seconds);
    }
  }

  fmt::print("CPU time is user + system of the client process, least of {} runs; ours is the VNC engine as the "
             "program runs it, ours (decoder only) the stream decoder fed from the socket; ratio is libvncclient / "
             "ours (above 1: ours is faster); updates/s is over the wall-clock time of the best run; pictures "
             "compares the engine's final picture with libvncclient's; engine frames is how often the viewer took "
             "damage from the mailbox.\n\n",
             runs);
  fmt::print("| workload | encoding | wire MB | updates | ours CPU ms | libvncclient CPU ms | ratio | ours updates/s "
             "| ours peak RSS MiB | libvncclient peak RSS MiB | pictures | ours (decoder only) CPU ms "
             "| ratio (decoder only) | engine frames |\n");
  fmt::print("|---|---|---:|---:|---:|---:|---:|---:|---:|---:|---|---:|---:|---:|\n");
  for (const auto& r : rows) {
    fmt::print("| {} | {} | {:.1f} | {} | {:.1f} | {:.1f} | {:.2f} | {:.1f} | {:.1f} | {:.1f} | {} | {:.1f} | {:.2f} "
               "| {} |\n",
               r.workload, r.encoding, r.wire_mb, r.updates, r.ours_ms, r.libvnc_ms, r.libvnc_ms / r.ours_ms,
               r.ours_fps, r.ours_rss_mib, r.libvnc_rss_mib, r.picture, r.decoder_ms, r.libvnc_ms / r.decoder_ms,
               r.engine_frames);
  }
  if (!start_ours.empty()) {
    fmt::print("\nStart-up alone (process, handshake, ServerInit, framebuffer; inside every row): ours {:.1f} ms, "
               "ours (decoder only) {:.1f} ms, libvncclient {:.1f} ms.\n",
               least(start_ours) * 1e3, least(start_decoder) * 1e3, least(start_libvnc) * 1e3);
  }
  if (!asked.empty()) {
    fmt::print("\nWhat the engine sends in SetEncodings, per preferred list (the replay sends the recording "
               "whatever is asked):\n\n");
    for (const auto& line : asked) fmt::print("- {}\n", line);
  }
  fmt::print("\nWith damage kept per rectangle in the sink instead of per write (vnc_client_ours --coalescing-sink):\n\n");
  fmt::print("| workload | encoding | ours (decoder only) CPU ms | coalescing sink CPU ms | libvncclient CPU ms | ratio |\n"
             "|---|---|---:|---:|---:|---:|\n");
  for (const auto& r : rows) {
    fmt::print("| {} | {} | {:.1f} | {:.1f} | {:.1f} | {:.2f} |\n", r.workload, r.encoding, r.decoder_ms,
               r.coalescing_ms, r.libvnc_ms, r.libvnc_ms / r.coalescing_ms);
  }
  fmt::print("\nThe engine with four decode threads (--decode-threads 4) against every rectangle decoded on the "
             "session's thread (as above, as the program runs it), least of {} runs each, interleaved; last frame is "
             "the time from the session's start to the last damage it took:\n\n",
             runs);
  fmt::print("| workload | encoding | threaded CPU ms | serial CPU ms | threaded / serial | threaded last frame ms "
             "| serial last frame ms |\n|---|---|---:|---:|---:|---:|---:|\n");
  for (const auto& r : rows) {
    fmt::print("| {} | {} | {:.1f} | {:.1f} | {:.2f} | {:.1f} | {:.1f} |\n", r.workload, r.encoding, r.threaded_ms,
               r.ours_ms, r.threaded_ms / r.ours_ms, r.threaded_last_frame_ms, r.serial_last_frame_ms);
  }
  bool any_raw = false;
  for (const auto& r : rows) any_raw |= r.memcpy_ms.has_value();
  if (any_raw) {
    fmt::print("\nRaw against the memcpy floor (the same socket reads, rows copied without a decoder):\n\n");
    fmt::print("| workload | ours CPU ms | memcpy floor CPU ms | ours / floor | ours (decoder only) CPU ms "
               "| decoder only / floor |\n|---|---:|---:|---:|---:|---:|\n");
    for (const auto& r : rows) {
      if (r.memcpy_ms)
        fmt::print("| {} | {:.1f} | {:.1f} | {:.2f} | {:.1f} | {:.2f} |\n", r.workload, r.ours_ms, *r.memcpy_ms,
                   r.ours_ms / *r.memcpy_ms, r.decoder_ms, r.decoder_ms / *r.memcpy_ms);
    }
  }
  return 0;
}

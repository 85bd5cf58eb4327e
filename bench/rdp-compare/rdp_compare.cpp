// The RDP session end to end beside a bare FreeRDP client: freerdp-shadow-cli3 over TLS on a
// 1920x1080 Xvfb, one scene at a time, the server started anew for every client and run; each
// client a child process connected through a loopback proxy that counts what the server sends
// it. Per scene and codec: MB received, CPU time (user + system, every thread, from wait4), CPU
// per MB, frames, peak resident memory and its growth over the memory before connecting, and our
// progressive tile store. The two clients take turns, run by run.
//
//   bench_rdp_compare [--runs N] [--seconds S] [--client-cpus LIST] [--scenes A,B] [--codecs A,B]
//
// Scenes: plasma, desktop, text, video (play_scene.sh). Codecs: progressive (the shadow's
// default), planar (-gfx-progressive), uncompressed (-gfx-progressive -gfx-planar), bitmaps (no
// Graphics Pipeline). A run whose frames after the first miss more than a tenth of the scene's
// moving area is refused and made again, five runs at most. The server and the scenes run on
// the processors this program was given, the clients on --client-cpus.
#include "../support/loopback_proxy.hpp"
#include "../support/measured_child.hpp"
#include "../support/processor_list.hpp"
#include "../support/shadow_desktop.hpp"

#include <sys/wait.h>

#include <algorithm>
#include <cstdio>
#include <fstream>
#include <map>
#include <optional>
#include <sstream>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

namespace {

using namespace std::chrono_literals;
constexpr const char* kBench = "bench_rdp_compare";

struct Codec {
  const char* name;
  std::vector<std::string> switches;
  bool bitmaps;
};

const std::vector<Codec> kCodecs = {
    {"progressive", {}, false},
    {"planar", {"-gfx-progressive"}, false},
    {"uncompressed", {"-gfx-progressive", "-gfx-planar"}, false},
    {"bitmaps", {}, true},
};
const std::vector<std::string> kScenes = {"plasma", "desktop", "text", "video"};

struct Options {
  int runs = 2;
  double seconds = 8;
  std::optional<cpu_set_t> client_cpus;
  std::vector<std::string> scenes = kScenes;
  std::vector<std::string> codecs;
};

std::vector<std::string> split(const std::string& list) {
  std::vector<std::string> parts;
  std::stringstream in(list);
  for (std::string part; std::getline(in, part, ',');) parts.push_back(part);
  return parts;
}

Options parse(int argc, char** argv) {
  Options o;
  for (const Codec& c : kCodecs) o.codecs.push_back(c.name);
  for (int i = 1; i < argc; ++i) {
    const std::string a = argv[i];
    const bool more = i + 1 < argc;
    if (a == "--runs" && more) {
      o.runs = std::max(1, std::atoi(argv[++i]));
    } else if (a == "--seconds" && more) {
      o.seconds = std::atof(argv[++i]);
    } else if (a == "--client-cpus" && more) {
      o.client_cpus = bench_support::parse_cpus(argv[++i]);
      if (!o.client_cpus) bench_support::fail(kBench, std::string("bad processor list ") + argv[i]);
    } else if (a == "--scenes" && more) {
      o.scenes = split(argv[++i]);
    } else if (a == "--codecs" && more) {
      o.codecs = split(argv[++i]);
    } else {
      bench_support::fail(kBench,
                          "usage: bench_rdp_compare [--runs N] [--seconds S] [--client-cpus LIST] [--scenes A,B] "
                          "[--codecs A,B]");
    }
  }
  return o;
}

std::string text_field(const std::string& output, const std::string& key) {
  const auto at = output.find(key + "=");
  if (at == std::string::npos) return {};
  const auto from = at + key.size() + 1;
  return output.substr(from, output.find_first_of(" \n", from) - from);
}

// The folder of this program, where the clients and play_scene.sh's copy are.
std::filesystem::path own_folder() { return std::filesystem::canonical("/proc/self/exe").parent_path(); }

// A scene drawn by play_scene.sh on the desktop's display until it is dropped.
class Scene {
 public:
  Scene(const bench_support::ShadowDesktop& desktop, const std::string& name, const std::filesystem::path& work) {
    const auto log = work / ("scene-" + name + ".log");
    std::filesystem::remove(log);
    pid_ = integration_support::start_process({"bash", RDP_COMPARE_PLAY_SCENE, name, (work / name).string()},
                                              {desktop.display_variable()}, log.string());
    const bool ready = integration_support::wait_until(
        [&] {
          std::ifstream in(log);
          std::stringstream text;
          text << in.rdbuf();
          output_ = text.str();
          return output_.find("ready") != std::string::npos || ::waitpid(pid_, nullptr, WNOHANG) == pid_;
        },
        600s);
    if (!ready || output_.find("ready") == std::string::npos)
      throw std::runtime_error("the scene " + name + " did not start: " + output_);
    moving_ = text_field(output_, "moving");
  }
  ~Scene() { integration_support::stop_process(pid_); }
  Scene(const Scene&) = delete;
  Scene& operator=(const Scene&) = delete;
  const std::string& moving() const { return moving_; }

 private:
  pid_t pid_ = -1;
  std::string output_;
  std::string moving_;
};

struct Sample {
  double cpu_s = 0;
  double mb = 0;
  std::uint64_t frames = 0;
  double peak_mib = 0;
  double before_mib = 0;
  double cpu_before_s = 0;
  double tile_mib = 0;
  std::string codecs;
  double ms_per_mb() const { return mb > 0 ? cpu_s * 1e3 / mb : 0; }
  double growth_mib() const { return peak_mib - before_mib; }
};

std::string hex(const std::array<std::uint8_t, 32>& digest) {
  std::string text;
  for (auto b : digest) text += fmt::format("{:02x}", b);
  return text;
}

// Runs of one client, scene and codec before it is left out of the row.
constexpr int kTries = 5;

// One client's run on a fresh server, refused and made again while its frames miss the moving
// area; nothing once every try missed it.
std::optional<Sample> run_client(bench_support::ShadowDesktop& desktop, const Options& o, const Codec& codec, const std::string& client,
                  const std::string& moving) {
  for (int attempt = 1;; ++attempt) {
    desktop.start_shadow(codec.switches);
    std::uint64_t bytes = 0;
    bench_support::MeasuredChild child;
    {
      bench_support::LoopbackProxy proxy(desktop.port);
      std::vector<std::string> args{(own_folder() / client).string(), std::to_string(proxy.port()),
                                    hex(desktop.fingerprint), fmt::format("{}", o.seconds)};
      if (codec.bitmaps) args.push_back("--bitmaps");
      if (!moving.empty()) args.insert(args.end(), {"--moving", moving});
      child = bench_support::run_measured(args, o.client_cpus);
      std::this_thread::sleep_for(100ms);
      bytes = proxy.bytes_to_client();
    }
    desktop.stop_shadow();
    if (!WIFEXITED(child.status) || WEXITSTATUS(child.status) != 0)
      throw std::runtime_error(fmt::format("{} failed with status {}", client, child.status));
    const auto caught = bench_support::output_field(child.output, "moving");
    if (caught < 90) {
      std::fprintf(stderr, "%s: %s's frames changed %llu%% of the moving area; run again\n", kBench, client.c_str(),
                   static_cast<unsigned long long>(caught));
      if (attempt == kTries) return std::nullopt;
      continue;
    }
    Sample s;
    s.cpu_s = child.cpu_seconds;
    s.mb = static_cast<double>(bytes) / 1e6;
    s.frames = bench_support::output_field(child.output, "frames");
    s.peak_mib = static_cast<double>(child.peak_rss_kib) / 1024;
    s.before_mib = static_cast<double>(bench_support::output_field(child.output, "rss_before_kib")) / 1024;
    s.cpu_before_s = static_cast<double>(bench_support::output_field(child.output, "cpu_before_ms")) / 1e3;
    s.tile_mib = static_cast<double>(bench_support::output_field(child.output, "tile_kib")) / 1024;
    s.codecs = text_field(child.output, "codecs");
    return s;
  }
}

struct Row {
  std::string scene;
  std::string codec;
  std::vector<Sample> ours, bare;
};

// The run with the least CPU per MB received.
const Sample& best(const std::vector<Sample>& runs) {
  return *std::min_element(runs.begin(), runs.end(), [](const Sample& a, const Sample& b) { return a.ms_per_mb() < b.ms_per_mb(); });
}

std::string spread(const std::vector<Sample>& runs) {
  const auto [lo, hi] = std::minmax_element(runs.begin(), runs.end(),
                                            [](const Sample& a, const Sample& b) { return a.ms_per_mb() < b.ms_per_mb(); });
  return runs.size() < 2 ? "-" : fmt::format("{:.0f}-{:.0f}", lo->ms_per_mb(), hi->ms_per_mb());
}

void print(const std::vector<Row>& rows) {
  std::printf("%-8s %-13s %-13s %7s %7s %6s %6s %6s %7s %7s %11s %11s %6s %6s %6s %6s %6s %6s %6s\n", "scene", "codec",
              "received", "MB ours", "MB frdp", "CPU o", "CPU f", "ratio", "ms/MB o", "ms/MB f", "spread o",
              "spread f", "fr o", "fr f", "RSS o", "RSS f", "grow o", "grow f", "tiles o");
  for (const Row& r : rows) {
    if (r.ours.empty() || r.bare.empty()) {
      std::printf("%-8s %-13s refused: no run's frames covered the moving area\n", r.scene.c_str(), r.codec.c_str());
      continue;
    }
    const Sample& o = best(r.ours);
    const Sample& f = best(r.bare);
    const std::string received = o.codecs == f.codecs ? o.codecs : o.codecs + "/" + f.codecs;
    std::printf("%-8s %-13s %-13s %7.1f %7.1f %6.2f %6.2f %6.2f %7.1f %7.1f %11s %11s %6llu %6llu %6.1f %6.1f %6.1f %6.1f %6.1f\n",
                r.scene.c_str(), r.codec.c_str(), received.c_str(), o.mb, f.mb, o.cpu_s, f.cpu_s,
                f.ms_per_mb() > 0 ? o.ms_per_mb() / f.ms_per_mb() : 0, o.ms_per_mb(), f.ms_per_mb(),
                spread(r.ours).c_str(), spread(r.bare).c_str(), static_cast<unsigned long long>(o.frames),
                static_cast<unsigned long long>(f.frames), o.peak_mib, f.peak_mib, o.growth_mib(), f.growth_mib(),
                o.tile_mib);
  }
  std::printf("ratio: our CPU per MB received over the bare FreeRDP client's (target at most 1.10); "
              "RSS peak and growth over the memory before connecting in MiB (target growth at most 31.8); "
              "tiles: the most our progressive tile store held, MiB, part of our growth\n");
  const auto measured = std::find_if(rows.begin(), rows.end(), [](const Row& r) { return !r.ours.empty() && !r.bare.empty(); });
  if (measured != rows.end()) {
    const Sample& o = best(measured->ours);
    const Sample& f = best(measured->bare);
    std::printf("before connecting: ours %.1f MiB resident, %.2f s CPU; bare FreeRDP %.1f MiB, %.2f s\n", o.before_mib,
                o.cpu_before_s, f.before_mib, f.cpu_before_s);
  }
}

}  // namespace

int main(int argc, char** argv) {
  const Options o = parse(argc, argv);
  ::setenv("WLOG_LEVEL", "FATAL", 1);
  std::vector<Row> rows;
  for (const std::string& scene_name : o.scenes) {
    auto desktop = bench_support::ShadowDesktop::start_screen("rdp-compare", 1920, 1080);
    // A failed client ends the benchmark, but not before the scene and the X server are stopped.
    try {
      Scene scene(desktop, scene_name, desktop.home);
      for (const std::string& codec_name : o.codecs) {
        const auto codec = std::find_if(kCodecs.begin(), kCodecs.end(), [&](const Codec& c) { return codec_name == c.name; });
        if (codec == kCodecs.end()) bench_support::fail(kBench, "unknown codec " + codec_name);
        Row row{scene_name, codec_name, {}, {}};
        for (int run = 0; run < o.runs; ++run) {
          if (auto s = run_client(desktop, o, *codec, "rdp_compare_ours", scene.moving())) row.ours.push_back(*s);
          if (auto s = run_client(desktop, o, *codec, "rdp_compare_bare", scene.moving())) row.bare.push_back(*s);
        }
        std::fprintf(stderr, "%s/%s done\n", scene_name.c_str(), codec_name.c_str());
        rows.push_back(std::move(row));
      }
    } catch (const std::exception& e) {
      desktop.stop();
      bench_support::fail(kBench, e.what());
    }
    desktop.stop();
  }
  print(rows);
  return 0;
}

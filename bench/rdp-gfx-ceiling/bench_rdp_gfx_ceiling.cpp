// Each run forks a client that connects to a scripted host in this process, so the client's own
// peak resident memory (VmHWM) is what is read; the host's buffers are not in it.
#include <benchmark/benchmark.h>
#include <fmt/format.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <string>
#include <thread>

#include "forked_client.hpp"
#include "logging/log.hpp"
#include "processes.hpp"
#include "rdp_engine/session/start.hpp"
#include "rdp_engine/testing/software_compositor.hpp"
#include "rdp_peer.hpp"
#include "runtime/runtime.hpp"

namespace {

using namespace std::chrono_literals;
using integration_support::ScriptedRdpPeer;
using rdp_engine::session::RdpConfig;

// The forked client: a session into the CPU compositor until the benchmark kills it.
int client(const bench_support::HostAddress& host) {
  auto started = runtime::Runtime::start({.worker_threads = 2, .thread_name = "rdp-bench", .blocking_threads = 2});
  if (!started) return 1;
  RdpConfig config = RdpConfig::create(fmt::format("127.0.0.1:{}", host.port))
                         .with_compositor(std::make_unique<rdp_engine::testing::SoftwareCompositor>());
  config.trusted_certificate = host.fingerprint;
  auto handle = rdp_engine::session::start_rdp_session(std::move(config), **started);
  if (!handle) return 1;
  for (;;) std::this_thread::sleep_for(1s);
}

// Runs `script` against a fresh client; the client's peak resident memory once its last frame
// is acknowledged.
void measure(benchmark::State& state, const std::function<bool(ScriptedRdpPeer&)>& script) {
  for (auto _ : state) {
    const auto folder = bench_support::scratch_home("gfx-ceiling");
    auto forked = bench_support::ForkedClient::start(client);
    if (!forked) return state.SkipWithError("no client process");
    auto peer = ScriptedRdpPeer::start(folder / "peer");
    if (!peer) return state.SkipWithError("the scripted host did not start");
    peer->offer_graphics();
    forked->connect_to(peer->address(), peer->fingerprint());
    const auto start = std::chrono::steady_clock::now();
    if (!peer->wait_for_graphics(30s)) {
      state.SkipWithError("the pipeline did not open");
    } else if (!peer->reset_graphics(1024, 768) || !peer->start_frame(1) || !script(*peer) || !peer->end_frame(1) ||
               !integration_support::wait_until([&] { return peer->frames_acknowledged() >= 1; }, 120s)) {
      state.SkipWithError("the script did not complete");
    }
    state.counters["seconds"] = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    state.counters["peak_rss_mib"] = double(forked->peak_resident_bytes()) / (1 << 20);
    forked.reset();
    peer.reset();
    std::filesystem::remove_all(folder);
  }
}

// The session alone, for the figures below to be read against.
void BM_NoSurfaces(benchmark::State& state) {
  measure(state, [](ScriptedRdpPeer&) { return true; });
}

void BM_FourLargestSurfaces(benchmark::State& state) {
  measure(state, [](ScriptedRdpPeer& peer) {
    for (std::uint16_t id = 1; id <= 4; ++id)
      if (!peer.create_surface(id, 4096, 4096)) return false;
    return true;
  });
}

// 128 x 128 tiles of 64 KiB from one surface of the same size: the last tile meets the ceiling.
void BM_FourThousandTiles(benchmark::State& state) {
  measure(state, [](ScriptedRdpPeer& peer) {
    if (!peer.create_surface(1, 128, 128)) return false;
    for (std::uint16_t slot = 1; slot <= 4096; ++slot)
      if (!peer.surface_to_cache(1, {0, 0, 128, 128}, slot)) return false;
    return true;
  });
}

void BM_SixtyFiveThousandOnePixelSurfaces(benchmark::State& state) {
  measure(state, [](ScriptedRdpPeer& peer) {
    for (std::uint32_t id = 0; id <= 0xFFFF; ++id)
      if (!peer.create_surface(static_cast<std::uint16_t>(id), 1, 1)) return false;
    return true;
  });
}

BENCHMARK(BM_NoSurfaces)->Iterations(1)->Unit(benchmark::kSecond)->UseRealTime();
BENCHMARK(BM_FourLargestSurfaces)->Iterations(1)->Unit(benchmark::kSecond)->UseRealTime();
BENCHMARK(BM_FourThousandTiles)->Iterations(1)->Unit(benchmark::kSecond)->UseRealTime();
BENCHMARK(BM_SixtyFiveThousandOnePixelSurfaces)->Iterations(1)->Unit(benchmark::kSecond)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();

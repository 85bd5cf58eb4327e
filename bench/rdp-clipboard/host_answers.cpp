// The host's clipboard answers over a session, from a scripted host in this process to a forked
// client, which times its paste and reads its own peak resident memory around it.
#include <benchmark/benchmark.h>
#include <fmt/format.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "forked_client.hpp"
#include "processes.hpp"
#include "rdp_engine/session/start.hpp"
#include "rdp_peer.hpp"
#include "runtime/runtime.hpp"

namespace {

using namespace std::chrono_literals;
using integration_support::ScriptedRdpPeer;
using integration_support::wait_until;
namespace command = rdp_engine::session::command;

struct PasteResult {
  double seconds = -1;
  std::uint64_t peak_before = 0, peak_after = 0, bytes = 0;
};

// In the forked client: one paste of whatever the host promises, its result into `result`.
int paste(const bench_support::HostAddress& host, const std::filesystem::path& result) {
  auto started = runtime::Runtime::start({.worker_threads = 2, .thread_name = "rdp-bench", .blocking_threads = 2});
  if (!started) return 1;
  auto config = rdp_engine::session::RdpConfig::create(fmt::format("127.0.0.1:{}", host.port));
  config.trusted_certificate = host.fingerprint;
  auto handle = rdp_engine::session::start_rdp_session(std::move(config), **started);
  if (!handle) return 1;
  if (!wait_until([&] { return handle->host_clipboard.borrow() != nullptr; }, 30s)) return 1;
  PasteResult r;
  const auto offer = handle->host_clipboard.borrow();
  r.peak_before = bench_support::peak_resident_bytes("/proc/self/status");
  const auto start = std::chrono::steady_clock::now();
  if (!handle->commands.try_send(rdp_engine::session::Command(command::RequestHostClipboard{}))) return 1;
  if (!wait_until([&] { const auto now = handle->host_clipboard.borrow(); return now != offer && now && now->complete; },
                  120s))
    return 1;
  r.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  r.peak_after = bench_support::peak_resident_bytes("/proc/self/status");
  const auto& content = handle->host_clipboard.borrow()->content;
  r.bytes = (content.text ? content.text->size() : 0) + (content.png ? content.png->size() : 0);
  std::ofstream(result) << r.seconds << ' ' << r.peak_before << ' ' << r.peak_after << ' ' << r.bytes << '\n';
  for (;;) std::this_thread::sleep_for(1s);
}

void host_answers(benchmark::State& state, const ScriptedRdpPeer::Formats& formats,
                  const ScriptedRdpPeer::Answer& answer) {
  for (auto _ : state) {
    const auto folder = bench_support::scratch_home("clipboard-bench");
    const auto result = folder / "result.txt";
    auto forked = bench_support::ForkedClient::start([&](const auto& host) { return paste(host, result); });
    if (!forked) return state.SkipWithError("no client process");
    auto peer = ScriptedRdpPeer::start(folder / "peer");
    if (!peer) return state.SkipWithError("the scripted host did not start");
    peer->answer_requests([&](std::uint32_t) { return answer; });
    forked->connect_to(peer->address(), peer->fingerprint());
    PasteResult r;
    if (!peer->wait_for_clipboard(30s) || !peer->offer(formats)) {
      state.SkipWithError("the clipboard channel did not open");
    } else if (!wait_until([&] { return std::ifstream(result) >> r.seconds >> r.peak_before >> r.peak_after >> r.bytes ? true : false; }, 180s)) {
      state.SkipWithError("the paste did not complete");
    }
    state.counters["seconds"] = r.seconds;
    state.counters["peak_rss_growth_mib"] = double(r.peak_after - r.peak_before) / (1 << 20);
    state.counters["published_mib"] = double(r.bytes) / (1 << 20);
    forked.reset();
    peer.reset();
    std::filesystem::remove_all(folder);
  }
}

// 16 MiB less one character of text, with its terminator the 32 MiB of UTF-16 the bridge takes.
void BM_HostText16MiB(benchmark::State& state) {
  std::vector<std::uint8_t> utf16;
  utf16.reserve(32u << 20);
  for (std::size_t i = 0; i + 1 < (16u << 20); ++i) utf16.insert(utf16.end(), {'a', 0});
  utf16.insert(utf16.end(), {0, 0});
  host_answers(state, {{13, ""}}, {false, std::move(utf16)});
}

// 64 MiB, the largest PNG the bridge takes; stored unchanged, so its bytes need not decode.
void BM_HostPng64MiB(benchmark::State& state) {
  host_answers(state, {{49300, "PNG"}}, {false, std::vector<std::uint8_t>(64u << 20, 'p')});
}

// Past every limit: dropped before it is collected, so the paste is an empty record.
void BM_HostAnswerOf100MiB(benchmark::State& state) {
  host_answers(state, {{13, ""}}, {false, std::vector<std::uint8_t>(100u << 20, 'x')});
}

BENCHMARK(BM_HostText16MiB)->Iterations(1)->Unit(benchmark::kSecond)->UseRealTime();
BENCHMARK(BM_HostPng64MiB)->Iterations(1)->Unit(benchmark::kSecond)->UseRealTime();
BENCHMARK(BM_HostAnswerOf100MiB)->Iterations(1)->Unit(benchmark::kSecond)->UseRealTime();

}  // namespace

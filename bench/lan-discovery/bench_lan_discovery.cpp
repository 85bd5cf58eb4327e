// The LAN scanner's costs: the scan thread's CPU for one round in which 256 hosts answer (limit
// 50 ms), and the wall time from `stop` to the end of the scan thread (limit 250 ms; the stop
// wakes the thread from its wait).
#include <benchmark/benchmark.h>

#include <thread>

#include "lan_discovery/scanner.hpp"
#include "nbstat_fixture.hpp"
#include "scan_fakes.hpp"

namespace ld = lan_discovery;
using namespace lan_discovery_test;

namespace {

void RoundOf256AnsweringHosts(benchmark::State& state) {
  const std::vector<ld::Network> networks = {{ip("10.0.0.1"), ip("255.255.0.0")}};
  for (auto _ : state) {
    state.PauseTiming();
    auto transport = std::make_shared<TransportScript>();
    auto checks = std::make_shared<ChecksScript>();
    auto queue = std::make_shared<bonjour_discovery::EventQueue>();
    FakeClock clock;
    ld::ScanEnvironment environment;
    environment.clock = clock.reader();
    environment.networks = [networks] { return networks; };
    ld::ScanState scan(std::move(environment), std::make_unique<FakeTransport>(transport),
                       std::make_unique<FakeChecks>(checks), queue, std::make_shared<std::atomic<bool>>(false),
                       std::make_shared<bonjour_discovery::ErrorSlot>(), std::make_shared<std::atomic<bool>>(false));
    state.ResumeTiming();
    scan.iterate();  // the round's sending
    state.PauseTiming();
    for (std::uint32_t i = 0; i < 256; ++i) {
      transport->netbios_answer(ld::Address(ip("10.0.1.0").to_uint() + i),
                                nbstat_answer(scan.transaction_id(), desktop7()));
    }
    state.ResumeTiming();
    for (int i = 0; i < 256; ++i) scan.iterate();
    state.PauseTiming();
    if (scan.hosts().size() != 256) state.SkipWithError("not every host was recorded");
    state.ResumeTiming();
  }
  state.SetLabel("scan-thread CPU per round, limit 50 ms");
}
BENCHMARK(RoundOf256AnsweringHosts)->Unit(benchmark::kMillisecond);

// Real sockets, but no network to probe: nothing leaves the machine.
void StopToThreadEnd(benchmark::State& state) {
  int phase = 0;
  for (auto _ : state) {
    auto transport = ld::open_udp_transport();
    if (!transport) {
      state.SkipWithError(transport.error().c_str());
      return;
    }
    ld::ScanEnvironment environment;
    environment.networks = [] { return std::vector<ld::Network>{}; };
    auto scanner = ld::start_with(std::move(environment), std::move(*transport),
                                  std::make_unique<FakeChecks>(std::make_shared<ChecksScript>()),
                                  std::make_shared<std::atomic<bool>>(false));
    if (!scanner) {
      state.SkipWithError("the scanner did not start");
      return;
    }
    // Stop at different points of the thread's wait.
    std::this_thread::sleep_for(std::chrono::milliseconds(50 + 37 * (phase++ % 6)));
    const auto started = std::chrono::steady_clock::now();
    (*scanner)->stop();
    state.SetIterationTime(std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count());
  }
  state.SetLabel("stop to thread end, limit 250 ms");
}
BENCHMARK(StopToThreadEnd)->UseManualTime()->Iterations(12)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();

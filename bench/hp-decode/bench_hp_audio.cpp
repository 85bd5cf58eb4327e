// The High Performance sound's decoding and playout (FDK AAC, our sink, PulseAudio's null sink)
// beside FDK decoding the same units alone and the run's pacing alone: CPU per second of audio.
// Receiving and SRTP are not in it. Without PULSE_SERVER it runs itself under a private server.
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <thread>
#include <vector>

#include "../support/pulse_main.hpp"
#include "aac_eld_units.hpp"
#include "media_native/aac_eld.hpp"

namespace {

constexpr int kUnitsPerSecond = 100;  // 480 frames at 48 kHz
constexpr int kSeconds = 10;

const std::vector<std::vector<std::uint8_t>>& units() {
  static const auto made = media_test::encode_sine(kUnitsPerSecond * kSeconds);
  return made;
}

void bare_fdk(benchmark::State& state) {
  std::vector<std::int16_t> out(960);
  for (auto _ : state) {
    auto fdk = media_native::aac_eld::open_fdk();
    if (!fdk) return state.SkipWithError("FDK refused the configuration");
    for (const auto& unit : units()) {
      if (!fdk->fill(unit) || !fdk->decode_frame(out)) return state.SkipWithError("FDK refused a unit");
    }
  }
  state.counters["cpu_per_audio_second"] =
      benchmark::Counter(static_cast<double>(kSeconds) * static_cast<double>(state.iterations()), benchmark::Counter::kIsRate |
                                                                                                   benchmark::Counter::kInvert);
}

// Paced as the host sends: a unit every 10 ms.
void sink_to_null_sink(benchmark::State& state) {
  for (auto _ : state) {
    auto decoder = media_native::aac_eld::AacEldSink::open(media_native::aac_eld::open_output_sink());
    if (!decoder) return state.SkipWithError("the sink did not open");
    const auto start = std::chrono::steady_clock::now();
    int index = 0;
    for (const auto& unit : units()) {
      std::this_thread::sleep_until(start + std::chrono::milliseconds(10) * index++);
      if (!decoder->decode(unit)) return state.SkipWithError("a unit was refused");
    }
  }
  state.counters["cpu_per_audio_second"] =
      benchmark::Counter(static_cast<double>(kSeconds) * static_cast<double>(state.iterations()), benchmark::Counter::kIsRate |
                                                                                                   benchmark::Counter::kInvert);
}

// The sink run's pacing alone, a wake-up every 10 ms with nothing to decode: what the receiving
// thread pays for the packets' arrival anyway, part of the sink run's figure.
void pacing_alone(benchmark::State& state) {
  for (auto _ : state) {
    const auto start = std::chrono::steady_clock::now();
    for (int index = 0; index < kUnitsPerSecond * kSeconds; ++index)
      std::this_thread::sleep_until(start + std::chrono::milliseconds(10) * index);
  }
  state.counters["cpu_per_audio_second"] =
      benchmark::Counter(static_cast<double>(kSeconds) * static_cast<double>(state.iterations()), benchmark::Counter::kIsRate |
                                                                                                   benchmark::Counter::kInvert);
}

// Process CPU, so that the sink's and the sound client's threads count; the counter is CPU
// seconds per second of audio.
BENCHMARK(bare_fdk)->MeasureProcessCPUTime()->Iterations(3)->Unit(benchmark::kMillisecond);
BENCHMARK(sink_to_null_sink)->MeasureProcessCPUTime()->Iterations(1)->Unit(benchmark::kMillisecond);
BENCHMARK(pacing_alone)->MeasureProcessCPUTime()->Iterations(1)->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) { return bench_support::run_with_pulse(argc, argv); }

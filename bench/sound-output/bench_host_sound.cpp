// 60 s of a 1 kHz sine pushed in 20 ms waves, as a host sends them, with a 100 ms pause every
// 5 s: each sound after a pause is found on the null sink's monitor to measure the delay from
// push to sink (the monitor's own ~20 ms fragment included).
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <thread>
#include <vector>

#include "../support/pulse_main.hpp"
#include "capture.hpp"
#include "media_native/pcm_output.hpp"

namespace {

using namespace std::chrono_literals;
constexpr std::uint32_t kRate = 48000;
constexpr std::size_t kWave = kRate / 50;  // frames per 20 ms

// Frame indexes where sound starts after at least 50 ms of silence.
std::vector<std::size_t> onsets(const std::vector<std::int16_t>& stereo) {
  std::vector<std::size_t> found;
  std::size_t quiet = 0;
  for (std::size_t f = 0; f < stereo.size() / 2; ++f) {
    const bool loud = std::abs(stereo[2 * f]) > 256;
    if (loud && quiet >= kRate / 20) found.push_back(f);
    quiet = loud ? 0 : quiet + 1;
  }
  return found;
}

// For each pushed onset (a monitor position), the delay to the first onset heard at or after it
// and before the next one, sorted. An underrun inside a sound adds a heard onset of its own, so
// pairing by order would measure against the wrong push.
std::vector<double> onset_delays_ms(const std::vector<std::uintmax_t>& pushed, const std::vector<std::size_t>& heard,
                                    std::uintmax_t start) {
  const auto at = [start](std::size_t frame) { return start + std::uintmax_t{frame} * 4; };
  std::vector<double> delays;
  auto h = heard.begin();
  for (std::size_t p = 0; p < pushed.size(); ++p) {
    h = std::find_if(h, heard.end(), [&](std::size_t frame) { return at(frame) >= pushed[p]; });
    if (h == heard.end()) break;
    if (p + 1 < pushed.size() && at(*h) >= pushed[p + 1]) continue;  // this sound was not heard
    delays.push_back(double(at(*h) - pushed[p]) / (kRate * 4) * 1000);
  }
  std::sort(delays.begin(), delays.end());
  return delays;
}

void BM_HostSoundIntoNullSink(benchmark::State& state) {
  for (auto _ : state) {
    auto* capture = host_sound::monitor();
    if (capture == nullptr) {
      state.SkipWithError("the monitor recording did not start");
      return;
    }
    auto output = media_native::pcm_output::PcmOutput::open(kRate, 2);
    if (!output) {
      state.SkipWithError("no PCM output");
      return;
    }
    const auto start = capture->mark();
    const auto wave = host_sound::sine(kRate, 1000, 0.02, 8000);
    const std::vector<std::int16_t> silence(kWave * 2, 0);
    std::vector<std::uintmax_t> pushed_onsets;
    auto next = std::chrono::steady_clock::now();
    bool pausing = true;  // the first wave is an onset too
    for (std::size_t i = 0; i < 3000; ++i) {
      const bool pause = i % 250 >= 245;
      if (!pause && pausing) pushed_onsets.push_back(capture->mark());
      pausing = pause;
      output->push_samples(pause ? silence : wave);
      next += 20ms;
      std::this_thread::sleep_until(next);
    }
    std::this_thread::sleep_for(500ms);
    const auto counters = output->counters();
    output.reset();
    const auto heard = onsets(capture->since(start));
    const auto delays = onset_delays_ms(pushed_onsets, heard, start);
    state.counters["underruns"] = double(counters.underrun_buffers);
    state.counters["overflow_samples"] = double(counters.overflow_samples);
    state.counters["onsets_heard"] = double(heard.size());
    state.counters["onsets_paired"] = double(delays.size());
    state.counters["delay_ms_median"] = delays.empty() ? -1 : delays[delays.size() / 2];
    state.counters["delay_ms_max"] = delays.empty() ? -1 : delays.back();
  }
}
BENCHMARK(BM_HostSoundIntoNullSink)->Iterations(1)->Unit(benchmark::kSecond)->UseRealTime();

}  // namespace

int main(int argc, char** argv) { return bench_support::run_with_pulse(argc, argv); }

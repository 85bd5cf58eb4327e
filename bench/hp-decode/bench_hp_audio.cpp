// The High Performance sound's decoding and playout (FDK AAC, our sink, PulseAudio's null sink),
// and the whole audio path with the receiver's SRTP and checks in front, beside FDK decoding the
// same units alone and the runs' pacing alone: CPU per second of audio. Without PULSE_SERVER it
// runs itself under a private server.
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <thread>
#include <vector>

#include "../support/media_receiver.hpp"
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

// The run's processor time as a share of one core per second of audio.
void per_audio_second(benchmark::State& state) {
  state.counters["cpu_per_audio_second"] = benchmark::Counter(static_cast<double>(kSeconds) * static_cast<double>(state.iterations()),
                                                              benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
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
  per_audio_second(state);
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
  per_audio_second(state);
}

using bench_support::Bytes;

// The units as the host sends them: RTP payload type 101, 480 samples apart, protected by libsrtp2.
const std::vector<Bytes>& datagrams() {
  static const std::vector<Bytes> made = [] {
    srtp_t sender = bench_support::libsrtp_session(bench_support::key_blob(), ssrc_any_outbound);
    std::vector<Bytes> out;
    std::uint32_t index = 0;
    for (const auto& unit : units()) {
      const std::uint32_t timestamp = index * 480;
      Bytes packet{0x80, 0x80 | 101, static_cast<std::uint8_t>(index >> 8), static_cast<std::uint8_t>(index),
                   static_cast<std::uint8_t>(timestamp >> 24), static_cast<std::uint8_t>(timestamp >> 16),
                   static_cast<std::uint8_t>(timestamp >> 8), static_cast<std::uint8_t>(timestamp), 0, 0, 0, 77};
      packet.insert(packet.end(), unit.begin(), unit.end());
      bench_support::protect(sender, packet);
      out.push_back(std::move(packet));
      ++index;
    }
    srtp_dealloc(sender);
    return out;
  }();
  return made;
}

// The receiver's audio leg as a session runs it, paced as the host sends (a unit every 10 ms), with
// its 20 ms and 500 ms ticks: SRTP, the sequence check, FDK, the sink and PulseAudio's null sink.
void receiver_to_null_sink(benchmark::State& state) {
  Bytes buffer(vnc_engine::media::receive_buffer_size);
  std::uint64_t played = 0;
  for (auto _ : state) {
    auto audio = media_native::aac_eld::AacEldSink::open(media_native::aac_eld::open_output_sink());
    if (!audio) return state.SkipWithError("the sink did not open");
    auto made = bench_support::make_receiver(std::move(audio), vnc_engine::media::VideoCodec::Hevc);
    if (!made) return state.SkipWithError("the receiver could not be made");
    auto& receiver = *made->first;
    const auto begin = std::chrono::steady_clock::now();
    bench_support::ReceiverTicks ticks;
    for (std::size_t i = 0; i < datagrams().size(); ++i) {
      std::this_thread::sleep_until(begin + std::chrono::milliseconds(10) * i);
      std::memcpy(buffer.data(), datagrams()[i].data(), datagrams()[i].size());
      receiver.on_audio_datagram(std::span(buffer).first(datagrams()[i].size()), false);
      ticks.at(receiver, i * 10);
    }
    played = receiver.stats().audio_packets;
  }
  if (played != datagrams().size()) state.SkipWithError("not every unit reached the sink");
  per_audio_second(state);
}

// The sink run's pacing alone, a wake-up every 10 ms with nothing to decode: what the receiving
// thread pays for the packets' arrival anyway, part of the sink run's figure.
void pacing_alone(benchmark::State& state) {
  for (auto _ : state) {
    const auto start = std::chrono::steady_clock::now();
    for (int index = 0; index < kUnitsPerSecond * kSeconds; ++index)
      std::this_thread::sleep_until(start + std::chrono::milliseconds(10) * index);
  }
  per_audio_second(state);
}

// Process CPU, so that the sink's and the sound client's threads count; the counter is CPU
// seconds per second of audio.
BENCHMARK(bare_fdk)->MeasureProcessCPUTime()->Iterations(3)->Unit(benchmark::kMillisecond);
BENCHMARK(sink_to_null_sink)->MeasureProcessCPUTime()->Iterations(1)->Unit(benchmark::kMillisecond);
BENCHMARK(receiver_to_null_sink)->MeasureProcessCPUTime()->Iterations(1)->Unit(benchmark::kMillisecond);
BENCHMARK(pacing_alone)->MeasureProcessCPUTime()->Iterations(1)->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) { return bench_support::run_with_pulse(argc, argv); }

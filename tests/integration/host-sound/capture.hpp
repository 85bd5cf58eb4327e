// Recording what the private PulseAudio's null sink played, and measuring the tone in it.
#pragma once

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>
#include <vector>

#include "processes.hpp"

namespace host_sound {

// parec on the sink's monitor at 48000 Hz stereo into a file, from start to stop. The null sink
// keeps its long idle latency until the recording has begun to arrive, so start waits for that.
class Capture {
 public:
  explicit Capture(std::string path) : path_(std::move(path)) {}
  ~Capture() {
    stop();
    std::filesystem::remove(path_);
  }

  bool start() {
    std::filesystem::remove(path_);
    const char* monitor = std::getenv("PULSE_MONITOR");
    pid_ = integration_support::start_process(
        {"sh", "-c",
         "exec parec -d \"$0\" --raw --format=s16le --rate=48000 --channels=2 --latency-msec=20 >\"$1\" 2>/dev/null",
         monitor ? monitor : "", path_});
    return pid_ > 0 && integration_support::wait_until([&] { return mark() > 0; }, std::chrono::seconds(10));
  }

  // Where the recording stands now, in bytes; what is played from here on lies beyond it.
  std::uintmax_t mark() const {
    std::error_code error;
    const auto size = std::filesystem::file_size(path_, error);
    return error ? 0 : size;
  }

  // Interleaved stereo samples recorded since `from`.
  std::vector<std::int16_t> since(std::uintmax_t from) const {
    std::ifstream in(path_, std::ios::binary);
    in.seekg(static_cast<std::streamoff>(from & ~std::uintmax_t{3}));
    const std::vector<char> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    std::vector<std::int16_t> samples(bytes.size() / 4 * 2);
    for (std::size_t i = 0; i < samples.size(); ++i)
      samples[i] = static_cast<std::int16_t>(static_cast<std::uint8_t>(bytes[2 * i]) |
                                             static_cast<std::uint8_t>(bytes[2 * i + 1]) << 8);
    return samples;
  }

  void stop() {
    if (pid_ <= 0) return;
    ::kill(pid_, SIGTERM);
    ::waitpid(pid_, nullptr, 0);
    pid_ = -1;
  }

 private:
  std::string path_;
  pid_t pid_ = -1;
};

// The one recording every case of the process shares; nullptr when it could not start.
inline Capture* monitor() {
  static const std::unique_ptr<Capture> shared = [] {
    auto capture = std::make_unique<Capture>(
        (std::filesystem::temp_directory_path() / ("velmarquin-monitor-" + std::to_string(::getpid()) + ".raw"))
            .string());
    return capture->start() ? std::move(capture) : nullptr;
  }();
  return shared.get();
}

struct Tone {
  double seconds = 0;  // of sound, silence left out
  double rms_left = 0;
  double rms_right = 0;
  double frequency = 0;  // from the left channel's rising zero crossings
};

// Interleaved stereo at 48000 Hz, measured over its 10 ms blocks of unbroken sound: a loaded
// machine may leave gaps in playback, which say nothing of level or pitch.
inline Tone measure(const std::vector<std::int16_t>& stereo) {
  constexpr std::size_t kBlock = 480;
  const std::size_t frames = stereo.size() / 2;
  Tone tone;
  double left = 0, right = 0;
  std::size_t rising = 0, blocks = 0;
  for (std::size_t start = 0; start + kBlock <= frames; start += kBlock) {
    std::size_t quiet = 0, longest_quiet = 0;
    for (std::size_t f = start; f < start + kBlock; ++f) {
      quiet = std::abs(stereo[2 * f]) <= 64 && std::abs(stereo[2 * f + 1]) <= 64 ? quiet + 1 : 0;
      longest_quiet = std::max(longest_quiet, quiet);
    }
    if (longest_quiet >= 24) continue;  // half a period of silence: a gap, or no sound at all
    ++blocks;
    for (std::size_t f = start; f < start + kBlock; ++f) {
      left += double(stereo[2 * f]) * stereo[2 * f];
      right += double(stereo[2 * f + 1]) * stereo[2 * f + 1];
      if (f > start && stereo[2 * (f - 1)] < 0 && stereo[2 * f] >= 0) ++rising;
    }
    if (start > 0 && stereo[2 * (start - 1)] < 0 && stereo[2 * start] >= 0) ++rising;
  }
  if (blocks == 0) return tone;
  const double count = double(blocks * kBlock);
  tone.seconds = count / 48000.0;
  tone.rms_left = std::sqrt(left / count);
  tone.rms_right = std::sqrt(right / count);
  tone.frequency = double(rising) / tone.seconds;
  return tone;
}

// `seconds` of a sine at `frequency` Hz, stereo, of the given peak.
inline std::vector<std::int16_t> sine(std::uint32_t rate, double frequency, double seconds, double peak) {
  const auto frames = static_cast<std::size_t>(rate * seconds);
  std::vector<std::int16_t> out(frames * 2);
  for (std::size_t f = 0; f < frames; ++f) {
    const auto value = static_cast<std::int16_t>(std::lround(peak * std::sin(2 * M_PI * frequency * double(f) / rate)));
    out[2 * f] = out[2 * f + 1] = value;
  }
  return out;
}

}  // namespace host_sound

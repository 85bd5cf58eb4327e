#include "apple_media/pcm.hpp"

#include <algorithm>
#include <cmath>
#include <limits>

namespace apple_media::pcm {
namespace {

constexpr auto kStartAfter = std::chrono::milliseconds(120);

std::int32_t fixed_gain(float value) {
  if (!std::isfinite(value)) return 65536;
  return static_cast<std::int32_t>(std::lround(std::clamp(value, 0.0f, 1.0f) * 65536.0));
}

std::int16_t scaled(std::int16_t sample, std::int32_t gain) {
  if (gain == 65536) return sample;
  const auto product = static_cast<std::uint32_t>(static_cast<std::int32_t>(sample) * gain);
  return static_cast<std::int16_t>(static_cast<std::uint16_t>(static_cast<std::int32_t>(product) >> 16));
}

}  // namespace

PcmBuffer::PcmBuffer(std::uint32_t rate, std::uint16_t channels)
    : channels_(std::max<std::uint64_t>(channels, 1)),
      start_threshold_(std::uint64_t{rate} * 120 / 1000 * channels_),
      capacity_(std::uint64_t{rate} * 480 / 1000 * channels_) {}

void PcmBuffer::note_first_push(Clock::time_point now) {
  if (!started_ && !first_push_) first_push_ = now;
}

void PcmBuffer::push(std::span<const std::int16_t> samples, Clock::time_point now) {
  const std::size_t whole = samples.size() / channels_ * channels_;
  if (whole == 0) return;
  note_first_push(now);
  if (whole >= capacity_) {
    // Everything older would be trimmed away at once: copy only the newest capacity.
    overflow_samples += ring_.size() + (whole - capacity_);
    ring_.clear();
    ring_.insert(ring_.end(), samples.begin() + static_cast<std::ptrdiff_t>(whole - capacity_),
                 samples.begin() + static_cast<std::ptrdiff_t>(whole));
    return;
  }
  ring_.insert(ring_.end(), samples.begin(), samples.begin() + static_cast<std::ptrdiff_t>(whole));
  trim();
}

void PcmBuffer::push_silence(std::uint64_t frames, Clock::time_point now) {
  note_first_push(now);
  const std::uint64_t count =
      frames > std::numeric_limits<std::uint64_t>::max() / channels_ ? std::numeric_limits<std::uint64_t>::max()
                                                                     : frames * channels_;
  // More than the capacity would be trimmed away at once: only what can stay is appended.
  const std::uint64_t kept = std::min<std::uint64_t>(count, capacity_ + channels_);
  overflow_samples += count - kept;
  ring_.insert(ring_.end(), kept, 0);
  trim();
}

void PcmBuffer::trim() {
  if (ring_.size() <= capacity_) return;
  const std::uint64_t excess = ring_.size() - capacity_;
  const std::uint64_t drop = std::min<std::uint64_t>((excess + channels_ - 1) / channels_ * channels_, ring_.size());
  ring_.erase(ring_.begin(), ring_.begin() + static_cast<std::ptrdiff_t>(drop));
  overflow_samples += drop;
}

void PcmBuffer::fill(std::span<std::uint8_t> out, Clock::time_point now) {
  if (!started_) {
    const bool waited = first_push_ && now >= *first_push_ && now - *first_push_ >= kStartAfter;
    if (ring_.size() < start_threshold_ && !waited) {
      std::fill(out.begin(), out.end(), 0);
      return;
    }
    started_ = true;
    first_push_.reset();
  }
  const std::int32_t larger = std::max(gain_left_, gain_right_);
  std::size_t written = 0;
  for (std::size_t p = 0; p < out.size() / 2; ++p) {
    if (ring_.empty()) {
      ++underrun_buffers;
      started_ = false;
      break;
    }
    const std::int16_t sample = ring_.front();
    ring_.pop_front();
    std::int32_t gain = larger;
    if (channels_ >= 2) {
      const std::uint64_t channel = p % channels_;
      gain = channel == 0 ? gain_left_ : channel == 1 ? gain_right_ : larger;
    }
    const auto value = static_cast<std::uint16_t>(scaled(sample, gain));
    out[2 * p] = static_cast<std::uint8_t>(value);
    out[2 * p + 1] = static_cast<std::uint8_t>(value >> 8);
    written = 2 * (p + 1);
  }
  std::fill(out.begin() + static_cast<std::ptrdiff_t>(written), out.end(), 0);
}

void PcmBuffer::set_gain(float left, float right) {
  gain_left_ = fixed_gain(left);
  gain_right_ = fixed_gain(right);
}

}  // namespace apple_media::pcm

// The host's H.264 payload forms: single NAL units and FU-B fragments, both with a decoding order
// number, and config packets whose "avc1" sample entry carries the parameter sets.
#pragma once

#include "apple_media/error.hpp"

#include <cstdint>
#include <span>
#include <variant>
#include <vector>

namespace apple_media::h264 {

struct Config {
  std::span<const std::uint8_t> body;  // the "avc1" sample entry
};

struct Single {
  std::uint8_t nal_header = 0;
  std::uint16_t don = 0;
  std::span<const std::uint8_t> body;  // after the NAL header
};

struct Fragment {
  std::uint8_t nal_header = 0;  // rebuilt from indicator and FU header
  bool start = false;
  bool end = false;
  std::uint16_t don = 0;
  std::span<const std::uint8_t> body;
};

using H264Payload = std::variant<Config, Single, Fragment>;

struct ParameterSets {
  std::vector<std::vector<std::uint8_t>> sps;  // each from its NAL header byte
  std::vector<std::vector<std::uint8_t>> pps;

  friend bool operator==(const ParameterSets&, const ParameterSets&) = default;
};

MediaResult<H264Payload> parse_payload(std::span<const std::uint8_t> payload);
MediaResult<ParameterSets> parse_sample_entry(std::span<const std::uint8_t> body);

}  // namespace apple_media::h264

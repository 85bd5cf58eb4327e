// The host's HEVC payload forms (DONL in every packet, aggregation without DOND) and the id of a
// picture parameter set.
#pragma once

#include "apple_media/error.hpp"

#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <variant>

namespace apple_media::hevc {

struct Single {
  std::array<std::uint8_t, 2> nal_header{};
  std::uint16_t donl = 0;
  std::span<const std::uint8_t> body;  // after the two header bytes
};

struct Aggregation {
  std::uint16_t donl = 0;
  std::span<const std::uint8_t> body;  // units, each behind a 16-bit size
};

struct Fragment {
  bool start = false;
  bool end = false;
  std::uint16_t donl = 0;
  std::array<std::uint8_t, 2> nal_header{};  // rebuilt from payload and FU headers
  std::span<const std::uint8_t> body;
};

using HevcPayload = std::variant<Single, Aggregation, Fragment>;

inline std::uint8_t nal_type(std::uint8_t first_byte) { return (first_byte >> 1) & 0x3F; }

MediaResult<HevcPayload> parse_payload(std::span<const std::uint8_t> payload);

// The pps_pic_parameter_set_id of a PPS NAL unit that starts with its two header bytes.
std::optional<std::uint64_t> pps_id(std::span<const std::uint8_t> pps);

}  // namespace apple_media::hevc

// One display of an Apple host, as its display-info rectangles describe it.
#pragma once

#include <cstdint>

namespace rfb_protocol::types {

struct RemoteDisplay {
  std::uint32_t id = 0;
  // The host's signed left and top, kept as their 16-bit patterns.
  std::uint16_t x = 0;
  std::uint16_t y = 0;
  std::uint16_t width = 0;
  std::uint16_t height = 0;
  bool is_main = false;

  friend bool operator==(const RemoteDisplay&, const RemoteDisplay&) = default;
};

}  // namespace rfb_protocol::types

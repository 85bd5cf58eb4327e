// Push and pop sequences into the video reorder buffer: each step is an operation byte and, for
// a push, SSRC, sequence, timestamp, marker and a length-prefixed payload.
#include "apple_media/reorder.hpp"

#include <cstddef>
#include <cstdint>
#include <span>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  const bool h264 = data[0] & 1;
  apple_media::MediaLimits limits{};
  if (data[0] & 2) {
    limits.max_pending_groups = 4;
    limits.max_packets_per_group = 8;
    limits.max_nal_units = 4;
    limits.max_access_unit_bytes = 512;
  }
  apple_media::reorder::Reorderer reorderer(limits, h264);
  std::span<const std::uint8_t> rest(data + 1, size - 1);
  std::uint64_t now = 0;
  while (!rest.empty()) {
    const std::uint8_t op = rest[0];
    rest = rest.subspan(1);
    now += op >> 4;
    if ((op & 3) == 0) {
      while (auto unit = reorderer.pop(now * 10)) {
        if (unit->nal_units.size() > limits.max_nal_units) __builtin_trap();
      }
      continue;
    }
    if (rest.size() < 5) break;
    const std::uint32_t ssrc = rest[0] & 3;
    const auto sequence = static_cast<std::uint16_t>(rest[1] << 8 | rest[2]);
    const std::uint32_t timestamp = rest[3];
    const std::size_t length = std::min<std::size_t>(rest[4], rest.size() - 5);
    (void)reorderer.push(ssrc, sequence, timestamp, op & 4, rest.subspan(5, length), now * 10);
    if (reorderer.buffered_bytes() > apple_media::reorder::Reorderer::max_buffered_bytes) __builtin_trap();
    rest = rest.subspan(5 + length);
  }
  return 0;
}

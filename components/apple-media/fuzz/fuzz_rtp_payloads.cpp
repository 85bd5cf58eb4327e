// Host RTP payloads: the first byte chooses the reader.
#include "apple_media/h264.hpp"
#include "apple_media/hevc.hpp"
#include "apple_media/rtp.hpp"

#include <cstddef>
#include <cstdint>
#include <span>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  const std::span<const std::uint8_t> rest(data + 1, size - 1);
  switch (data[0] % 5) {
    case 0: {
      const auto header = apple_media::rtp::parse_header(rest);
      if (header) {
        if (header->payload_offset > rest.size()) __builtin_trap();
        (void)apple_media::rtp::strip_padding(*header, rest.subspan(header->payload_offset));
      }
      break;
    }
    case 1: (void)apple_media::h264::parse_payload(rest); break;
    case 2: (void)apple_media::hevc::parse_payload(rest); break;
    case 3: (void)apple_media::h264::parse_sample_entry(rest); break;
    case 4: (void)apple_media::hevc::pps_id(rest); break;
  }
  return 0;
}

// Runs the handshake record parsers over the same host bytes: version banner, pixel format
// and pixel conversion, the Apple ServerInit prefix, console-session record and selection ack.
#include <cstdint>
#include <cstdlib>
#include <span>

#include "rfb_protocol/types.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace rfb_protocol::types;
  const std::span input(data, size);

  if (const auto version = RfbVersion::parse(input)) {
    if (version->major > 999 || version->minor > 999) std::abort();
  }
  if (const auto format = PixelFormat::parse(input)) {
    if (!format->is_valid()) std::abort();
    // What a valid format writes, it reads back unchanged.
    const auto again = PixelFormat::parse(format->to_bytes());
    if (!again || *again != *format) std::abort();
    const auto pixel = format->decode_pixel(input.subspan(16));
    if (pixel && (*pixel)[3] != 255) std::abort();
  }
  if (const auto prefix = parse_apple_server_init_prefix(input)) {
    if (prefix->second.size() != size - kAppleServerInitPrefixSize) std::abort();
  }
  (void)parse_apple_session_record(input);
  if (const auto ack = parse_session_select_ack(input)) {
    if (ack->accepted != (ack->status == 0)) std::abort();
    if (ack->record && ack->record->console_user.size() > 3 * 64) std::abort();
  }
  return 0;
}

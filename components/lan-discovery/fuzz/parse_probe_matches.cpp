// Any text on the WS-Discovery socket, decoded as the scanner decodes it.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "bonjour_discovery/text.hpp"
#include "lan_discovery/wsd.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view bytes(reinterpret_cast<const char*>(data), size);
  const std::string text = bonjour_discovery::lenient_utf8(bytes, bytes.size());
  const auto matches = lan_discovery::wsd::parse_probe_matches(text);
  // Every match needs at least "<ProbeMatch/>" of its own.
  if (matches.size() > text.size() / 13 + 1) std::abort();
  return 0;
}

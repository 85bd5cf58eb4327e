// Any bytes as a name from the network: the first byte picks the limit; the result is valid
// UTF-8 of at most that many characters, with no control character and no outer white space.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "bonjour_discovery/source.hpp"
#include "bonjour_discovery/text.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  const std::size_t limit = data[0];
  const std::string_view text(reinterpret_cast<const char*>(data + 1), size - 1);
  const std::string cleaned = bonjour_discovery::clean_text(text, limit);
  const auto points = bonjour_discovery::decode_utf8(cleaned);
  if (points.size() > limit) std::abort();
  for (const auto& cp : points) {
    if (cp.value == 0xfffd && cp.length == 1) std::abort();  // not valid UTF-8
    if (cp.value <= 0x1f || (cp.value >= 0x7f && cp.value <= 0x9f)) std::abort();
  }
  if (!points.empty() && (bonjour_discovery::is_white_space(points.front().value) ||
                          bonjour_discovery::is_white_space(points.back().value))) {
    std::abort();
  }
  return 0;
}

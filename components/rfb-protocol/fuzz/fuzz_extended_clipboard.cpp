// Feeds a server's extended-clipboard body (a flags word, then the rest) to the parser, and
// sends any text it yields back through provide and parse again.
#include <cstdint>
#include <cstdlib>
#include <span>
#include <string>

#include "rfb_protocol/extclip.hpp"

namespace {

constexpr std::uint64_t kLimit = 1 << 20;

std::uint32_t read_flags(const std::uint8_t* data) {
  return (std::uint32_t{data[0]} << 24) | (std::uint32_t{data[1]} << 16) | (std::uint32_t{data[2]} << 8) | data[3];
}

// What the receiving side does to line ends: each CR LF pair becomes LF.
std::string fold(const std::string& text) {
  std::string out;
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '\r' && i + 1 < text.size() && text[i + 1] == '\n') continue;
    out += text[i];
  }
  return out;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace rfb_protocol::extclip;
  if (size < 4) return 0;
  const auto parsed = parse(read_flags(data), std::span(data + 4, size - 4), kLimit);
  if (!parsed) return 0;
  const auto* provided = std::get_if<Provide>(&*parsed);
  if (!provided || !provided->text) return 0;
  if (provided->text->size() > kLimit) std::abort();
  const auto message = provide(*provided->text);
  if (!message) std::abort();
  // Adding CRs before bare LFs and folding them again is the same as folding alone.
  const auto again = parse(kProvide | kText, std::span(*message).subspan(12), 4 * kLimit);
  if (!again) std::abort();
  const auto* back = std::get_if<Provide>(&*again);
  if (!back || back->text != fold(*provided->text)) std::abort();
  return 0;
}

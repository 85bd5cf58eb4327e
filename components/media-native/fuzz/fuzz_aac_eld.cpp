// Host bytes as AAC-ELD units into the sink: a length byte before each unit. The decoder's
// configuration is constant, never host input.
#include <cstddef>
#include <cstdint>
#include <span>

#include "media_native/aac_eld.hpp"

namespace {
struct NullSink : media_native::aac_eld::SampleSink {
  void push_samples(std::span<const std::int16_t>) override {}
  void push_silence(std::uint64_t) override {}
};
}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  auto decoder = media_native::aac_eld::AacEldSink::open(std::make_shared<NullSink>());
  if (!decoder) return 0;
  std::span<const std::uint8_t> input(data, size);
  while (!input.empty()) {
    const std::size_t length = std::min<std::size_t>(input[0], input.size() - 1);
    (void)decoder->decode(input.subspan(1, length));
    input = input.subspan(1 + length);
  }
  return 0;
}

// The server-stream decoder over arbitrary bytes: a small framebuffer, tight limits, and the
// input delivered in pieces whose sizes come from the input itself, so that resumption is
// exercised along with every parser.
#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

#include "framebuffer/framebuffer.hpp"
#include "rfb_protocol/decoder/decoder.hpp"
#include "rfb_protocol/decoder/framebuffer_sink.hpp"
#include "rfb_protocol/testing/decoder_fuzz_input.hpp"

namespace dec = rfb_protocol::decoder;
using rfb_protocol::testing::kFuzzHeight;
using rfb_protocol::testing::kFuzzWidth;

namespace {

// What a connection keeps, made once: a run then costs what its input costs, not the set-up of a
// framebuffer and a workspace (whose large blocks are mapped and unmapped each time). Each run
// starts from the state of a new connection; only the pixels stay, which no decoder branches on.
struct Connection {
  framebuffer::Framebuffer framebuffer;
  dec::DecodeWorkspace workspace{kFuzzWidth};
};

Connection& connection() {
  static Connection* kept = [] {
    auto fb = framebuffer::Framebuffer::create(std::make_shared<framebuffer::HeapStorageProvider>(), kFuzzWidth, kFuzzHeight);
    if (!fb) __builtin_trap();
    return new Connection{std::move(*fb)};
  }();
  return *kept;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 2) return 0;
  // First byte: framebuffer geometry and chunking; second: pixel format choice.
  const std::uint8_t shape = data[0];
  const std::uint8_t format_choice = data[1];
  data += 2;
  size -= 2;

  const auto format = rfb_protocol::testing::fuzz_pixel_format(format_choice);
  const auto limits = rfb_protocol::testing::fuzz_limits();

  auto& [fb, workspace] = connection();
  // A desktop-size rectangle of the previous run may have resized it.
  if ((fb.width() != kFuzzWidth || fb.height() != kFuzzHeight) && !fb.resize(kFuzzWidth, kFuzzHeight)) __builtin_trap();
  workspace.reset();
  auto decoder = dec::Decoder::create(format, kFuzzWidth, kFuzzHeight, limits);
  if (!decoder) return 0;
  dec::FramebufferSink sink(fb);

  const std::size_t chunk = (shape & 0x80) ? 1 + (shape & 0x7F) : size;
  std::vector<std::uint8_t> pending;
  std::size_t offset = 0;
  for (;;) {
    const std::size_t n = std::min(chunk, size - offset);
    pending.insert(pending.end(), data + offset, data + offset + n);
    offset += n;
    bool small_budget = (shape & 0x40) != 0;
    for (int guard = 0; guard < 1 << 20; ++guard) {
      // A small output budget exercises the budget paths; a unit larger than it gets a full one.
      dec::DecodeBudget budget;
      if (small_budget) budget.output_bytes = 64 + (guard % 7) * 16;
      auto step = decoder->next(pending, sink, workspace, budget);
      if (!step) return 0;
      if (std::holds_alternative<dec::DecodeStep::NeedMoreInput>(step->value)) break;
      small_budget = (shape & 0x40) != 0 && !std::holds_alternative<dec::DecodeStep::BudgetExhausted>(step->value);
      const auto used = static_cast<std::ptrdiff_t>(step->consumed());
      if (used > static_cast<std::ptrdiff_t>(pending.size())) __builtin_trap();
      pending.erase(pending.begin(), pending.begin() + used);
    }
    if (offset >= size) break;
  }
  return 0;
}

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

namespace dec = rfb_protocol::decoder;

namespace {

constexpr std::uint32_t kWidth = 320;  // the captured seeds' size; wider updates are refused
constexpr std::uint32_t kHeight = 240;

// What a connection keeps, made once: a run then costs what its input costs, not the set-up of a
// framebuffer and a workspace (whose large blocks are mapped and unmapped each time). Each run
// starts from the state of a new connection; only the pixels stay, which no decoder branches on.
struct Connection {
  framebuffer::Framebuffer framebuffer;
  dec::DecodeWorkspace workspace{kWidth};
};

Connection& connection() {
  static Connection* kept = [] {
    auto fb = framebuffer::Framebuffer::create(std::make_shared<framebuffer::HeapStorageProvider>(), kWidth, kHeight);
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

  rfb_protocol::types::PixelFormat format;
  switch (format_choice % 4) {
    case 1: format = {16, 16, false, true, 31, 63, 31, 11, 5, 0}; break;
    case 2: format = {32, 32, true, true, 255, 255, 255, 0, 8, 16}; break;
    case 3: format = {8, 8, false, true, 7, 7, 3, 0, 3, 6}; break;
    default: break;
  }
  dec::DecoderLimits limits;
  limits.max_framebuffer_bytes = 4u << 20;
  limits.max_clipboard_bytes = 1u << 16;
  limits.max_compressed_payload = 1u << 20;
  limits.max_displays = 8;
  limits.max_media_info_payload = 4096;
  limits.max_width = 1024;
  limits.max_height = 1024;
  limits.max_cursor_dimension = 64;
  limits.max_rectangles_per_update = 256;

  auto& [fb, workspace] = connection();
  // A desktop-size rectangle of the previous run may have resized it.
  if ((fb.width() != kWidth || fb.height() != kHeight) && !fb.resize(kWidth, kHeight)) __builtin_trap();
  workspace.reset();
  auto decoder = dec::Decoder::create(format, kWidth, kHeight, limits);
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

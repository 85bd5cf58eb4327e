// The graphics pipeline on whole channel messages, drawn into the CPU compositor under a small
// ceiling: decompression, parsing, the surface and cache model, clipping and the codecs.
#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>

#include "logging/log.hpp"
#include "rdp_engine/egfx/pipeline.hpp"
#include "rdp_engine/egfx/tile_codecs.hpp"
#include "rdp_engine/testing/software_compositor.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace rdp_engine;
  constexpr std::uint64_t ceiling = 4 * 1024 * 1024;
  static const bool quiet = [] {
    logging::remove_stderr_sink();
    logging::set_filter(logging::Filter::parse("off"));
    return true;
  }();
  (void)quiet;
  auto compositor = velmarquin::gfx::share_compositor(std::make_unique<testing::SoftwareCompositor>(2048));
  egfx::GraphicsPipeline pipeline(compositor, egfx::make_tile_codecs(), ceiling);
  (void)pipeline.start();
  // Messages are cut at each 0xE0/0xE1 descriptor that follows a 0xFF byte, so one input
  // can carry several.
  std::size_t begin = 0;
  for (std::size_t i = 1; i <= size; ++i) {
    if (i == size || (data[i - 1] == 0xFF && i + 1 < size && (data[i] == 0xE0 || data[i] == 0xE1))) {
      const std::size_t end = i == size ? size : i - 1;
      if (end > begin) (void)pipeline.process(std::span<const std::uint8_t>(data + begin, end - begin));
      begin = i;
    }
  }
  return 0;
}

// RemoteFX commands on arbitrary bytes, drawn into a 256x256 surface; the first two bytes place
// the destination, so that tiles are cut at the surface and clipped by regions; an odd first
// byte decodes on two decode threads.
#include "rdp_engine/remotefx/remotefx.hpp"

#include "../tests/unit/surface_compositor.hpp"

#include <cstddef>
#include <cstdint>
#include <span>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 2) {
    return 0;
  }
  static rdp_engine::remotefx::RemoteFxScratch scratch;
  static rdp_engine::test::SurfaceCompositor compositor;
  static const bool created = compositor.create_surface(1, 256, 256).has_value();
  (void)created;
  compositor.writes.clear();
  rdp_engine::egfx::TileSink sink{compositor, 1};
  const rdp_engine::egfx::Rect16 destination{data[0], data[1], static_cast<std::uint16_t>(data[0] + 200),
                                             static_cast<std::uint16_t>(data[1] + 150)};
  static rdp_engine::threads::DecodeThreads two(2);
  (void)rdp_engine::remotefx::decode_remotefx_tiles(scratch, std::span(data + 2, size - 2), destination, 256, 256,
                                                    sink, (data[0] & 1) ? two : rdp_engine::threads::no_threads());
  return 0;
}

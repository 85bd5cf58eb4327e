// Progressive commands on arbitrary bytes. The decoder and its grids live across inputs, as they
// live across commands; the first byte picks one of two surface sizes and whether a pipeline
// frame is open, so that grids are made, replaced and written from earlier passes; another bit
// decodes on two decode threads.
#include "rdp_engine/progressive/progressive.hpp"

#include "../tests/unit/surface_compositor.hpp"

#include <cstddef>
#include <cstdint>
#include <span>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 1) {
    return 0;
  }
  // A small store keeps the kept state bounded however long the run.
  static rdp_engine::progressive::ProgressiveDecoder decoder(rdp_engine::progressive::TileStore(64));
  static rdp_engine::test::SurfaceCompositor compositor;
  static const bool created = compositor.create_surface(1, 300, 200).has_value() &&
                              compositor.create_surface(2, 64, 70).has_value();
  (void)created;
  compositor.writes.clear();
  const std::uint16_t id = (data[0] & 1) ? 1 : 2;
  if (data[0] & 2) {
    decoder.begin_frame();
  } else {
    decoder.end_frame();
  }
  if ((data[0] & 0xF0) == 0xF0) {
    decoder.discard_surface(id);
  }
  static rdp_engine::threads::DecodeThreads two(2);
  rdp_engine::egfx::TileSink sink{compositor, id};
  (void)rdp_engine::progressive::decode_progressive_blocks(decoder, id, id == 1 ? 300 : 64, id == 1 ? 200 : 70,
                                                           std::span(data + 1, size - 1), sink,
                                                           (data[0] & 4) ? two : rdp_engine::threads::no_threads());
  return 0;
}

// Our RDP decoders beside FreeRDP's on the same bytes in one process: each payload is made at
// start-up by FreeRDP's encoders (ZGFX: by the test tree's encoder) from a 1920 x 1080 picture,
// both sides decode it into 32-bit pixels, and the pictures must agree before a row is timed.
// The process runs on one processor and FreeRDP's contexts without threads; with --threaded, on
// four processors, ours on the session's default decode threads and FreeRDP's contexts on its
// thread pool. --check only compares the pictures, in both forms.
#include "framebuffer/framebuffer.hpp"
#include "framebuffer/shared_framebuffer.hpp"
#include "rdp_engine/clearcodec/clearcodec.hpp"
#include "rdp_engine/egfx/avc.hpp"
#include "rdp_engine/egfx/pipeline.hpp"
#include "rdp_engine/graphics/graphics.hpp"
#include "rdp_engine/nscodec/nscodec.hpp"
#include "rdp_engine/planar/planar.hpp"
#include "rdp_engine/progressive/progressive.hpp"
#include "rdp_engine/remotefx/remotefx.hpp"
#include "rdp_engine/session/pending_output.hpp"
#include "rdp_engine/threads/decode_threads.hpp"
#include "rdp_engine/zgfx/zgfx.hpp"
#include "session_core/decode_threads.hpp"
#include "rdp_engine/testing/software_compositor.hpp"
#include "surface_compositor.hpp"

#include <benchmark/benchmark.h>
#include <freerdp/codec/clear.h>
#include <freerdp/codec/h264.h>
#include <freerdp/codec/interleaved.h>
#include <freerdp/codec/nsc.h>
#include <freerdp/codec/planar.h>
#include <freerdp/codec/progressive.h>
#include <freerdp/codec/region.h>
#include <freerdp/codec/rfx.h>
#include <freerdp/codec/zgfx.h>
#include <freerdp/settings.h>
#include <sched.h>
#include <winpr/stream.h>

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace {

constexpr std::uint32_t width = 1920, height = 1080;
using Bytes = std::vector<std::uint8_t>;

// The threaded column: set before the rows are made.
bool threaded = false;
std::size_t our_threads() { return threaded ? session_core::default_decode_threads() : 0; }
std::uint32_t freerdp_threading() { return threaded ? 0 : THREADING_FLAGS_DISABLE_THREADS; }

Bytes picture() {
  Bytes bgrx(std::size_t{width} * height * 4);
  for (std::uint32_t y = 0; y < height; ++y) {
    for (std::uint32_t x = 0; x < width; ++x) {
      std::uint8_t* p = &bgrx[(std::size_t{y} * width + x) * 4];
      const double v = std::sin(x / 9.0) + std::sin(y / 7.0) + std::sin((x + y) / 13.0);
      const bool text = ((x / 3) * 7 + (y / 5) * 13) % 11 < 3 && (y % 16) < 11 && x > width / 2;
      p[0] = text ? 20 : static_cast<std::uint8_t>(127 + 40 * v);
      p[1] = text ? 20 : static_cast<std::uint8_t>(y * 255 / height);
      p[2] = text ? 30 : static_cast<std::uint8_t>(127 + 40 * std::cos(v * 3));
      p[3] = 0xFF;
    }
  }
  return bgrx;
}

const Bytes& remotefx_message() {
  static const Bytes message = [] {
    const Bytes image = picture();
    RFX_CONTEXT* encoder = rfx_context_new(TRUE);
    rfx_context_set_mode(encoder, RLGR3);
    rfx_context_reset(encoder, width, height);
    rfx_context_set_pixel_format(encoder, PIXEL_FORMAT_BGRX32);
    const RFX_RECT all{0, 0, width, height};
    wStream* s = Stream_New(nullptr, 1024);
    rfx_compose_message(encoder, s, &all, 1, image.data(), width, height, width * 4);
    Bytes out(Stream_Buffer(s), Stream_Buffer(s) + Stream_GetPosition(s));
    Stream_Free(s, TRUE);
    rfx_context_free(encoder);
    return out;
  }();
  return message;
}

const Bytes& progressive_message() {
  static const Bytes message = [] {
    const Bytes image = picture();
    PROGRESSIVE_CONTEXT* encoder = progressive_context_new(TRUE);
    REGION16 region;
    region16_init(&region);
    const RECTANGLE_16 all{0, 0, width, height};
    region16_union_rect(&region, &region, &all);
    BYTE* data = nullptr;
    UINT32 size = 0;
    progressive_compress(encoder, image.data(), static_cast<UINT32>(image.size()), PIXEL_FORMAT_BGRX32, width,
                         height, width * 4, &region, &data, &size);
    Bytes out(data, data + size);
    region16_uninit(&region);
    progressive_context_free(encoder);
    return out;
  }();
  return message;
}

// Windows of flat colour with lines of glyph-like marks, title bars and a gradient desktop: the
// screen content planar, interleaved and NSCodec carry.
const Bytes& desktop() {
  static const Bytes bgrx = [] {
    Bytes out(std::size_t{width} * height * 4);
    for (std::uint32_t y = 0; y < height; ++y) {
      for (std::uint32_t x = 0; x < width; ++x) {
        std::uint8_t* p = &out[(std::size_t{y} * width + x) * 4];
        std::uint32_t c = 0x204060 + (y * 0x40 / height) * 0x010101;
        const bool window = x >= 200 && x < 1500 && y >= 120 && y < 900;
        if (window) {
          if (y < 150) {
            c = 0x3050A0 + ((x - 200) * 0x30 / 1300);
          } else {
            c = 0xF0F0F0;
            const bool glyph = (y - 150) % 18 < 12 && ((x * 5 + (y / 18) * 3) % 9 < 4) && (x / 40) % 7 != 0;
            if (glyph) c = 0x101010;
          }
        }
        p[0] = static_cast<std::uint8_t>(c);
        p[1] = static_cast<std::uint8_t>(c >> 8);
        p[2] = static_cast<std::uint8_t>(c >> 16);
        p[3] = 0xFF;
      }
    }
    return out;
  }();
  return bgrx;
}

// Smooth colour with a few levels of noise on every pixel, as photographs and rendered pictures
// have: run-length planes of short raw runs whose deltas change sign at random.
const Bytes& noisy() {
  static const Bytes bgrx = [] {
    Bytes out(std::size_t{width} * height * 4);
    std::uint32_t state = 0x9E3779B9u;
    for (std::uint32_t y = 0; y < height; ++y) {
      for (std::uint32_t x = 0; x < width; ++x) {
        std::uint8_t* p = &out[(std::size_t{y} * width + x) * 4];
        for (int c = 0; c < 3; ++c) {
          state ^= state << 13;
          state ^= state >> 17;
          state ^= state << 5;
          const int smooth = static_cast<int>((x * (c + 1) + y * (3 - c)) / 16 % 200) + 20;
          p[c] = static_cast<std::uint8_t>(smooth + static_cast<int>(state % 7) - 3);
        }
        p[3] = 0xFF;
      }
    }
    return out;
  }();
  return bgrx;
}

// One side of a row: decode the payload, then show the picture it made.
struct Side {
  std::function<bool()> decode;
  std::function<std::span<const std::uint8_t>()> picture;
};

struct Row {
  std::string name;
  // Pixels (bytes for ZGFX) one decode yields.
  std::uint64_t units = std::uint64_t{width} * height;
  bool bytes = false;
  // How far a colour byte may differ, and whether the fourth byte counts: FreeRDP leaves it
  // unset where the codec carries no alpha.
  int bound = 0;
  bool alpha = true;
  // Where the two sides rebuild colour their own ways (AVC): both pictures against this source,
  // ours no further from it than FreeRDP's less 0.1 dB, instead of the byte bound.
  std::function<const Bytes&()> source;
  std::function<Side()> ours, freerdp;
};

template <typename T>
std::span<const std::uint8_t> view(const T& bytes) {
  return {bytes.data(), bytes.size()};
}

Row remotefx_row() {
  Row row;
  row.name = "remotefx_rlgr3";
  // FreeRDP's vector colour conversion rounds differently from its generic one.
  row.bound = 1;
  row.ours = [] {
    auto compositor = std::make_shared<rdp_engine::test::SurfaceCompositor>();
    (void)compositor->create_surface(1, width, height);
    auto scratch = std::make_shared<rdp_engine::remotefx::RemoteFxScratch>();
    auto pool = std::make_shared<rdp_engine::threads::DecodeThreads>(our_threads());
    return Side{[compositor, scratch, pool] {
                  compositor->writes.clear();
                  rdp_engine::egfx::TileSink sink(*compositor, 1);
                  return rdp_engine::remotefx::decode_remotefx_tiles(*scratch, remotefx_message(), {0, 0, width, height},
                                                                    width, height, sink, *pool)
                      .has_value();
                },
                [compositor] { return view(compositor->surface(1)); }};
  };
  row.freerdp = [] {
    std::shared_ptr<RFX_CONTEXT> decoder(rfx_context_new_ex(FALSE, freerdp_threading()), rfx_context_free);
    rfx_context_set_pixel_format(decoder.get(), PIXEL_FORMAT_BGRA32);
    auto out = std::make_shared<Bytes>(std::size_t{width} * height * 4);
    return Side{[decoder, out] {
                  REGION16 invalid;
                  region16_init(&invalid);
                  const Bytes& message = remotefx_message();
                  const bool ok = rfx_process_message(decoder.get(), message.data(), static_cast<UINT32>(message.size()),
                                                      0, 0, out->data(), PIXEL_FORMAT_BGRA32, width * 4, height, &invalid);
                  region16_uninit(&invalid);
                  return ok;
                },
                [out] { return view(*out); }};
  };
  return row;
}

Row progressive_row() {
  Row row;
  row.name = "progressive_simple";
  // BT.601 rounding, and FreeRDP's alpha is that of its tile buffers.
  row.bound = 1;
  row.alpha = false;
  row.ours = [] {
    auto compositor = std::make_shared<rdp_engine::test::SurfaceCompositor>();
    (void)compositor->create_surface(1, width, height);
    auto decoder = std::make_shared<rdp_engine::progressive::ProgressiveDecoder>();
    auto pool = std::make_shared<rdp_engine::threads::DecodeThreads>(our_threads());
    return Side{[compositor, decoder, pool] {
                  compositor->writes.clear();
                  rdp_engine::egfx::TileSink sink(*compositor, 1);
                  return rdp_engine::progressive::decode_progressive_blocks(*decoder, 1, width, height,
                                                                           progressive_message(), sink, *pool)
                      .has_value();
                },
                [compositor] { return view(compositor->surface(1)); }};
  };
  row.freerdp = [] {
    std::shared_ptr<PROGRESSIVE_CONTEXT> decoder(progressive_context_new_ex(FALSE, freerdp_threading()),
                                                 progressive_context_free);
    progressive_create_surface_context(decoder.get(), 1, width, height);
    auto out = std::make_shared<Bytes>(std::size_t{width} * height * 4);
    auto frame = std::make_shared<std::uint32_t>(0);
    return Side{[decoder, out, frame] {
                  REGION16 invalid;
                  region16_init(&invalid);
                  const Bytes& message = progressive_message();
                  const int status = progressive_decompress(decoder.get(), message.data(),
                                                            static_cast<UINT32>(message.size()), out->data(),
                                                            PIXEL_FORMAT_BGRA32, width * 4, 0, 0, &invalid, 1, (*frame)++);
                  region16_uninit(&invalid);
                  return status >= 0;
                },
                [out] { return view(*out); }};
  };
  return row;
}

// An NSCodec stream of the desktop's top left corner, rows as FreeRDP's encoder reads them.
Bytes nsc_message(std::uint32_t loss, bool subsampling, std::uint32_t w = width, std::uint32_t h = height) {
  NSC_CONTEXT* encoder = nsc_context_new();
  nsc_context_set_parameters(encoder, NSC_COLOR_FORMAT, PIXEL_FORMAT_BGRA32);
  nsc_context_set_parameters(encoder, NSC_COLOR_LOSS_LEVEL, loss);
  nsc_context_set_parameters(encoder, NSC_ALLOW_SUBSAMPLING, subsampling ? 1 : 0);
  wStream* s = Stream_New(nullptr, 1024);
  Bytes out;
  if (nsc_compose_message(encoder, s, desktop().data(), w, h, width * 4)) {
    out.assign(Stream_Buffer(s), Stream_Buffer(s) + Stream_GetPosition(s));
  }
  Stream_Free(s, TRUE);
  nsc_context_free(encoder);
  return out;
}

Row nscodec_row(std::uint32_t loss, bool subsampling) {
  Row row;
  row.name = "nscodec_loss" + std::to_string(loss) + (subsampling ? "_subsampled" : "");
  auto message = std::make_shared<Bytes>(nsc_message(loss, subsampling));
  row.ours = [message] {
    auto planes = std::make_shared<rdp_engine::nscodec::NscPlanes>();
    auto out = std::make_shared<Bytes>(std::size_t{width} * height * 4);
    return Side{[message, planes, out] {
                  return rdp_engine::nscodec::decode_nscodec(*message, width, height, *planes, *out, width * 4)
                      .has_value();
                },
                [out] { return view(*out); }};
  };
  row.freerdp = [message] {
    std::shared_ptr<NSC_CONTEXT> decoder(nsc_context_new(), nsc_context_free);
    auto out = std::make_shared<Bytes>(std::size_t{width} * height * 4);
    return Side{[message, decoder, out] {
                  return nsc_process_message(decoder.get(), 32, width, height, message->data(),
                                             static_cast<UINT32>(message->size()), out->data(), PIXEL_FORMAT_BGRA32,
                                             width * 4, 0, 0, width, height, FREERDP_FLIP_NONE) != 0;
                },
                [out] { return view(*out); }};
  };
  return row;
}

Row planar_row(bool rle, bool noisy_picture = false) {
  Row row;
  row.name = noisy_picture ? "planar_rle_noisy" : rle ? "planar_rle" : "planar_raw";
  auto message = std::make_shared<Bytes>();
  BITMAP_PLANAR_CONTEXT* encoder =
      freerdp_bitmap_planar_context_new(rle ? PLANAR_FORMAT_HEADER_RLE : PLANAR_FORMAT_HEADER_NA, width, height);
  freerdp_planar_topdown_image(encoder, TRUE);
  UINT32 length = 0;
  BYTE* encoded =
      freerdp_bitmap_compress_planar(encoder, (noisy_picture ? noisy() : desktop()).data(), PIXEL_FORMAT_BGRA32, width, height, width * 4, nullptr, &length);
  if (encoded) message->assign(encoded, encoded + length);
  std::free(encoded);
  freerdp_bitmap_planar_context_free(encoder);
  row.ours = [message] {
    auto scratch = std::make_shared<rdp_engine::planar::PlanarScratch>();
    auto out = std::make_shared<Bytes>();
    return Side{[message, scratch, out] {
                  return rdp_engine::planar::decode_planar(*message, width, height, rdp_engine::planar::RowOrder::TopDown,
                                                           *scratch, *out)
                      .has_value();
                },
                [out] { return view(*out); }};
  };
  row.freerdp = [message] {
    std::shared_ptr<BITMAP_PLANAR_CONTEXT> decoder(freerdp_bitmap_planar_context_new(0, width, height),
                                                   freerdp_bitmap_planar_context_free);
    auto out = std::make_shared<Bytes>(std::size_t{width} * height * 4);
    return Side{[message, decoder, out] {
                  return planar_decompress(decoder.get(), message->data(), static_cast<UINT32>(message->size()), width,
                                           height, out->data(), PIXEL_FORMAT_BGRA32, width * 4, 0, 0, width, height,
                                           FALSE) != 0;
                },
                [out] { return view(*out); }};
  };
  return row;
}

// The picture as a bitmap update of 64 x 64 tiles, as hosts send them.
struct Tile {
  std::uint16_t x, y, w, h;
  Bytes data;
};

Row interleaved_row(std::uint16_t bpp) {
  Row row;
  row.name = "interleaved_" + std::to_string(bpp) + "bpp_64x64";
  // 5- and 6-bit channels are scaled to 8 bits with rounding here, by repeating bits there.
  row.bound = bpp == 16 ? 4 : 0;
  row.alpha = false;
  auto tiles = std::make_shared<std::vector<Tile>>();
  BITMAP_INTERLEAVED_CONTEXT* encoder = bitmap_interleaved_context_new(TRUE);
  for (std::uint16_t y = 0; y < height; y += 64) {
    for (std::uint16_t x = 0; x < width; x += 64) {
      Tile tile{x, y, static_cast<std::uint16_t>(std::min<std::uint32_t>(64, width - x)),
                static_cast<std::uint16_t>(std::min<std::uint32_t>(64, height - y)), Bytes(64 * 64 * 4 + 64)};
      UINT32 length = static_cast<UINT32>(tile.data.size());
      if (!interleaved_compress(encoder, tile.data.data(), &length, tile.w, tile.h, desktop().data(), PIXEL_FORMAT_BGRX32,
                                width * 4, x, y, nullptr, bpp)) {
        tiles->clear();
        bitmap_interleaved_context_free(encoder);
        return row;
      }
      tile.data.resize(length);
      tiles->push_back(std::move(tile));
    }
  }
  bitmap_interleaved_context_free(encoder);
  row.ours = [tiles, bpp] {
    auto state = std::make_shared<rdp_engine::graphics::GraphicsState>();
    auto target = std::make_shared<framebuffer::SharedFramebuffer>(
        *framebuffer::Framebuffer::create(std::make_shared<framebuffer::HeapStorageProvider>(), width, height));
    auto rects = std::make_shared<std::vector<rdp_engine::graphics::BitmapRect>>();
    for (const Tile& t : *tiles) {
      rects->push_back({t.x, t.y, static_cast<std::uint16_t>(t.x + t.w - 1), static_cast<std::uint16_t>(t.y + t.h - 1),
                        t.w, t.h, bpp, true, t.data});
    }
    return Side{[state, target, rects] {
                  rdp_engine::session::PendingOutput out;
                  state->apply_bitmap_update(*rects, *target, out);
                  return !rects->empty();
                },
                [target] { return target->framebuffer.storage_as_slice(); }};
  };
  row.freerdp = [tiles, bpp] {
    std::shared_ptr<BITMAP_INTERLEAVED_CONTEXT> decoder(bitmap_interleaved_context_new(FALSE),
                                                        bitmap_interleaved_context_free);
    auto out = std::make_shared<Bytes>(std::size_t{width} * height * 4);
    return Side{[tiles, bpp, decoder, out] {
                  for (const Tile& t : *tiles) {
                    if (!interleaved_decompress(decoder.get(), t.data.data(), static_cast<UINT32>(t.data.size()), t.w,
                                                t.h, bpp, out->data(), PIXEL_FORMAT_BGRA32, width * 4, t.x, t.y, t.w,
                                                t.h, nullptr)) {
                      return false;
                    }
                  }
                  return !tiles->empty();
                },
                [out] { return view(*out); }};
  };
  return row;
}

// The test tree's encoder streams that FreeRDP can read too (segments of at most 64 KiB), each
// decoded from a fresh history as a channel would.
struct ZgfxStream {
  std::vector<Bytes> messages;
  std::uint64_t inflated = 0;
};

std::uint32_t read_u32(std::istream& in) {
  std::uint8_t b[4] = {};
  in.read(reinterpret_cast<char*>(b), 4);
  return b[0] | std::uint32_t{b[1]} << 8 | std::uint32_t{b[2]} << 16 | std::uint32_t{b[3]} << 24;
}

Bytes read_bytes(std::istream& in) {
  Bytes out(read_u32(in));
  in.read(reinterpret_cast<char*>(out.data()), static_cast<std::streamsize>(out.size()));
  return out;
}

Row zgfx_row() {
  Row row;
  row.name = "zgfx_streams";
  row.bytes = true;
  auto streams = std::make_shared<std::vector<ZgfxStream>>();
  std::ifstream in(ZGFX_STREAMS_FILE, std::ios::binary);
  while (in && in.peek() != EOF) {
    (void)read_bytes(in);
    const bool freerdp_reads = in.get() == 1;
    const std::uint32_t count = read_u32(in);
    ZgfxStream stream;
    for (std::uint32_t i = 0; i < count; ++i) {
      stream.inflated += read_bytes(in).size();
      stream.messages.push_back(read_bytes(in));
    }
    if (freerdp_reads) streams->push_back(std::move(stream));
  }
  row.units = 0;
  for (const auto& s : *streams) row.units += s.inflated;
  row.ours = [streams] {
    auto out = std::make_shared<Bytes>();
    return Side{[streams, out] {
                  out->clear();
                  for (const auto& s : *streams) {
                    rdp_engine::zgfx::ZgfxHistory history;
                    for (const auto& m : s.messages) {
                      if (!rdp_engine::zgfx::zgfx_decompress_message(history, m, *out)) return false;
                    }
                  }
                  return !streams->empty();
                },
                [out] { return view(*out); }};
  };
  row.freerdp = [streams] {
    auto out = std::make_shared<Bytes>();
    return Side{[streams, out] {
                  out->clear();
                  for (const auto& s : *streams) {
                    std::unique_ptr<ZGFX_CONTEXT, void (*)(ZGFX_CONTEXT*)> context(zgfx_context_new(FALSE),
                                                                                  zgfx_context_free);
                    for (const auto& m : s.messages) {
                      BYTE* data = nullptr;
                      UINT32 size = 0;
                      const int status =
                          zgfx_decompress(context.get(), m.data(), static_cast<UINT32>(m.size()), &data, &size, 0);
                      if (status >= 0) out->insert(out->end(), data, data + size);
                      std::free(data);
                      if (status < 0) return false;
                    }
                  }
                  return !streams->empty();
                },
                [out] { return view(*out); }};
  };
  return row;
}

// A surface's worth of 32-bit pixels written into a surface, beside a plain copy of the same bytes.
Row uncompressed_row() {
  Row row;
  row.name = "uncompressed_vs_memcpy";
  row.ours = [] {
    auto compositor = std::make_shared<rdp_engine::test::SurfaceCompositor>();
    (void)compositor->create_surface(1, width, height);
    return Side{[compositor] {
                  compositor->writes.clear();
                  compositor->write_surface(1, {0, 0, width, height}, desktop(), std::size_t{width} * 4);
                  return true;
                },
                [compositor] { return view(compositor->surface(1)); }};
  };
  row.freerdp = [] {
    auto out = std::make_shared<Bytes>(desktop().size());
    return Side{[out] {
                  std::memcpy(out->data(), desktop().data(), out->size());
                  benchmark::ClobberMemory();
                  return true;
                },
                [out] { return view(*out); }};
  };
  return row;
}

// A 512 x 512 ClearCodec bitmap: a residual layer of short runs under one NSCodec region of
// 480 x 480 (colour loss 3, subsampled).
Row clearcodec_row() {
  constexpr std::uint16_t side = 512, inner = side - 32;
  Row row;
  row.name = "clearcodec_residual_nscodec";
  row.units = std::uint64_t{side} * side;
  // FreeRDP keeps the destination's alpha under residual pixels.
  row.alpha = false;
  auto bitmap = std::make_shared<Bytes>();
  {
    const Bytes nsc = nsc_message(3, true, inner, inner);
    Bytes residual;
    for (std::uint32_t i = 0; i < std::uint32_t{side} * side / 64; ++i) {
      residual.insert(residual.end(), {static_cast<std::uint8_t>(i), 40, 200, 64});
    }
    auto add32 = [&](std::uint32_t v) {
      for (int i = 0; i < 4; ++i) bitmap->push_back(static_cast<std::uint8_t>(v >> (8 * i)));
    };
    bitmap->assign({0, 0});
    add32(static_cast<std::uint32_t>(residual.size()));
    add32(0);
    add32(static_cast<std::uint32_t>(13 + nsc.size()));
    bitmap->insert(bitmap->end(), residual.begin(), residual.end());
    for (const std::uint16_t v : {std::uint16_t{16}, std::uint16_t{16}, inner, inner}) {
      bitmap->insert(bitmap->end(), {static_cast<std::uint8_t>(v), static_cast<std::uint8_t>(v >> 8)});
    }
    add32(static_cast<std::uint32_t>(nsc.size()));
    bitmap->push_back(1);
    bitmap->insert(bitmap->end(), nsc.begin(), nsc.end());
  }
  row.ours = [bitmap] {
    auto decoder = std::make_shared<rdp_engine::clearcodec::ClearCodecDecoder>();
    auto out = std::make_shared<Bytes>();
    return Side{[bitmap, decoder, out] {
                  return rdp_engine::clearcodec::decode_clearcodec(*decoder, *bitmap, side, side, *out).has_value();
                },
                [out] { return view(*out); }};
  };
  row.freerdp = [bitmap] {
    std::shared_ptr<CLEAR_CONTEXT> decoder(clear_context_new(FALSE), clear_context_free);
    auto out = std::make_shared<Bytes>(std::size_t{side} * side * 4);
    auto numbered = std::make_shared<Bytes>(*bitmap);
    return Side{[decoder, out, numbered] {
                  // Its decoder insists on consecutive sequence numbers.
                  ++(*numbered)[1];
                  return clear_decompress(decoder.get(), numbered->data(), static_cast<std::uint32_t>(numbered->size()),
                                          side, side, out->data(), PIXEL_FORMAT_BGRA32, side * 4u, 0, 0, side, side,
                                          nullptr) == 0;
                },
                [out] { return view(*out); }};
  };
  return row;
}

// FreeRDP's AVC420 or AVC444 (LC 0: both views) encoding of the waves picture as a host frames
// it: each view's region metablock, then its bitstream.
struct AvcView {
  Bytes bitstream;
  std::vector<RECTANGLE_16> regions;
};
struct AvcPayload {
  Bytes stream;
  AvcView main, auxiliary;
};

Bytes framed(const RDPGFX_H264_METABLOCK& meta, const BYTE* data, UINT32 size, AvcView& view) {
  Bytes out;
  auto add = [&](std::uint32_t v, int bytes) {
    for (int i = 0; i < bytes; ++i) out.push_back(static_cast<std::uint8_t>(v >> (8 * i)));
  };
  add(meta.numRegionRects, 4);
  for (UINT32 i = 0; i < meta.numRegionRects; ++i) {
    const auto& r = meta.regionRects[i];
    for (const std::uint16_t v : {r.left, r.top, r.right, r.bottom}) add(v, 2);
    view.regions.push_back(r);
  }
  for (UINT32 i = 0; i < meta.numRegionRects; ++i) {
    out.push_back(meta.quantQualityVals[i].qpVal);
    out.push_back(meta.quantQualityVals[i].qualityVal);
  }
  view.bitstream.assign(data, data + size);
  out.insert(out.end(), data, data + size);
  return out;
}

AvcPayload make_avc_payload(bool avc444) {
  AvcPayload out;
  const Bytes image = picture();
  H264_CONTEXT* encoder = h264_context_new(TRUE);
  const RECTANGLE_16 whole{0, 0, width, height};
  BYTE* data = nullptr;
  BYTE* aux = nullptr;
  UINT32 size = 0, aux_size = 0;
  BYTE lc = 0;
  RDPGFX_H264_METABLOCK meta{}, aux_meta{};
  if (encoder && h264_context_reset(encoder, width, height)) {
    if (!avc444 && avc420_compress(encoder, image.data(), PIXEL_FORMAT_BGRA32, width * 4, width, height, &whole, &data,
                                   &size, &meta) >= 0) {
      out.stream = framed(meta, data, size, out.main);
    } else if (avc444 && avc444_compress(encoder, image.data(), PIXEL_FORMAT_BGRA32, width * 4, width, height, 1,
                                         &whole, &lc, &data, &size, &aux, &aux_size, &meta, &aux_meta) >= 0 &&
               lc == 0) {
      const Bytes first = framed(meta, data, size, out.main);
      const Bytes second = framed(aux_meta, aux, aux_size, out.auxiliary);
      const auto info = static_cast<std::uint32_t>(first.size());
      for (int i = 0; i < 4; ++i) out.stream.push_back(static_cast<std::uint8_t>(info >> (8 * i)));
      out.stream.insert(out.stream.end(), first.begin(), first.end());
      out.stream.insert(out.stream.end(), second.begin(), second.end());
    }
  }
  free_h264_metablock(&meta);
  free_h264_metablock(&aux_meta);
  h264_context_free(encoder);
  return out;
}

const AvcPayload& avc_payload(bool avc444) {
  static const AvcPayload avc420_payload = make_avc_payload(false), avc444_payload = make_avc_payload(true);
  return avc444 ? avc444_payload : avc420_payload;
}

// One graphics pipeline PDU.
Bytes gfx_pdu(std::uint16_t command, const Bytes& body) {
  Bytes out;
  auto add = [&](std::uint32_t v, int bytes) {
    for (int i = 0; i < bytes; ++i) out.push_back(static_cast<std::uint8_t>(v >> (8 * i)));
  };
  add(command, 2);
  add(0, 2);
  add(static_cast<std::uint32_t>(body.size() + 8), 4);
  out.insert(out.end(), body.begin(), body.end());
  return out;
}

// Ours: the WireToSurface1 command through the pipeline's AVC hand-over into the CPU
// compositor, which decodes with libavcodec; FreeRDP's avc420/avc444_decompress decode with it
// too, so the row measures mostly what surrounds the library. Both decoders run on one
// libavcodec thread in both columns: the compositor asks for one, FreeRDP's libavcodec subsystem
// keeps the library's default of one (Debian's build has no OpenH264). FreeRDP's colour
// conversion has a thread pool in both columns: h264_context_new takes no threading flags. The
// encoder's default rate leaves this 1080p picture at about 19 dB, where the two colour paths
// part by more than a byte.
Row avc_row(bool avc444) {
  Row row;
  row.name = avc444 ? "avc444" : "avc420";
  row.alpha = false;
  row.source = [] () -> const Bytes& {
    static const Bytes image = picture();
    return image;
  };
  row.ours = [avc444] {
    auto owned = std::make_unique<rdp_engine::testing::SoftwareCompositor>(16384, true);
    auto* compositor = owned.get();
    const auto handle = velmarquin::gfx::share_compositor(std::move(owned));
    auto pipeline = std::make_shared<rdp_engine::egfx::GraphicsPipeline>(handle);
    (void)pipeline->start();
    auto le = [](std::initializer_list<std::pair<std::uint32_t, int>> fields) {
      Bytes out;
      for (const auto& [v, bytes] : fields) {
        for (int i = 0; i < bytes; ++i) out.push_back(static_cast<std::uint8_t>(v >> (8 * i)));
      }
      return out;
    };
    Bytes create{0xE0, 0x04};
    const Bytes surface = gfx_pdu(0x09, le({{1, 2}, {width, 2}, {height, 2}, {0x20, 1}}));
    create.insert(create.end(), surface.begin(), surface.end());
    (void)pipeline->process(create);
    const Bytes& stream = avc_payload(avc444).stream;
    const std::uint16_t codec = avc444 ? rdp_engine::egfx::codec_avc444 : rdp_engine::egfx::codec_avc420;
    Bytes body = le({{1, 2}, {codec, 2}, {0x20, 1}, {0, 2}, {0, 2}, {width, 2}, {height, 2},
                     {static_cast<std::uint32_t>(stream.size()), 4}});
    body.insert(body.end(), stream.begin(), stream.end());
    auto message = std::make_shared<Bytes>(Bytes{0xE0, 0x04});
    const Bytes command = gfx_pdu(0x01, body);
    message->insert(message->end(), command.begin(), command.end());
    return Side{[pipeline, message] { return pipeline->process(*message).has_value(); },
                [handle, compositor] {
                  auto guard = handle->lock();
                  return view(compositor->surface(1)->pixels);
                }};
  };
  row.freerdp = [avc444] {
    std::shared_ptr<H264_CONTEXT> decoder(h264_context_new(FALSE), h264_context_free);
    h264_context_reset(decoder.get(), width, height);
    auto out = std::make_shared<Bytes>(std::size_t{width} * height * 4);
    return Side{[decoder, out, avc444] {
                  const auto& p = avc_payload(avc444);
                  const auto& m = p.main;
                  const auto& a = p.auxiliary;
                  if (!avc444) {
                    return avc420_decompress(decoder.get(), m.bitstream.data(), static_cast<UINT32>(m.bitstream.size()),
                                             out->data(), PIXEL_FORMAT_BGRA32, width * 4, width, height,
                                             m.regions.data(), static_cast<UINT32>(m.regions.size())) >= 0;
                  }
                  return avc444_decompress(decoder.get(), 0, m.regions.data(), static_cast<UINT32>(m.regions.size()),
                                           m.bitstream.data(), static_cast<UINT32>(m.bitstream.size()),
                                           a.regions.data(), static_cast<UINT32>(a.regions.size()),
                                           a.bitstream.data(), static_cast<UINT32>(a.bitstream.size()), out->data(),
                                           PIXEL_FORMAT_BGRA32, width * 4, width, height,
                                           rdp_engine::egfx::codec_avc444) >= 0;
                },
                [out] { return view(*out); }};
  };
  return row;
}

std::vector<Row> rows() {
  std::vector<Row> all;
  all.push_back(uncompressed_row());
  all.push_back(zgfx_row());
  all.push_back(interleaved_row(16));
  all.push_back(interleaved_row(24));
  all.push_back(planar_row(false));
  all.push_back(planar_row(true));
  all.push_back(planar_row(true, true));
  for (const std::uint32_t loss : {1u, 3u}) {
    for (const bool subsampling : {false, true}) all.push_back(nscodec_row(loss, subsampling));
  }
  all.push_back(remotefx_row());
  all.push_back(progressive_row());
  all.push_back(clearcodec_row());
  all.push_back(avc_row(false));
  all.push_back(avc_row(true));
  return all;
}

// Both sides decode once and must agree within the row's bound; the reason when they do not.
std::string disagreement(const Row& row, const Side& ours, const Side& freerdp) {
  if (!ours.decode()) return "ours did not decode";
  if (!freerdp.decode()) return "FreeRDP did not decode";
  const auto a = ours.picture();
  const auto b = freerdp.picture();
  if (a.size() != b.size()) return "pictures of different sizes";
  std::size_t first = a.size(), count = 0;
  int worst = 0, worst_alpha = 0;
  for (std::size_t i = 0; i < a.size(); ++i) {
    if (a[i] == b[i] || (i % 4 == 3 && !row.alpha)) continue;
    first = std::min(first, i);
    ++count;
    const int d = std::abs(int{a[i]} - int{b[i]});
    if (i % 4 == 3) worst_alpha = std::max(worst_alpha, d); else worst = std::max(worst, d);
  }
  if (row.source) {
    const Bytes& source = row.source();
    auto psnr = [&](std::span<const std::uint8_t> x) {
      double sum = 0;
      for (std::size_t i = 0; i < x.size() && i < source.size(); ++i) {
        if (i % 4 == 3) continue;
        const double d = static_cast<double>(x[i]) - static_cast<double>(source[i]);
        sum += d * d;
      }
      return sum == 0 ? 99.0 : 10 * std::log10(255.0 * 255.0 / (sum / (x.size() * 3.0 / 4)));
    };
    const double ours_db = psnr(a), theirs_db = psnr(b);
    if (ours_db + 0.1 >= theirs_db) return {};
    return "ours " + std::to_string(ours_db) + " dB from the source, FreeRDP " + std::to_string(theirs_db) + " dB";
  }
  if (worst <= row.bound && worst_alpha == 0) return {};
  return "pictures differ in " + std::to_string(count) + " bytes from byte " + std::to_string(first) + " (ours " +
         std::to_string(a[first]) + ", FreeRDP " + std::to_string(b[first]) + "), by up to " + std::to_string(worst) +
         ", alpha by up to " + std::to_string(worst_alpha);
}

void time_side(benchmark::State& state, const Side& side, std::uint64_t units, const std::string& failure) {
  if (!failure.empty()) {
    state.SkipWithError(failure.c_str());
    return;
  }
  for (auto _ : state) {
    if (!side.decode()) {
      state.SkipWithError("decode failed");
      break;
    }
  }
  state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations() * units));
}

// The first `count` processors this process may use: one for the single-thread figures, four
// for the threaded ones.
void pin_to_processors(int count) {
  cpu_set_t allowed;
  if (sched_getaffinity(0, sizeof allowed, &allowed) != 0) return;
  cpu_set_t chosen;
  CPU_ZERO(&chosen);
  for (int cpu = 0, taken = 0; cpu < CPU_SETSIZE && taken < count; ++cpu) {
    if (CPU_ISSET(cpu, &allowed)) {
      CPU_SET(cpu, &chosen);
      ++taken;
    }
  }
  (void)sched_setaffinity(0, sizeof chosen, &chosen);
}

}  // namespace

int main(int argc, char** argv) {
  bool check = false;
  for (int i = 1; i < argc; ++i) {
    check = check || std::string_view(argv[i]) == "--check";
    threaded = threaded || std::string_view(argv[i]) == "--threaded";
  }
  if (check) {
    int failed = 0;
    for (const bool with_threads : {false, true}) {
      threaded = with_threads;
      for (const Row& row : rows()) {
        const std::string why = disagreement(row, row.ours(), row.freerdp());
        std::printf("%-28s %-9s %s\n", row.name.c_str(), threaded ? "threaded" : "", why.empty() ? "agree" : why.c_str());
        failed += !why.empty();
      }
    }
    return failed == 0 ? EXIT_SUCCESS : EXIT_FAILURE;
  }
  pin_to_processors(threaded ? 4 : 1);
  for (const Row& row : rows()) {
    const Side ours = row.ours();
    const Side freerdp = row.freerdp();
    const std::string why = disagreement(row, ours, freerdp);
    const char* unit = row.bytes ? "bytes" : "pixels";
    benchmark::RegisterBenchmark((row.name + "/ours").c_str(), [=](benchmark::State& s) {
      time_side(s, ours, row.units, why);
      s.SetLabel(unit);
    })->Unit(benchmark::kMillisecond)->UseRealTime();
    benchmark::RegisterBenchmark((row.name + "/freerdp").c_str(), [=](benchmark::State& s) {
      time_side(s, freerdp, row.units, why);
      s.SetLabel(unit);
    })->Unit(benchmark::kMillisecond)->UseRealTime();
  }
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return EXIT_SUCCESS;
}

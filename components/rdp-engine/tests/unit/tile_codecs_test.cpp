// RemoteFX and progressive commands from FreeRDP's encoders, through the pipeline's dispatch into
// the CPU compositor, against FreeRDP's own decoders on generic primitives.
#include "rdp_engine/egfx/tile_codecs.hpp"

#include "egfx_wire.hpp"
#include "test_pictures.hpp"
#include "rdp_engine/egfx/pdu.hpp"
#include "rdp_engine/gfx_dump/reader.hpp"
#include "rdp_engine/testing/software_compositor.hpp"

#include <freerdp/codec/progressive.h>
#include <freerdp/codec/region.h>
#include <freerdp/codec/rfx.h>
#include <gtest/gtest.h>
#include <winpr/stream.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <map>
#include <string>
#include <vector>

namespace rdp_engine::egfx {
namespace {

using egfx_wire::Builder;
using egfx_wire::Bytes;

using Picture = test::TestPicture;
using test::load_picture;

// A second state of the picture: a band of it inverted, as a window moving over it would change it.
Picture changed(Picture p) {
  for (std::uint32_t y = p.height / 3u; y < p.height / 3u + 20 && y < p.height; ++y) {
    for (std::uint32_t x = 7; x < p.width * 2u / 3u; ++x) {
      for (int c = 0; c < 3; ++c) p.bgra[(std::size_t{y} * p.width + x) * 4 + c] ^= 0xFF;
    }
  }
  return p;
}

// Over the picture's area only, the part of a surface-sized buffer at (left, top).
double psnr(const Bytes& surface, std::uint32_t stride_pixels, std::uint32_t left, std::uint32_t top,
            const Picture& p) {
  double sum = 0;
  for (std::uint32_t y = 0; y < p.height; ++y) {
    for (std::uint32_t x = 0; x < p.width; ++x) {
      for (int c = 0; c < 3; ++c) {
        const double d = double(surface[((std::size_t{y} + top) * stride_pixels + x + left) * 4 + c]) -
                         p.bgra[(std::size_t{y} * p.width + x) * 4 + c];
        sum += d * d;
      }
    }
  }
  return sum == 0 ? 99.0 : 10 * std::log10(255.0 * 255.0 / (sum / (3.0 * p.width * p.height)));
}

int worst_difference(const Bytes& a, const Bytes& b) {
  int worst = 0;
  for (std::size_t i = 0; i < a.size() && i < b.size(); i += 4) {
    for (int c = 0; c < 3; ++c) worst = std::max(worst, std::abs(int(a[i + c]) - int(b[i + c])));
  }
  return worst;
}

// One surface, mapped at the origin, on a pipeline with the engine's tile codecs.
struct Session {
  testing::SoftwareCompositor* compositor = nullptr;
  velmarquin::gfx::CompositorHandle handle;
  std::unique_ptr<GraphicsPipeline> pipeline;
  std::uint32_t frame = 0;

  explicit Session(std::uint16_t width, std::uint16_t height, std::size_t threads = 0) {
    auto owned = std::make_unique<testing::SoftwareCompositor>();
    compositor = owned.get();
    handle = velmarquin::gfx::share_compositor(std::move(owned));
    pipeline = std::make_unique<GraphicsPipeline>(handle, make_tile_codecs(threads));
    send({egfx_wire::pdu(0x0E, Builder{}.u32(width).u32(height).u32(0).bytes),
          egfx_wire::pdu(0x09, Builder{}.u16(1).u16(width).u16(height).u8(0x20).bytes),
          egfx_wire::pdu(0x0F, Builder{}.u16(1).u16(0).u32(0).u32(0).bytes)});
  }
  // The command inside a frame of its own.
  void send_framed(const Bytes& command) {
    ++frame;
    send({egfx_wire::pdu(0x0B, Builder{}.u32(0).u32(frame).bytes), command,
          egfx_wire::pdu(0x0C, Builder{}.u32(frame).bytes)});
  }
  void send(std::initializer_list<Bytes> pdus) {
    const auto replies = pipeline->process(message(pdus));
    ASSERT_TRUE(replies) << to_string(replies.error());
  }
  static Bytes message(std::initializer_list<Bytes> pdus) {
    Bytes m{0xE0, 0x04};
    for (const auto& p : pdus) m.insert(m.end(), p.begin(), p.end());
    return m;
  }
  Bytes surface() {
    auto guard = handle->lock();
    return compositor->surface(1)->pixels;
  }
};

Bytes wire_to_surface_1(Rect16 r, const Bytes& data) {
  return egfx_wire::pdu(0x01, Builder{}
                                  .u16(1)
                                  .u16(0x0003)
                                  .u8(0x20)
                                  .rect(r.left, r.top, r.right, r.bottom)
                                  .u32(static_cast<std::uint32_t>(data.size()))
                                  .raw(data)
                                  .bytes);
}

Bytes wire_to_surface_2(const Bytes& data) {
  return egfx_wire::pdu(
      0x02, Builder{}.u16(1).u16(0x0009).u32(0).u8(0x20).u32(static_cast<std::uint32_t>(data.size())).raw(data).bytes);
}

TEST(TileCodecs, RemoteFxEqualsTheReferenceDecoder) {
  for (const char* name : test::picture_names) {
    for (const RLGR_MODE mode : {RLGR1, RLGR3}) {
      SCOPED_TRACE(std::string(name) + (mode == RLGR1 ? " RLGR1" : " RLGR3"));
      const Picture first = load_picture(name);
      ASSERT_GT(first.width, 0u);
      const Picture second = changed(first);
      // The command's rectangle lies inside a larger surface, away from its corner.
      const auto sw = static_cast<std::uint16_t>(first.width + 21), sh = static_cast<std::uint16_t>(first.height + 13);
      const Rect16 destination{11, 6, static_cast<std::uint16_t>(11 + first.width),
                               static_cast<std::uint16_t>(6 + first.height)};

      RFX_CONTEXT* encoder = rfx_context_new(TRUE);
      RFX_CONTEXT* reference = rfx_context_new(FALSE);
      ASSERT_TRUE(encoder && reference);
      rfx_context_set_mode(encoder, mode);
      ASSERT_TRUE(rfx_context_reset(encoder, first.width, first.height));
      rfx_context_set_pixel_format(encoder, PIXEL_FORMAT_BGRX32);
      rfx_context_set_pixel_format(reference, PIXEL_FORMAT_BGRX32);
      Bytes theirs(std::size_t{sw} * sh * 4, 0);
      Session ours(sw, sh);
      Session threaded(sw, sh, 4);

      // The first message carries the header blocks and one rectangle, the second neither
      // headers nor a single rectangle.
      const auto w = static_cast<std::uint16_t>(first.width), h = static_cast<std::uint16_t>(first.height);
      const struct {
        const Picture* picture;
        std::vector<RFX_RECT> rects;
      } messages[] = {
          {&first, {{0, 0, w, h}}},
          {&second, {{3, 5, 70, 40}, {static_cast<std::uint16_t>(w - 60), 20, 60, static_cast<std::uint16_t>(h - 20)},
                     {0, static_cast<std::uint16_t>(h / 3), static_cast<std::uint16_t>(w * 2 / 3 + 1), 20}}},
      };
      for (const auto& m : messages) {
        wStream* s = Stream_New(nullptr, 1024);
        ASSERT_TRUE(rfx_compose_message(encoder, s, m.rects.data(), m.rects.size(), m.picture->bgra.data(), w, h,
                                        w * 4));
        const Bytes data(Stream_Buffer(s), Stream_Buffer(s) + Stream_GetPosition(s));
        Stream_Free(s, TRUE);
        REGION16 invalid;
        region16_init(&invalid);
        ASSERT_TRUE(rfx_process_message(reference, data.data(), static_cast<UINT32>(data.size()), destination.left,
                                        destination.top, theirs.data(), PIXEL_FORMAT_BGRX32, sw * 4u, sh, &invalid));
        region16_uninit(&invalid);
        ours.send_framed(wire_to_surface_1(destination, data));
        threaded.send_framed(wire_to_surface_1(destination, data));
      }
      const Bytes drawn = ours.surface();
      EXPECT_EQ(drawn, threaded.surface());
      EXPECT_EQ(worst_difference(drawn, theirs), 0);
      EXPECT_GE(psnr(drawn, sw, destination.left, destination.top, second) + 0.1,
                psnr(theirs, sw, destination.left, destination.top, second));
      EXPECT_GT(psnr(drawn, sw, destination.left, destination.top, second), 30.0);
      EXPECT_GT(ours.pipeline->take_counters().codec_pixels[static_cast<int>(CodecIndex::RemoteFx)], 0u);
      rfx_context_free(encoder);
      rfx_context_free(reference);
    }
  }
}

TEST(TileCodecs, ProgressiveWithinOneOfTheReferenceDecoder) {
  for (const char* name : test::picture_names) {
    SCOPED_TRACE(name);
    const Picture first = load_picture(name);
    ASSERT_GT(first.width, 0u);
    const Picture second = changed(first);
    const auto w = static_cast<std::uint16_t>(first.width), h = static_cast<std::uint16_t>(first.height);
    PROGRESSIVE_CONTEXT* encoder = progressive_context_new(TRUE);
    PROGRESSIVE_CONTEXT* reference = progressive_context_new(FALSE);
    ASSERT_TRUE(encoder && reference);
    ASSERT_GE(progressive_create_surface_context(reference, 1, w, h), 0);
    Bytes theirs(std::size_t{w} * h * 4, 0);
    Session ours(w, h);
    Session threaded(w, h, 4);

    // The whole picture, then only the tiles under the changed band: the grid keeps the others.
    const struct {
      const Picture* picture;
      RECTANGLE_16 region;
    } messages[] = {
        {&first, {0, 0, w, h}},
        {&second, {7, static_cast<UINT16>(h / 3), static_cast<UINT16>(w * 2 / 3), static_cast<UINT16>(h / 3 + 20)}},
    };
    for (const auto& m : messages) {
      REGION16 invalid;
      region16_init(&invalid);
      region16_union_rect(&invalid, &invalid, &m.region);
      BYTE* encoded = nullptr;
      UINT32 encoded_size = 0;
      ASSERT_GE(progressive_compress(encoder, m.picture->bgra.data(), static_cast<UINT32>(m.picture->bgra.size()),
                                     PIXEL_FORMAT_BGRX32, w, h, w * 4u, &invalid, &encoded, &encoded_size),
                0);
      const Bytes data(encoded, encoded + encoded_size);
      REGION16 drawn;
      region16_init(&drawn);
      ASSERT_GE(progressive_decompress(reference, data.data(), static_cast<UINT32>(data.size()), theirs.data(),
                                       PIXEL_FORMAT_BGRX32, w * 4u, 0, 0, &drawn, 1, 0),
                0);
      region16_uninit(&drawn);
      region16_uninit(&invalid);
      ours.send_framed(wire_to_surface_2(data));
      threaded.send_framed(wire_to_surface_2(data));
    }
    const Bytes drawn = ours.surface();
    EXPECT_EQ(drawn, threaded.surface());
    EXPECT_LE(worst_difference(drawn, theirs), 1);
    EXPECT_GE(psnr(drawn, w, 0, 0, second) + 0.1, psnr(theirs, w, 0, 0, second));
    EXPECT_GT(psnr(drawn, w, 0, 0, second), 30.0);
    EXPECT_GT(ours.pipeline->take_counters().codec_pixels[static_cast<int>(CodecIndex::Progressive)], 0u);
    progressive_context_free(encoder);
    progressive_context_free(reference);
  }
}


// Sessions of freerdp-shadow-cli3 at its defaults, as the pipeline recorded them (repeated
// identical frames left out): replayed into the pipeline, and their progressive commands into
// FreeRDP's decoder. Nearly every channel value differs by 1 on these flat colours: FreeRDP's
// generic colour conversion floors where ours rounds, and lands below the screen's value.
TEST(TileCodecs, RecordedSessionsWithinOneOfTheReferenceDecoder) {
  for (const char* name : {"shadow_desktop.gfxdump", "shadow_windows.gfxdump"}) {
    SCOPED_TRACE(name);
    auto reader = gfx_dump::GfxRecordingReader::open(std::string(RECORDINGS_DIR) + "/" + name);
    ASSERT_TRUE(reader) << reader.error().text;
    auto owned = std::make_unique<testing::SoftwareCompositor>();
    auto* compositor = owned.get();
    const auto handle = velmarquin::gfx::share_compositor(std::move(owned));
    GraphicsPipeline pipeline(handle, make_tile_codecs());
    auto owned_threaded = std::make_unique<testing::SoftwareCompositor>();
    auto* threaded_compositor = owned_threaded.get();
    const auto threaded_handle = velmarquin::gfx::share_compositor(std::move(owned_threaded));
    GraphicsPipeline threaded(threaded_handle, make_tile_codecs(4));
    PROGRESSIVE_CONTEXT* reference = progressive_context_new(FALSE);
    ASSERT_TRUE(reference);
    struct Surface {
      std::uint16_t width = 0;
      Bytes pixels;
    };
    std::map<std::uint16_t, Surface> theirs;
    std::uint32_t frame = 0;
    std::size_t commands = 0;
    for (;;) {
      auto next = reader->next();
      ASSERT_TRUE(next) << next.error().text;
      if (!*next) break;
      const Bytes& message = **next;
      Bytes segment{0xE0, 0x04};
      segment.insert(segment.end(), message.begin(), message.end());
      ASSERT_TRUE(pipeline.process(segment));
      ASSERT_TRUE(threaded.process(segment));

      std::span<const std::uint8_t> cursor(message);
      while (!cursor.empty()) {
        auto pdu = decode_pdu(cursor);
        ASSERT_TRUE(pdu) << pdu.error().text;
        if (const auto* p = std::get_if<pdu::CreateSurface>(&*pdu)) {
          theirs[p->surface] = {p->width, Bytes(std::size_t{p->width} * p->height * 4, 0)};
          ASSERT_GE(progressive_create_surface_context(reference, p->surface, p->width, p->height), 0);
        } else if (const auto* p = std::get_if<pdu::StartFrame>(&*pdu)) {
          frame = p->frame;
        } else if (const auto* p = std::get_if<pdu::WireToSurface2>(&*pdu)) {
          auto& surface = theirs.at(p->surface);
          REGION16 drawn;
          region16_init(&drawn);
          ASSERT_GE(progressive_decompress(reference, p->data.data(), static_cast<UINT32>(p->data.size()),
                                           surface.pixels.data(), PIXEL_FORMAT_BGRX32, surface.width * 4u, 0, 0,
                                           &drawn, p->surface, frame),
                    0);
          region16_uninit(&drawn);
          ++commands;
        } else {
          const auto kind = kind_of(*pdu);
          ASSERT_TRUE(kind == PduKind::CapabilitiesConfirm || kind == PduKind::ResetGraphics ||
                      kind == PduKind::MapSurfaceToOutput || kind == PduKind::EndFrame ||
                      kind == PduKind::CacheImportReply)
              << "not replayed by the reference: " << pdu_name(kind);
        }
      }
    }
    EXPECT_GT(commands, 1u);
    auto guard = handle->lock();
    auto threaded_guard = threaded_handle->lock();
    for (const auto& [id, surface] : theirs) {
      EXPECT_LE(worst_difference(compositor->surface(id)->pixels, surface.pixels), 1) << "surface " << id;
      EXPECT_EQ(compositor->surface(id)->pixels, threaded_compositor->surface(id)->pixels) << "surface " << id;
    }
    progressive_context_free(reference);
  }
}

}  // namespace
}  // namespace rdp_engine::egfx

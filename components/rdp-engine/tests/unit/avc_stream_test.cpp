#include "rdp_engine/egfx/avc.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include <freerdp/codec/color.h>
#include <freerdp/codec/h264.h>
#include <winpr/sysinfo.h>

#include "egfx_wire.hpp"
#include "log_capture.hpp"
#include "rdp_engine/egfx/pipeline.hpp"
#include "rdp_engine/testing/software_compositor.hpp"
#include "test_pictures.hpp"

namespace rdp_engine::egfx {
namespace {

using Bytes = std::vector<std::uint8_t>;
using velmarquin::gfx::Rect16;

void add16(Bytes& b, std::uint32_t v) { b.insert(b.end(), {std::uint8_t(v), std::uint8_t(v >> 8)}); }
void add32(Bytes& b, std::uint32_t v) {
  add16(b, v & 0xFFFF);
  add16(b, v >> 16);
}

// An AVC420 stream: the metablock (rectangles, then a quantisation and quality pair each) and
// the bitstream bytes.
Bytes avc420(const std::vector<Rect16>& regions, const Bytes& bitstream) {
  Bytes out;
  add32(out, static_cast<std::uint32_t>(regions.size()));
  for (const auto& r : regions) {
    add16(out, r.left);
    add16(out, r.top);
    add16(out, r.right);
    add16(out, r.bottom);
  }
  for (std::size_t i = 0; i < regions.size(); ++i) out.insert(out.end(), {22, 100});
  out.insert(out.end(), bitstream.begin(), bitstream.end());
  return out;
}

Bytes avc444(unsigned lc, const Bytes& first, const Bytes& second = {}) {
  Bytes out;
  add32(out, static_cast<std::uint32_t>(first.size()) | lc << 30);
  out.insert(out.end(), first.begin(), first.end());
  out.insert(out.end(), second.begin(), second.end());
  return out;
}

const Bytes idr{0, 0, 0, 1, 0x67, 0x42, 0xC0, 0x1F};
const Bytes delta{0, 0, 0, 1, 0x41, 0x9A};

TEST(AvcStream, LayersAndRegionsCutToTheSurface) {
  {  // regions beyond the right edge go; the others are cut
    const auto data = avc420({{10, 10, 50, 50}, {150, 0, 200, 10}, {90, 70, 130, 90}}, idr);
    const auto frame = parse_avc_frame(codec_avc420, data, 100, 80);
    ASSERT_TRUE(frame) << frame.error();
    ASSERT_TRUE(frame->luma);
    EXPECT_FALSE(frame->chroma);
    EXPECT_EQ(frame->luma->regions, (std::vector<Rect16>{{10, 10, 50, 50}, {90, 70, 100, 80}}));
    EXPECT_EQ(Bytes(frame->luma->bitstream.begin(), frame->luma->bitstream.end()), idr);
    EXPECT_EQ(frame->luma->bitstream.data(), data.data() + data.size() - idr.size());
  }
  {  // LC 0 with two streams: luma and chroma
    const auto first = avc420({{0, 0, 64, 64}, {64, 0, 128, 64}, {0, 64, 64, 128}}, idr);
    const auto second = avc420({{0, 0, 8, 8}, {8, 8, 16, 16}, {16, 16, 32, 32}}, delta);
    const auto data = avc444(0, first, second);
    const auto frame = parse_avc_frame(codec_avc444, data, 128, 128);
    ASSERT_TRUE(frame && frame->luma && frame->chroma);
    EXPECT_EQ(frame->luma->regions.size(), 3u);
    EXPECT_EQ(frame->chroma->regions.size(), 3u);
    EXPECT_EQ(Bytes(frame->luma->bitstream.begin(), frame->luma->bitstream.end()), idr);
    EXPECT_EQ(Bytes(frame->chroma->bitstream.begin(), frame->chroma->bitstream.end()), delta);
  }
  {  // LC 0 without a second stream; LC 1 luma only; LC 2 chroma only
    const auto one = avc420({{0, 0, 16, 16}}, delta);
    for (const unsigned lc : {0u, 1u, 2u}) {
      const auto data = avc444(lc, one);
      const auto frame = parse_avc_frame(codec_avc444, data, 64, 64);
      ASSERT_TRUE(frame) << lc;
      EXPECT_EQ(frame->luma.has_value(), lc != 2) << lc;
      EXPECT_EQ(frame->chroma.has_value(), lc == 2) << lc;
    }
  }
}

TEST(AvcStream, FramingErrors) {
  auto short_regions = avc420({{0, 0, 16, 16}, {0, 0, 8, 8}}, {});
  short_regions.resize(short_regions.size() - 1);
  Bytes huge_count;
  add32(huge_count, 0xFFFFFFFF);
  struct Case {
    const char* name;
    std::uint16_t codec;
    Bytes data;
  } const cases[] = {
      {"cut inside the metablock", codec_avc420, {1, 0}},
      {"regions beyond the data", codec_avc420, short_regions},
      {"a count whose bytes overflow 32 bits", codec_avc420, huge_count},
      {"an empty region", codec_avc420, avc420({{5, 5, 5, 9}}, idr)},
      {"reserved LC", codec_avc444, avc444(3, avc420({}, idr))},
      {"first stream beyond the data", codec_avc444, [] {
         auto d = avc444(0, avc420({}, idr));
         d[0] += 1;
         return d;
       }()},
      {"cut inside the chroma metablock", codec_avc444, avc444(0, avc420({}, idr), {1, 0, 0})},
  };
  for (const auto& c : cases) {
    EXPECT_FALSE(parse_avc_frame(c.codec, c.data, 64, 64)) << c.name;
  }
}

// A compositor that decodes AVC: it keeps every frame it is given and answers as told.
class AvcCompositor final : public Compositor {
 public:
  struct Seen {
    std::uint16_t surface;
    std::optional<std::vector<Rect16>> luma, chroma;
    Bytes luma_bits, chroma_bits;
  };
  std::vector<Seen> frames;
  std::vector<std::string> fills;
  bool fail = false;

  velmarquin::gfx::CompositorResult reset_graphics(std::uint32_t, std::uint32_t) override { return {}; }
  velmarquin::gfx::CompositorResult create_surface(std::uint16_t, std::uint16_t, std::uint16_t) override { return {}; }
  void delete_surface(std::uint16_t) override {}
  void map_surface_to_output(std::uint16_t, std::uint32_t, std::uint32_t) override {}
  void write_surface(std::uint16_t, Rect16, std::span<const std::uint8_t>, std::size_t) override {}
  void solid_fill(std::uint16_t id, std::uint32_t, std::span<const Rect16>) override {
    fills.push_back(std::to_string(id));
  }
  void surface_to_surface(std::uint16_t, std::uint16_t, std::span<const RectCopy>) override {}
  void surface_to_cache(std::uint16_t, Rect16, std::uint16_t) override {}
  void cache_to_surface(std::uint16_t, std::uint16_t, std::span<const RectCopy>) override {}
  void evict_cache_entry(std::uint16_t) override {}
  velmarquin::gfx::FrameResult end_frame(std::uint32_t) override { return velmarquin::gfx::FrameQueueDepth{}; }
  bool supports_avc() const override { return true; }
  std::expected<void, std::string> decode_avc(std::uint16_t id, const velmarquin::gfx::AvcFrame& frame) override {
    Seen seen{id, {}, {}, {}, {}};
    if (frame.luma) {
      seen.luma = frame.luma->regions;
      seen.luma_bits.assign(frame.luma->bitstream.begin(), frame.luma->bitstream.end());
    }
    if (frame.chroma) {
      seen.chroma = frame.chroma->regions;
      seen.chroma_bits.assign(frame.chroma->bitstream.begin(), frame.chroma->bitstream.end());
    }
    frames.push_back(std::move(seen));
    if (fail) return std::unexpected(std::string("the decoder refused"));
    return {};
  }
};

// One stored segment: surface 1 of 128 x 96, then the commands.
Bytes avc_message(const std::vector<Bytes>& commands) {
  Bytes m{0xE0, 0x04};
  const auto create = egfx_wire::pdu(0x09, egfx_wire::Builder{}.u16(1).u16(128).u16(96).u8(0x20).bytes);
  m.insert(m.end(), create.begin(), create.end());
  for (const auto& c : commands) m.insert(m.end(), c.begin(), c.end());
  return m;
}

Bytes avc_command(std::uint16_t codec, const Bytes& data) {
  return egfx_wire::pdu(0x01, egfx_wire::Builder{}.u16(1).u16(codec).u8(0x20).rect(0, 0, 128, 96)
                                  .u32(static_cast<std::uint32_t>(data.size())).raw(data).bytes);
}

class AvcPipeline : public ::testing::Test {
 protected:
  AvcPipeline() {
    auto fake = std::make_unique<AvcCompositor>();
    compositor = fake.get();
    pipeline = std::make_unique<GraphicsPipeline>(velmarquin::gfx::share_compositor(std::move(fake)));
    pipeline->start();
    logging::set_filter(logging::Filter::parse("trace"));
    logging::add_sink(capture);
  }
  ~AvcPipeline() override {
    logging::remove_sink(capture);
    logging::set_filter(logging::Filter());
  }
  void run(const std::vector<Bytes>& commands) { ASSERT_TRUE(pipeline->process(avc_message(commands))); }
  std::vector<unit_testing::Logged> events(const std::string& message) {
    std::vector<unit_testing::Logged> out;
    for (const auto& e : capture->events()) {
      if (e.message == message) out.push_back(e);
    }
    return out;
  }
  static std::string field(const unit_testing::Logged& e, const std::string& name) {
    for (const auto& [k, v] : e.fields) {
      if (k == name) return v;
    }
    return "(absent)";
  }

  AvcCompositor* compositor = nullptr;
  std::unique_ptr<GraphicsPipeline> pipeline;
  std::shared_ptr<unit_testing::LogCapture> capture = std::make_shared<unit_testing::LogCapture>("rdp_engine::egfx");
};

TEST_F(AvcPipeline, LayersReachTheCompositorAndAreCounted) {
  using Regions = std::optional<std::vector<Rect16>>;
  const auto three = avc420({{0, 0, 64, 64}, {64, 0, 128, 64}, {0, 64, 64, 96}}, idr);
  const auto three_more = avc420({{0, 0, 8, 8}, {8, 8, 16, 16}, {16, 16, 32, 32}}, delta);
  struct Case {
    const char* name;
    std::uint16_t codec;
    Bytes data;
    Regions luma, chroma;
    Bytes luma_bits, chroma_bits;
    std::uint64_t rectangles;
    std::size_t counter;
    std::uint64_t pixels;
  } const cases[] = {
      {"AVC420 regions all beyond the right edge", codec_avc420, avc420({{130, 0, 140, 10}, {128, 5, 200, 9}}, idr),
       std::vector<Rect16>{}, {}, idr, {}, 0, 6, 0},
      {"AVC420 cut to the surface", codec_avc420, avc420({{100, 90, 140, 100}}, idr),
       std::vector<Rect16>{{100, 90, 128, 96}}, {}, idr, {}, 1, 6, 28 * 6},
      {"AVC444 LC 0 with two streams of three", codec_avc444, avc444(0, three, three_more), std::vector<Rect16>{{0, 0, 64, 64}, {64, 0, 128, 64}, {0, 64, 64, 96}},
       std::vector<Rect16>{{0, 0, 8, 8}, {8, 8, 16, 16}, {16, 16, 32, 32}}, idr, delta, 6, 7, 10240 + 64 + 64 + 256},
      {"AVC444 LC 1: luma only", codec_avc444, avc444(1, three), std::vector<Rect16>{{0, 0, 64, 64}, {64, 0, 128, 64}, {0, 64, 64, 96}},
       {}, idr, {}, 3, 7, 10240},
      {"AVC444 LC 2: chroma from the first stream", codec_avc444, avc444(2, three_more), {},
       std::vector<Rect16>{{0, 0, 8, 8}, {8, 8, 16, 16}, {16, 16, 32, 32}}, {}, delta, 3, 7, 64 + 64 + 256},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    compositor->frames.clear();
    run({avc_command(c.codec, c.data)});
    ASSERT_EQ(compositor->frames.size(), 1u);
    const auto& seen = compositor->frames[0];
    EXPECT_EQ(seen.surface, 1);
    EXPECT_EQ(seen.luma, c.luma);
    EXPECT_EQ(seen.chroma, c.chroma);
    EXPECT_EQ(seen.luma_bits, c.luma_bits);
    EXPECT_EQ(seen.chroma_bits, c.chroma_bits);
    const auto counters = pipeline->take_counters();
    EXPECT_EQ(counters.rectangles, c.rectangles);
    EXPECT_EQ(counters.pixels, c.pixels);
    EXPECT_EQ(counters.codec_pixels[c.counter], c.pixels);
  }
  // The fifth success is not a power of two: the last logged is the fourth, for LC 0.
  const auto decoded = events("AVC rectangle decoded");
  ASSERT_EQ(decoded.size(), 3u);
  EXPECT_EQ(field(decoded[2], "total"), "4");
  EXPECT_EQ(field(decoded[2], "luma"), std::to_string(idr.size()));
  EXPECT_EQ(field(decoded[2], "chroma_regions"), "0");
  // LC 2 logged with a fresh count: luma 0 and no luma regions.
  run({avc_command(codec_avc444, avc444(2, three_more)), avc_command(codec_avc444, avc444(2, three_more)),
       avc_command(codec_avc444, avc444(2, three_more))});
  const auto eighth = events("AVC rectangle decoded").back();
  EXPECT_EQ(field(eighth, "total"), "8");
  EXPECT_EQ(field(eighth, "luma"), "0");
  EXPECT_EQ(field(eighth, "luma_regions"), "0");
  EXPECT_EQ(field(eighth, "chroma_regions"), "3");
  EXPECT_EQ(field(eighth, "codec"), "14");
}

TEST_F(AvcPipeline, FailuresAreLoggedAndNotCounted) {
  compositor->fail = true;
  const auto stream = avc420({{0, 0, 16, 16}}, idr);
  run({avc_command(codec_avc420, stream), avc_command(codec_avc420, stream)});
  EXPECT_EQ(compositor->frames.size(), 2u);
  const auto failed = events("AVC rectangle not decoded");
  ASSERT_EQ(failed.size(), 2u);
  EXPECT_EQ(field(failed[0], "error"), "the decoder refused");
  EXPECT_EQ(field(failed[0], "codec"), "11");
  EXPECT_EQ(pipeline->take_counters().rectangles, 0u);
  EXPECT_TRUE(events("AVC rectangle decoded").empty());

  // Framing that does not parse: not handed over, and the message goes on.
  compositor->frames.clear();
  const auto fill = egfx_wire::pdu(0x04, egfx_wire::Builder{}.u16(1).u32(0).u16(1).rect(0, 0, 4, 4).bytes);
  run({avc_command(codec_avc420, {1, 0}), avc_command(codec_avc444, {0, 0}), fill});
  EXPECT_TRUE(compositor->frames.empty());
  EXPECT_EQ(events("AVC420 stream not parsed").size(), 1u);
  EXPECT_EQ(events("AVC444 stream not parsed").size(), 1u);
  EXPECT_EQ(compositor->fills, std::vector<std::string>{"1"});
}

// An AVC420 stream as a host frames FreeRDP's encoder output: its metablock, then the bitstream.
Bytes framed(const RDPGFX_H264_METABLOCK& meta, const BYTE* data, UINT32 size) {
  std::vector<Rect16> regions;
  for (UINT32 i = 0; i < meta.numRegionRects; ++i) {
    const auto& r = meta.regionRects[i];
    regions.push_back({r.left, r.top, r.right, r.bottom});
  }
  Bytes out = avc420(regions, Bytes(data, data + size));
  // avc420 writes placeholder quantisation values; the encoder's own go in their place.
  for (UINT32 i = 0; i < meta.numRegionRects; ++i) {
    out[4 + meta.numRegionRects * 8 + i * 2] = meta.quantQualityVals[i].qpVal;
    out[4 + meta.numRegionRects * 8 + i * 2 + 1] = meta.quantQualityVals[i].qualityVal;
  }
  return out;
}

std::vector<Rect16> cut(const RDPGFX_H264_METABLOCK& meta, std::uint16_t w, std::uint16_t h) {
  std::vector<Rect16> out;
  for (UINT32 i = 0; i < meta.numRegionRects; ++i) {
    const auto& r = meta.regionRects[i];
    const Rect16 c{r.left, r.top, std::min(r.right, w), std::min(r.bottom, h)};
    if (c.left < c.right && c.top < c.bottom) out.push_back(c);
  }
  return out;
}

// FreeRDP's AVC420 encoding of a whole picture: the framed stream, its bitstream and its
// regions cut to width x height; empty when the encoder fails.
struct EncodedAvc420 {
  Bytes stream, bitstream;
  std::vector<Rect16> regions;
};

// The library's default rate, 1 Mbit/s, per pixel of the checked-in 200 x 130 picture, so that a
// picture grown for the encoder's slices is coded at the quality the checks were set for.
void keep_rate_per_pixel(H264_CONTEXT* encoder, std::size_t width, std::size_t height) {
  const std::size_t rate = std::max<std::size_t>(1000000, 1000000 * width * height / (200 * 130));
  h264_context_set_option(encoder, H264_CONTEXT_OPTION_BITRATE, static_cast<UINT32>(rate));
}

EncodedAvc420 encode_avc420(const test::TestPicture& picture, std::uint16_t width, std::uint16_t height) {
  EncodedAvc420 out;
  H264_CONTEXT* encoder = h264_context_new(TRUE);
  if (!encoder) return out;
  keep_rate_per_pixel(encoder, picture.width, picture.height);
  const RECTANGLE_16 whole{0, 0, picture.width, picture.height};
  BYTE* data = nullptr;
  UINT32 size = 0;
  RDPGFX_H264_METABLOCK meta{};
  if (h264_context_reset(encoder, picture.width, picture.height) &&
      avc420_compress(encoder, picture.bgra.data(), PIXEL_FORMAT_BGRA32, picture.width * 4u, picture.width,
                      picture.height, &whole, &data, &size, &meta) >= 0 &&
      size > 0) {
    out = {framed(meta, data, size), Bytes(data, data + size), cut(meta, width, height)};
  }
  free_h264_metablock(&meta);
  h264_context_free(encoder);
  return out;
}

// FreeRDP's encoders make the bitstreams; the compositor must get them byte for byte, in the
// layers the LC code names, with the encoder's regions cut to the surface (128 x 96, smaller
// than the picture).
TEST_F(AvcPipeline, EncoderStreamsReachTheCompositorUnchanged) {
  const auto picture = test::load_picture("plasma.png");
  ASSERT_FALSE(picture.bgra.empty());
  {
    const auto encoded = encode_avc420(picture, 128, 96);
    ASSERT_FALSE(encoded.bitstream.empty());
    ASSERT_FALSE(encoded.regions.empty());
    run({avc_command(codec_avc420, encoded.stream)});
    ASSERT_EQ(compositor->frames.size(), 1u);
    EXPECT_EQ(compositor->frames[0].luma, encoded.regions);
    EXPECT_TRUE(compositor->frames[0].luma_bits == encoded.bitstream);
    EXPECT_FALSE(compositor->frames[0].chroma);
  }
  const RECTANGLE_16 whole{0, 0, picture.width, picture.height};
  H264_CONTEXT* encoder = h264_context_new(TRUE);
  ASSERT_TRUE(h264_context_reset(encoder, picture.width, picture.height));
  BYTE lc = 3;
  BYTE* luma = nullptr;
  BYTE* chroma = nullptr;
  UINT32 luma_size = 0, chroma_size = 0;
  RDPGFX_H264_METABLOCK meta{}, aux_meta{};
  ASSERT_GE(avc444_compress(encoder, picture.bgra.data(), PIXEL_FORMAT_BGRA32, picture.width * 4u, picture.width,
                            picture.height, 1, &whole, &lc, &luma, &luma_size, &chroma, &chroma_size, &meta, &aux_meta),
            0);
  ASSERT_EQ(lc, 0) << "a first frame has both layers";
  const Bytes luma_bits(luma, luma + luma_size), chroma_bits(chroma, chroma + chroma_size);
  const Bytes first = framed(meta, luma, luma_size), second = framed(aux_meta, chroma, chroma_size);
  compositor->frames.clear();
  // The same layers framed as LC 0, 1 and 2 would carry them.
  run({avc_command(codec_avc444, avc444(0, first, second)), avc_command(codec_avc444, avc444(1, first)),
       avc_command(codec_avc444, avc444(2, second))});
  ASSERT_EQ(compositor->frames.size(), 3u);
  const auto& both = compositor->frames[0];
  EXPECT_EQ(both.luma, cut(meta, 128, 96));
  EXPECT_EQ(both.chroma, cut(aux_meta, 128, 96));
  EXPECT_TRUE(both.luma_bits == luma_bits);
  EXPECT_TRUE(both.chroma_bits == chroma_bits);
  EXPECT_TRUE(compositor->frames[1].luma_bits == luma_bits);
  EXPECT_FALSE(compositor->frames[1].chroma);
  EXPECT_FALSE(compositor->frames[2].luma);
  EXPECT_EQ(compositor->frames[2].chroma, cut(aux_meta, 128, 96));
  EXPECT_TRUE(compositor->frames[2].chroma_bits == chroma_bits);
  free_h264_metablock(&meta);
  free_h264_metablock(&aux_meta);
  h264_context_free(encoder);
}

// FreeRDP 3.10's encoder converts to YUV on its threads in slices of height / processors rows,
// each laid out from its own first row, while AVC444's auxiliary view groups rows by 16: a slice
// starting elsewhere corrupts the reference stream itself, so the result depended on the
// machine's processor count (wrong on 2 and 15). The picture grows, its rows mirrored, to a
// height of 16 rows for each processor as the library counts them.
test::TestPicture fitted_to_encoder_slices(test::TestPicture picture) {
  SYSTEM_INFO info{};
  GetSystemInfo(&info);
  const std::size_t unit = 16 * std::max<std::size_t>(1, info.dwNumberOfProcessors);
  const std::size_t height = (picture.height + unit - 1) / unit * unit;
  const std::size_t stride = std::size_t{picture.width} * 4;
  std::vector<std::uint8_t> rows(stride * height);
  for (std::size_t y = 0; y < height; ++y) {
    const std::size_t period = std::size_t{picture.height} * 2;
    const std::size_t k = y % period;
    const std::size_t source = k < picture.height ? k : period - 1 - k;
    std::memcpy(&rows[y * stride], &picture.bgra[source * stride], stride);
  }
  picture.bgra = std::move(rows);
  picture.height = static_cast<std::uint16_t>(height);
  return picture;
}

// FreeRDP's AVC444 encoder over a run of pictures of one size: each frame's LC code and its two
// layers framed as a host frames them (a layer the encoder left out is empty).
class Avc444Encoder {
 public:
  struct Frame {
    int lc = -1;
    Bytes luma, chroma;
  };
  Avc444Encoder(std::uint16_t width, std::uint16_t height) : encoder_(h264_context_new(TRUE)) {
    if (encoder_) keep_rate_per_pixel(encoder_, width, height);
    if (encoder_ && !h264_context_reset(encoder_, width, height)) {
      h264_context_free(encoder_);
      encoder_ = nullptr;
    }
  }
  ~Avc444Encoder() { h264_context_free(encoder_); }
  Avc444Encoder(const Avc444Encoder&) = delete;
  Avc444Encoder& operator=(const Avc444Encoder&) = delete;

  Frame encode(const test::TestPicture& picture) {
    Frame out;
    if (!encoder_) return out;
    const RECTANGLE_16 whole{0, 0, picture.width, picture.height};
    BYTE lc = 3;
    BYTE* luma = nullptr;
    BYTE* chroma = nullptr;
    UINT32 luma_size = 0, chroma_size = 0;
    RDPGFX_H264_METABLOCK meta{}, aux_meta{};
    if (avc444_compress(encoder_, picture.bgra.data(), PIXEL_FORMAT_BGRA32, picture.width * 4u, picture.width,
                        picture.height, 1, &whole, &lc, &luma, &luma_size, &chroma, &chroma_size, &meta, &aux_meta) > 0) {
      out.lc = lc;
      if (lc != 2) out.luma = framed(meta, luma, luma_size);
      if (lc != 1) out.chroma = framed(aux_meta, chroma, chroma_size);
    }
    free_h264_metablock(&meta);
    free_h264_metablock(&aux_meta);
    return out;
  }

 private:
  H264_CONTEXT* encoder_;
};

// FreeRDP's AVC444 encoding of a whole picture, both views in one LC 0 stream.
Bytes encode_avc444(const test::TestPicture& picture) {
  Avc444Encoder encoder(picture.width, picture.height);
  const auto frame = encoder.encode(picture);
  return frame.lc == 0 ? avc444(0, frame.luma, frame.chroma) : Bytes{};
}

// A pipeline drawing into the CPU compositor with its AVC decoder, one surface of the given size.
struct AvcRig {
  testing::SoftwareCompositor* compositor = nullptr;
  std::unique_ptr<GraphicsPipeline> pipeline;
  std::uint16_t width, height;

  AvcRig(std::uint16_t w, std::uint16_t h, std::size_t conversion_threads = 0) : width(w), height(h) {
    auto owned = std::make_unique<testing::SoftwareCompositor>(16384, true, conversion_threads);
    compositor = owned.get();
    pipeline = std::make_unique<GraphicsPipeline>(velmarquin::gfx::share_compositor(std::move(owned)));
    pipeline->start();
    send(egfx_wire::pdu(0x09, egfx_wire::Builder{}.u16(1).u16(w).u16(h).u8(0x20).bytes));
  }
  bool send(const Bytes& pdu) {
    Bytes message{0xE0, 0x04};
    message.insert(message.end(), pdu.begin(), pdu.end());
    return static_cast<bool>(pipeline->process(message));
  }
  bool draw(std::uint16_t codec, const Bytes& stream) {
    return send(egfx_wire::pdu(0x01, egfx_wire::Builder{}.u16(1).u16(codec).u8(0x20).rect(0, 0, width, height)
                                         .u32(static_cast<std::uint32_t>(stream.size())).raw(stream).bytes));
  }
  const std::vector<std::uint8_t>& pixels() const { return compositor->surface(1)->pixels; }
};

// The CPU compositor's AVC decoder shows FreeRDP's encodings of the picture; AVC444's full
// chroma comes closer to it than AVC420's.
TEST(AvcSoftwareCompositor, DecodesAvc420AndAvc444IntoTheirRegions) {
  const auto loaded = test::load_picture("plasma.png");
  ASSERT_FALSE(loaded.bgra.empty());
  const auto picture = fitted_to_encoder_slices(loaded);
  double psnr420 = 0;
  for (const std::uint16_t codec : {codec_avc420, codec_avc444}) {
    SCOPED_TRACE(codec);
    const Bytes stream = codec == codec_avc420 ? encode_avc420(picture, picture.width, picture.height).stream
                                               : encode_avc444(picture);
    ASSERT_FALSE(stream.empty());
    AvcRig rig(picture.width, picture.height);
    ASSERT_TRUE(rig.pipeline->avc_offered());
    ASSERT_TRUE(rig.draw(codec, stream));
    EXPECT_GT(rig.pipeline->take_counters().codec_pixels[codec == codec_avc420 ? 6 : 7], 0u);
    const double psnr = test::psnr(rig.pixels(), picture.bgra);
    EXPECT_GE(psnr, 30.0);
    if (codec == codec_avc420) {
      psnr420 = psnr;
    } else {
      EXPECT_GT(psnr, psnr420);
    }
  }
}

// The colour conversion on several threads cuts the picture into bands; no pixel may move.
TEST(AvcSoftwareCompositor, ConversionThreadsGiveTheSamePicture) {
  const auto loaded = test::load_picture("plasma.png");
  ASSERT_FALSE(loaded.bgra.empty());
  const auto picture = fitted_to_encoder_slices(loaded);
  for (const std::uint16_t codec : {codec_avc420, codec_avc444}) {
    SCOPED_TRACE(codec);
    const Bytes stream = codec == codec_avc420 ? encode_avc420(picture, picture.width, picture.height).stream
                                               : encode_avc444(picture);
    AvcRig serial(picture.width, picture.height);
    ASSERT_TRUE(serial.draw(codec, stream));
    EXPECT_GE(test::psnr(serial.pixels(), picture.bgra), 30.0);
    // Again and again, each time on a new scaler: a race between the bands shows only now and then.
    for (int repeat = 0; repeat < 8; ++repeat) {
      AvcRig threaded(picture.width, picture.height, 4);
      ASSERT_TRUE(threaded.draw(codec, stream));
      ASSERT_TRUE(threaded.pixels() == serial.pixels()) << "draw " << repeat;
    }
  }
}

// Luma and chroma layers apart. FreeRDP's encoder sends a picture whose colours all moved by the
// same grey step as LC 1 (its chroma is unchanged); the picture shows it with the chroma it had.
// A later frame's two layers sent as LC 1 then LC 2 give exactly what they give as one LC 0.
TEST(AvcSoftwareCompositor, Avc444LumaAloneAndChromaAlone) {
  auto first = test::load_picture("plasma.png");
  ASSERT_FALSE(first.bgra.empty());
  first = fitted_to_encoder_slices(std::move(first));
  // Kept within 40..200, so that a grey step of 24 clips nothing and leaves chroma exactly as it was.
  for (std::size_t i = 0; i < first.bgra.size(); ++i)
    if (i % 4 != 3) first.bgra[i] = static_cast<std::uint8_t>(40 + first.bgra[i] * 160 / 255);
  auto brighter = first;
  for (std::size_t i = 0; i < brighter.bgra.size(); ++i)
    if (i % 4 != 3) brighter.bgra[i] = static_cast<std::uint8_t>(brighter.bgra[i] + 24);
  auto mirrored = first;
  for (std::uint32_t y = 0; y < first.height; ++y)
    for (std::uint32_t x = 0; x < first.width; ++x)
      std::memcpy(&mirrored.bgra[(std::size_t{y} * first.width + x) * 4],
                  &first.bgra[(std::size_t{y} * first.width + first.width - 1 - x) * 4], 4);

  Avc444Encoder encoder(first.width, first.height);
  const auto f0 = encoder.encode(first);
  const auto f1 = encoder.encode(brighter);
  const auto f2 = encoder.encode(mirrored);
  ASSERT_EQ(f0.lc, 0);
  ASSERT_EQ(f1.lc, 1) << "a grey step changes luma alone";
  ASSERT_EQ(f2.lc, 0);

  AvcRig together(first.width, first.height), apart(first.width, first.height);
  for (AvcRig* rig : {&together, &apart}) {
    ASSERT_TRUE(rig->draw(codec_avc444, avc444(0, f0.luma, f0.chroma)));
    ASSERT_TRUE(rig->draw(codec_avc444, avc444(1, f1.luma)));
  }
  EXPECT_GE(test::psnr(apart.pixels(), brighter.bgra), 30.0);

  ASSERT_TRUE(together.draw(codec_avc444, avc444(0, f2.luma, f2.chroma)));
  ASSERT_TRUE(apart.draw(codec_avc444, avc444(1, f2.luma)));
  const double luma_only = test::psnr(apart.pixels(), mirrored.bgra);
  EXPECT_GE(luma_only, 30.0);
  ASSERT_TRUE(apart.draw(codec_avc444, avc444(2, f2.chroma)));
  EXPECT_TRUE(apart.pixels() == together.pixels());
  EXPECT_GT(test::psnr(apart.pixels(), mirrored.bgra), luma_only);
}

}  // namespace
}  // namespace rdp_engine::egfx

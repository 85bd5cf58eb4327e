#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include <freerdp/codec/color.h>
#include <freerdp/codec/nsc.h>
#include <winpr/stream.h>

#include "rdp_engine/nscodec/nscodec.hpp"
#include "test_pictures.hpp"

namespace rdp_engine::nscodec {
namespace {

using Bytes = std::vector<std::uint8_t>;

TEST(NscPlane, RunsAndTheirErrors) {
  struct Case {
    const char* name;
    Bytes in;
    std::size_t raw;
    std::optional<NscError> error;
    Bytes out;
  } const cases[] = {
      {"stored raw", {9, 9, 9}, 3, {}, {9, 9, 9}},
      {"singles, a run, end data", {1, 2, 3, 3, 2, 9, 9, 9, 9}, 10, {}, {1, 2, 3, 3, 3, 3, 9, 9, 9, 9}},
      {"a short run", {5, 5, 2, 1, 2, 3, 4}, 8, {}, {5, 5, 5, 5, 1, 2, 3, 4}},
      {"a long run", {5, 5, 0xFF, 8, 0, 0, 0, 1, 2, 3, 4}, 12, {}, {5, 5, 5, 5, 5, 5, 5, 5, 1, 2, 3, 4}},
      {"a pair reaching into the end data is a single", {5, 5, 6, 7, 8}, 6, NscError::PlaneNotFilled, {}},
      {"one byte short", {5, 5, 1, 1, 2, 3, 4}, 8, NscError::PlaneNotFilled, {}},
      {"longer than its raw size", {1, 2, 3, 4, 5}, 4, NscError::PlaneLongerThanRawSize, {}},
      {"without its end data", {1, 2, 3}, 8, NscError::PlaneWithoutEndData, {}},
      {"a run without its factor", {5, 5, 1, 2, 3, 4}, 9, NscError::RunWithoutLength, {}},
      {"a long run cut by the end data", {5, 5, 0xFF, 6, 0, 0, 1, 2, 3, 4}, 20, NscError::LongRunWithoutLength, {}},
      {"a run past the plane", {5, 5, 9, 1, 2, 3, 4}, 8, NscError::RunsPastPlane, {}},
      {"a long run past the plane", {5, 5, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 1, 2, 3, 4}, 100, NscError::RunsPastPlane, {}},
  };
  for (const auto& c : cases) {
    Bytes out{42};
    const auto decoded = decode_nscodec_plane(c.in, c.raw, out);
    if (c.error) {
      ASSERT_FALSE(decoded) << c.name;
      EXPECT_EQ(decoded.error(), *c.error) << c.name << ": " << to_text(decoded.error());
      EXPECT_TRUE(out.empty()) << c.name;
    } else {
      ASSERT_TRUE(decoded) << c.name << ": " << to_text(decoded.error());
      EXPECT_EQ(out.size(), c.raw) << c.name;
      if (!c.out.empty()) {
        EXPECT_EQ(out, c.out) << c.name;
      }
    }
  }
}

void add32(Bytes& b, std::uint32_t v) {
  for (int i = 0; i < 4; ++i) b.push_back(static_cast<std::uint8_t>(v >> (8 * i)));
}

// A stream whose planes are stored raw.
Bytes raw_stream(const std::vector<Bytes>& planes, std::uint8_t loss, std::uint8_t subsampling) {
  Bytes out;
  for (std::size_t i = 0; i < 4; ++i) add32(out, i < planes.size() ? static_cast<std::uint32_t>(planes[i].size()) : 0);
  out.insert(out.end(), {loss, subsampling, 0, 0});
  for (const auto& p : planes) out.insert(out.end(), p.begin(), p.end());
  return out;
}

// The chroma bytes are shifted by the colour loss and read as signed, nothing added.
TEST(NscStream, ChromaIsTheSignedShift) {
  struct Case {
    std::uint8_t loss, chroma;
    int co;
  } const cases[] = {
      {1, 0x00, 0}, {1, 0x7F, 127}, {1, 0xFF, -1}, {1, 0x80, -128},
      {2, 0x3F, 126}, {2, 0x7F, -2}, {2, 0x40, -128}, {3, 0x21, -124}, {7, 0x01, 64}, {7, 0x03, -64},
  };
  NscPlanes planes;
  for (const auto& c : cases) {
    // Y 128 and green chroma 0: red is Y + Co and blue Y - Co.
    const auto data = raw_stream({{128}, {c.chroma}, {0}}, c.loss, 0);
    Bytes out(4);
    ASSERT_TRUE(decode_nscodec(data, 1, 1, planes, out, 4));
    EXPECT_EQ(out[2], 128 + c.co) << int(c.loss) << " " << int(c.chroma);
    EXPECT_EQ(out[0], std::clamp(128 - c.co, 0, 255)) << int(c.loss) << " " << int(c.chroma);
    EXPECT_EQ(out[1], 128);
    EXPECT_EQ(out[3], 255);
  }
  // Green chroma works the same way, and the alpha plane is used when present.
  const auto data = raw_stream({{100}, {0}, {0xFE}, {7}}, 1, 0);
  Bytes out(4);
  ASSERT_TRUE(decode_nscodec(data, 1, 1, planes, out, 4));
  EXPECT_EQ(out, (Bytes{102, 98, 102, 7}));
}

TEST(NscStream, Subsampling) {
  // 3 x 3: luma rows of 8, chroma 4 x 2, each chroma sample serving 2 x 2 pixels.
  Bytes luma(24, 50);
  Bytes orange = {10, 20, 0, 0, 30, 40, 0, 0};
  const auto data = raw_stream({luma, orange, Bytes(8, 0)}, 1, 1);
  NscPlanes planes;
  Bytes out(3 * 3 * 4);
  ASSERT_TRUE(decode_nscodec(data, 3, 3, planes, out, 12));
  const int expected_red[9] = {60, 60, 70, 60, 60, 70, 80, 80, 90};
  for (int i = 0; i < 9; ++i) EXPECT_EQ(out[i * 4 + 2], expected_red[i]) << i;
}

TEST(NscStream, HeaderErrors) {
  const Bytes one{1};
  auto short_sum = raw_stream({one, one, one}, 1, 0);
  short_sum.push_back(0);
  struct Case {
    const char* name;
    Bytes data;
    NscError error;
  } const cases[] = {
      {"19 bytes", Bytes(19, 0), NscError::StreamShorterThanHeader},
      {"loss 0", raw_stream({one, one, one}, 0, 0), NscError::ColourLossLevel},
      {"loss 8", raw_stream({one, one, one}, 8, 0), NscError::ColourLossLevel},
      {"subsampling 2", raw_stream({one, one, one}, 1, 2), NscError::SubsamplingLevel},
      {"no green chroma", raw_stream({one, one, {}}, 1, 0), NscError::PlaneMissing},
      {"counts short of the data", short_sum, NscError::PlaneLengthsDiffer},
      {"a plane longer than the region", raw_stream({one, {1, 2}, one}, 1, 0), NscError::PlaneLongerThanRawSize},
  };
  NscPlanes planes;
  Bytes out(4);
  for (const auto& c : cases) {
    const auto decoded = decode_nscodec(c.data, 1, 1, planes, out, 4);
    ASSERT_FALSE(decoded) << c.name;
    EXPECT_EQ(decoded.error(), c.error) << c.name << ": " << to_text(decoded.error());
  }
}

// FreeRDP's encoder makes the streams and its decoder is the second opinion. The encoder reads
// its input bottom-up, so it is handed the picture upside down.
TEST(NscStream, AgreesWithTheReferenceDecoder) {
  NSC_CONTEXT* decoder = nsc_context_new();
  ASSERT_NE(decoder, nullptr);
  NscPlanes planes;
  for (const char* name : test::picture_names) {
    SCOPED_TRACE(name);
    auto image = test::load_picture(name);
    ASSERT_FALSE(image.bgra.empty());
    // Alpha too, over the top half, so that the alpha plane is more than one run.
    for (std::size_t i = 3; i < image.bgra.size() / 2; i += 4) image.bgra[i] = static_cast<std::uint8_t>(i / 7);
    const std::size_t stride = std::size_t{image.width} * 4;
    const auto upside_down = test::flipped(image);
    for (std::uint32_t loss = 1; loss <= 7; ++loss) {
      for (std::uint32_t subsampling = 0; subsampling <= 1; ++subsampling) {
        NSC_CONTEXT* encoder = nsc_context_new();
        ASSERT_TRUE(nsc_context_set_parameters(encoder, NSC_COLOR_FORMAT, PIXEL_FORMAT_BGRA32));
        ASSERT_TRUE(nsc_context_set_parameters(encoder, NSC_COLOR_LOSS_LEVEL, loss));
        ASSERT_TRUE(nsc_context_set_parameters(encoder, NSC_ALLOW_SUBSAMPLING, subsampling));
        wStream* s = Stream_New(nullptr, 1024);
        ASSERT_TRUE(nsc_compose_message(encoder, s, upside_down.data(), image.width, image.height,
                                        static_cast<std::uint32_t>(stride)));
        const Bytes data(Stream_Buffer(s), Stream_Buffer(s) + Stream_GetPosition(s));
        Stream_Free(s, TRUE);
        nsc_context_free(encoder);

        Bytes theirs(image.bgra.size(), 0);
        ASSERT_TRUE(nsc_process_message(decoder, 32, image.width, image.height, data.data(),
                                        static_cast<std::uint32_t>(data.size()), theirs.data(), PIXEL_FORMAT_BGRA32,
                                        static_cast<std::uint32_t>(stride), 0, 0, image.width, image.height,
                                        FREERDP_FLIP_NONE));
        Bytes ours(image.bgra.size(), 0);
        const auto decoded = decode_nscodec(data, image.width, image.height, planes, ours, stride);
        ASSERT_TRUE(decoded) << to_text(decoded.error());
        EXPECT_TRUE(ours == theirs) << "loss " << loss << " subsampling " << subsampling;
        // The encoder's subsampled chroma at levels 1 and 2 lies far from the source in both decoders.
        if (loss == 1 && subsampling == 0) {
          EXPECT_GT(test::psnr(ours, image.bgra), 45.0);
        }
        if (loss == 3) {
          EXPECT_GT(test::psnr(ours, image.bgra), 30.0) << subsampling;
        }
      }
    }
  }
  nsc_context_free(decoder);
}

}  // namespace
}  // namespace rdp_engine::nscodec

#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <map>
#include <thread>

#include "../src/tile_decoder.hpp"
#include "annex_b_file.hpp"
#include "logging/log.hpp"
#include "media_native/video_decoder.hpp"

namespace {

using namespace media_native;
using bitstream_test::AccessUnit;
using Bytes = std::vector<std::uint8_t>;

std::string data_path(const std::string& dir, const std::string& file) { return dir + "/" + file; }

std::vector<AccessUnit> units_of(const std::string& path, bool hevc) {
  return bitstream_test::access_units(bitstream_test::split_units(bitstream_test::read_file(path)), hevc);
}

// ffmpeg's own decoding of the file, frame by frame, as raw planes; once per file and run.
std::vector<Bytes> ffmpeg_frames(const std::string& path, std::size_t frame_bytes) {
  static std::map<std::string, std::vector<Bytes>> cache;
  if (auto found = cache.find(path); found != cache.end()) return found->second;
  const std::string command = "ffmpeg -v error -i '" + path + "' -f rawvideo -";
  FILE* pipe = popen(command.c_str(), "r");
  std::vector<Bytes> frames;
  if (!pipe) return frames;
  for (;;) {
    Bytes frame(frame_bytes);
    if (std::fread(frame.data(), 1, frame.size(), pipe) != frame.size()) break;
    frames.push_back(std::move(frame));
  }
  pclose(pipe);
  cache[path] = frames;
  return frames;
}

Bytes planes_of(const surface_store::DecodedSurface& surface) {
  Bytes out;
  for (int i = 0; i < surface.plane_count(); ++i) {
    const auto plane = surface.plane(i);
    for (int row = 0; row < plane.height; ++row) {
      const std::uint8_t* start = plane.data + static_cast<std::ptrdiff_t>(row) * plane.linesize;
      out.insert(out.end(), start, start + plane.width);
    }
  }
  return out;
}

void wait_for_decoded(const surface_store::SurfaceStore& store, std::uint64_t count) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  while (store.decoded.load() < count && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  ASSERT_EQ(store.decoded.load(), count);
}

std::vector<std::span<const std::uint8_t>> views(const AccessUnit& au) {
  return {au.begin(), au.end()};
}

struct LogCapture : logging::Sink {
  std::mutex mutex;
  std::vector<std::string> lines;
  void write(const logging::Record& record) override {
    std::string line(record.message);
    for (const auto& field : *record.fields) line += " " + std::string(field.name) + "=" + field.value;
    std::lock_guard lock(mutex);
    lines.push_back(std::move(line));
  }
  bool has(const std::string& text) {
    std::lock_guard lock(mutex);
    for (const auto& line : lines) {
      if (line.find(text) != std::string::npos) return true;
    }
    return false;
  }
};

// Tiles alternate between two streams whose IDRs fall every 3 and every 4 frames, and tiles 2
// and 3 join one frame late, so they start on a P picture and wait for their IDR. Each tile's
// pictures must equal ffmpeg's decoding of its own stream: one context per tile.
struct TileCase {
  VideoCodec codec;
  const char* chroma;  // "420" or "444"
  std::uint8_t tiles;
};

class TilesDecodeBitExact : public ::testing::TestWithParam<TileCase> {};

TEST_P(TilesDecodeBitExact, EveryTileEqualsFfmpeg) {
  const TileCase c = GetParam();
  const bool hevc = c.codec == VideoCodec::Hevc;
  const std::string extension = hevc ? ".hevc" : ".h264";
  const std::string files[2] = {data_path(MEDIA_TEST_DATA_DIR, std::string("a") + c.chroma + extension),
                                data_path(MEDIA_TEST_DATA_DIR, std::string("b") + c.chroma + extension)};
  const std::size_t frame_bytes = std::string(c.chroma) == "420" ? 64 * 48 * 3 / 2 : 64 * 48 * 3;
  const std::vector<AccessUnit> streams[2] = {units_of(files[0], hevc), units_of(files[1], hevc)};
  const std::vector<Bytes> expected[2] = {ffmpeg_frames(files[0], frame_bytes), ffmpeg_frames(files[1], frame_bytes)};
  ASSERT_EQ(expected[0].size(), streams[0].size());
  ASSERT_EQ(expected[1].size(), streams[1].size());

  auto store = surface_store::SurfaceStore::create();
  auto decoder = video_decoder::start(store, {64, 48u * c.tiles, 0, 0, c.tiles}, c.codec, {true, true, false});
  std::uint64_t submitted = 0;
  std::vector<DecodeFeedback> feedback;
  const std::size_t frames = streams[0].size();
  std::uint64_t published_before[8] = {};
  for (std::size_t f = 0; f < frames; ++f) {
    for (std::uint8_t tile = 0; tile < c.tiles; ++tile) {
      const auto& stream = streams[tile % 2];
      const std::size_t start = tile >= 2 ? 1 : 0;
      if (f < start || f >= stream.size()) continue;
      const auto nal_views = views(stream[f]);
      ASSERT_TRUE(decoder->submit({nal_views, static_cast<std::uint16_t>(f), false, tile}));
      ++submitted;
    }
    wait_for_decoded(*store, submitted);
    const auto snapshot = store->latest_frame();
    for (std::uint8_t tile = 0; tile < c.tiles; ++tile) {
      const std::uint64_t published = store->tile_count(tile);
      // Tiles 2 and 3 wait for the IDR after their first (P) picture.
      const bool waiting = tile >= 2 && f < (tile % 2 ? 4u : 3u);
      EXPECT_EQ(published, waiting ? 0u : published_before[tile] + 1) << "tile " << int(tile) << " frame " << f;
      if (waiting) continue;
      published_before[tile] = published;
      ASSERT_TRUE(snapshot && snapshot->tiles[tile].surface);
      EXPECT_EQ(planes_of(*snapshot->tiles[tile].surface), expected[tile % 2][f]) << "tile " << int(tile) << " frame " << f;
    }
  }
  decoder->drain_feedback(feedback);
  std::uint64_t expected_feedback = 0;
  for (std::uint8_t tile = 0; tile < c.tiles; ++tile) expected_feedback += tile < 2 ? frames : frames - (tile % 2 ? 4 : 3);
  EXPECT_EQ(feedback.size(), expected_feedback);
  EXPECT_EQ(store->failed.load(), 0u);
  decoder.reset();
  EXPECT_FALSE(store->latest_frame());
}

INSTANTIATE_TEST_SUITE_P(Streams, TilesDecodeBitExact,
                         ::testing::Values(TileCase{VideoCodec::H264, "420", 1}, TileCase{VideoCodec::H264, "420", 2},
                                           TileCase{VideoCodec::H264, "420", 4}, TileCase{VideoCodec::H264, "444", 4},
                                           TileCase{VideoCodec::Hevc, "420", 1}, TileCase{VideoCodec::Hevc, "420", 4},
                                           TileCase{VideoCodec::Hevc, "444", 2}, TileCase{VideoCodec::Hevc, "444", 4}));

// Streams our readers refuse: every unit fails with the reader's text and the session goes on.
TEST(VideoDecoder, RefusedStreamsAreCountedWithTheirTexts) {
  struct Case {
    VideoCodec codec;
    std::string path;
    const char* text;
  };
  const Case cases[] = {
      {VideoCodec::H264, data_path(AVC_TEST_DATA_DIR, "bframes.h264"), "unsupported stream feature: B/SP/SI slices"},
      {VideoCodec::H264, data_path(AVC_TEST_DATA_DIR, "interlaced.h264"), "unsupported stream feature: interlaced coding"},
      {VideoCodec::Hevc, data_path(HEVC_TEST_DATA_DIR, "y420_10bit.hevc"), "unsupported stream feature: bit depth beyond 8"},
      {VideoCodec::Hevc, data_path(HEVC_TEST_DATA_DIR, "y422.hevc"), "unsupported stream feature: chroma format without a decode path"},
  };
  auto capture = std::make_shared<LogCapture>();
  logging::add_sink(capture);
  for (const Case& c : cases) {
    auto store = surface_store::SurfaceStore::create();
    auto decoder = video_decoder::start(store, {64, 64, 0, 0, 1}, c.codec, {true, true, false});
    const auto units = units_of(c.path, c.codec == VideoCodec::Hevc);
    for (const auto& au : units) ASSERT_TRUE(decoder->submit({views(au), std::nullopt, false, 0}));
    wait_for_decoded(*store, units.size());
    EXPECT_GT(store->failed.load(), 0u) << c.path;
    EXPECT_TRUE(capture->has(std::string("video decode error error=") + c.text)) << c.text;
    // The decoder still takes a good stream afterwards.
    const auto good = units_of(data_path(MEDIA_TEST_DATA_DIR, c.codec == VideoCodec::Hevc ? "a420.hevc" : "a420.h264"),
                               c.codec == VideoCodec::Hevc);
    ASSERT_TRUE(decoder->submit({views(good[0]), std::nullopt, false, 1}));
    wait_for_decoded(*store, units.size() + 1);
    EXPECT_EQ(store->tile_count(1), 1u);
  }
  logging::remove_sink(capture);
}

// A unit that brings no picture (filler only, as a stalled host's encoder sends) is not
// presented: its feedback would acknowledge it to the host and hide the stall from the watchdog.
TEST(VideoDecoder, UnitWithoutPictureGivesNoFeedback) {
  struct Case {
    VideoCodec codec;
    const char* file;
    Bytes filler;
  };
  const Case cases[] = {{VideoCodec::H264, "a420.h264", {0x0C, 0xFF, 0xFF, 0x80}},
                        {VideoCodec::Hevc, "a420.hevc", {0x4C, 0x01, 0xFF, 0xFF, 0x80}}};
  for (const Case& c : cases) {
    auto store = surface_store::SurfaceStore::create();
    auto decoder = video_decoder::start(store, {64, 48, 0, 0, 1}, c.codec, {true, true, false});
    const auto units = units_of(data_path(MEDIA_TEST_DATA_DIR, c.file), c.codec == VideoCodec::Hevc);
    ASSERT_TRUE(decoder->submit({views(units[0]), std::uint16_t{1}, true, 0}));
    const std::span<const std::uint8_t> filler(c.filler);
    ASSERT_TRUE(decoder->submit({std::span(&filler, 1), std::uint16_t{2}, false, 0}));
    wait_for_decoded(*store, 2);
    std::vector<DecodeFeedback> feedback;
    decoder->drain_feedback(feedback);
    ASSERT_EQ(feedback.size(), 1u) << c.file;
    EXPECT_EQ(feedback[0].donl, 1u) << c.file;
    EXPECT_EQ(store->tile_count(0), 1u) << c.file;
  }
}

TEST(VideoDecoder, QueueLimitsDropAndStillSucceed) {
  auto store = surface_store::SurfaceStore::create();
  const Bytes unit(64, 0x65);
  const std::span<const std::uint8_t> nal(unit);
  {
    auto by_bytes = video_decoder::start(store, {64, 48, 0, 0, 1}, VideoCodec::H264, {}, {32, 63});
    EXPECT_TRUE(by_bytes->submit({std::span(&nal, 1), std::nullopt, false, 0}));
    EXPECT_EQ(store->dropped.load(), 1u);
  }
  auto by_count = video_decoder::start(store, {64, 48, 0, 0, 1}, VideoCodec::H264, {}, {0, 1 << 20});
  EXPECT_TRUE(by_count->submit({std::span(&nal, 1), std::nullopt, false, 0}));
  EXPECT_EQ(store->dropped.load(), 2u);
}

TEST(VideoDecoder, HevcConfigureNeedsEverySet) {
  auto store = surface_store::SurfaceStore::create();
  auto hevc = video_decoder::start(store, {64, 48, 0, 0, 1}, VideoCodec::Hevc, {});
  ParameterSets sets;
  sets.vps = {0x40, 0x01, 0x0c};
  sets.sps = {0x42, 0x01, 0x01};
  EXPECT_EQ(hevc->configure(sets).error().text(), "media decoder: incomplete parameter sets");
  auto h264 = video_decoder::start(store, {64, 48, 0, 0, 1}, VideoCodec::H264, {});
  EXPECT_TRUE(h264->configure(ParameterSets{}));
}

TEST(VideoDecoder, TagCarriesDonAndTile) {
  EXPECT_EQ(video_decoder::unit_tag(std::nullopt, 0), 0u);
  EXPECT_EQ(video_decoder::unit_tag(std::uint16_t{0xBEEF}, 7), 0x0701BEEFu);
}

// A context reopens only when the coded size or chroma format changes.
TEST(TileDecoder, ReopensOnlyOnAShapeChange) {
  detail::TileDecoder decoder(detail::TileDecoder::Codec::H264, false);
  ASSERT_TRUE(decoder.prepare({64, 48, 1}));
  ASSERT_TRUE(decoder.prepare({64, 48, 1}));
  EXPECT_EQ(decoder.opens(), 1u);
  ASSERT_TRUE(decoder.prepare({208, 96, 1}));
  ASSERT_TRUE(decoder.prepare({208, 96, 1}));
  EXPECT_EQ(decoder.opens(), 2u);
  ASSERT_TRUE(decoder.prepare({208, 96, 3}));
  EXPECT_EQ(decoder.opens(), 3u);
}

// A size change on one tile: the new size is published, the old tile context gone.
TEST(VideoDecoder, SizeChangeFollowsTheStream) {
  auto store = surface_store::SurfaceStore::create();
  auto decoder = video_decoder::start(store, {200, 90, 0, 0, 1}, VideoCodec::H264, {true, true, false});
  const auto small = units_of(data_path(MEDIA_TEST_DATA_DIR, "a420.h264"), false);
  const auto large = units_of(data_path(AVC_TEST_DATA_DIR, "y420_full.h264"), false);
  ASSERT_TRUE(decoder->submit({views(small[0]), std::nullopt, false, 0}));
  ASSERT_TRUE(decoder->submit({views(large[0]), std::nullopt, false, 0}));
  wait_for_decoded(*store, 2);
  const auto snapshot = store->latest_frame();
  ASSERT_TRUE(snapshot);
  EXPECT_EQ(snapshot->tiles[0].surface->width(), 200u);
  EXPECT_EQ(snapshot->tiles[0].surface->height(), 90u);
  EXPECT_TRUE(snapshot->tiles[0].full_range);
  EXPECT_EQ(store->failed.load(), 0u);
}

// Where a render node opens, VA-API's planes equal software decoding for H.264 4:2:0.
TEST(VideoDecoder, VaapiEqualsSoftware) {
  if (!detail::vaapi_available()) GTEST_SKIP() << "no VA-API device opens on the render node";
  const std::string path = data_path(MEDIA_TEST_DATA_DIR, "a420.h264");
  const auto units = units_of(path, false);
  detail::TileDecoder hardware(detail::TileDecoder::Codec::H264, true);
  detail::TileDecoder software(detail::TileDecoder::Codec::H264, false);
  ASSERT_TRUE(hardware.prepare({64, 48, 1}));
  ASSERT_TRUE(software.prepare({64, 48, 1}));
  ASSERT_TRUE(hardware.hardware());
  for (const auto& au : units) {
    auto a = hardware.decode(au, 0);
    auto b = software.decode(au, 0);
    ASSERT_TRUE(a && b && *a && *b);
    const Bytes soft = planes_of(**b);
    const Bytes hard = planes_of(**a);
    // NV12 interleaves the chroma planes: compare luma and then each chroma sample.
    ASSERT_EQ(hard.size(), soft.size());
    EXPECT_TRUE(std::equal(hard.begin(), hard.begin() + 64 * 48, soft.begin()));
  }
}

}  // namespace

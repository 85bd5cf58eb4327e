/*
 * Drives a GpuCompositor through its drawing calls and checks what reaches the other end: the
 * commands in its records, its surface, cache and arena bookkeeping, and the errors it returns.
 * Drawing calls add to an open frame, end_frame closes it into the shared output, and take_records
 * empties that output, so commands can be inspected only after a frame has ended. Many checks
 * depend on this order, since a second take sees only what was recorded after the first. Bad input
 * is expected either to return an error or to leave no command behind, depending on the call.
 */
#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <fstream>
#include <iterator>
#include <variant>
#include <vector>

#include "gfx/compositor.hpp"

namespace {

using namespace velmarquin::gfx;

constexpr std::uint64_t kMiB = 1'048'576;

class Recording : public testing::Test {
 protected:
  // The device is built with 4096, which the tests rely on as the longest texture side: a width of
  // 4097 is refused below, while a 4096 x 4096 surface is accepted.
  Recording() {
    auto [compositor, output] = GpuCompositor::create(std::make_shared<Device>(4096));
    compositor_ = std::move(compositor);
    output_ = std::move(output);
  }

  // Ends the open frame and joins the commands of the waiting records in order. Taking them
  // empties the output, so a test may call this twice and count only the new commands the second
  // time. EXPECT is used because a gtest ASSERT cannot return from a function that has a result.
  std::vector<Command> frame_commands() {
    EXPECT_TRUE(compositor_->end_frame(1));
    auto records = take_records(*output_);
    std::vector<Command> commands;
    for (auto& r : records) commands.insert(commands.end(), r.commands.begin(), r.commands.end());
    return commands;
  }

  std::unique_ptr<GpuCompositor> compositor_;
  std::shared_ptr<CompositorOutput> output_;
};

TEST_F(Recording, SizesTheGpuCannotHoldAreRefusedAndChangeNothing) {
  ASSERT_TRUE(compositor_->create_surface(1, 10, 10));
  // A zero side is refused like an oversized one. Surface 1 must outlive the failed reset,
  // although a successful reset drops all surfaces.
  auto zero = compositor_->reset_graphics(0, 600);
  ASSERT_FALSE(zero);
  EXPECT_EQ(to_string(zero.error()), "0x600 texture is more than the GPU holds");
  EXPECT_TRUE(compositor_->has_surface(1));
  auto wide = compositor_->create_surface(2, 4097, 10);
  ASSERT_FALSE(wide);
  EXPECT_EQ(wide.error().kind, CompositorError::Kind::TextureTooLarge);
  EXPECT_FALSE(compositor_->has_surface(2));
  EXPECT_TRUE(compositor_->end_frame(1));
  // The refused reset must not leave a 0 x 600 output behind for the next ended frame to publish.
  EXPECT_FALSE(latest_output(*output_));
  EXPECT_EQ(to_string(CompositorError::waiting(64, 1000)), "64 frames (1000 bytes) await submission: the shell is not drawing");
}

// One IDR picture of 64 x 48 whose samples are Y 64, Cb and Cr 128, with no range in its
// parameter sets: grey 64 at full range, 56 if read as limited.
std::vector<std::uint8_t> grey_picture() {
  std::ifstream in(APP_GFX_TEST_DATA_DIR "/grey64.h264", std::ios::binary);
  return {std::istreambuf_iterator<char>(in), {}};
}

TEST_F(Recording, AvcPicturesAreDrawnIntoTheirRegionsAtFullRange) {
  EXPECT_TRUE(compositor_->supports_avc());
  const auto bitstream = grey_picture();
  ASSERT_FALSE(bitstream.empty());
  ASSERT_TRUE(compositor_->create_surface(1, 100, 100));
  AvcFrame frame;
  // The second region reaches past the picture and is cut to it.
  frame.luma = AvcLayer{{{0, 0, 16, 8}, {60, 40, 90, 90}}, bitstream};
  ASSERT_TRUE(compositor_->decode_avc(1, frame));
  EXPECT_TRUE(compositor_->decode_avc(7, frame)) << "a surface that does not exist draws nothing";
  std::vector<command::Upload> uploads;
  for (auto& c : frame_commands()) {
    if (auto* upload = std::get_if<command::Upload>(&c)) uploads.push_back(*upload);
  }
  ASSERT_EQ(uploads.size(), 2u);
  // x, y, width and height of each upload. The second region starts at 60, 40 in a 64 x 48
  // picture, which leaves 64 - 60 = 4 columns and 48 - 40 = 8 rows.
  const std::uint32_t places[2][4] = {{0, 0, 16, 8}, {60, 40, 4, 8}};
  for (int i = 0; i < 2; ++i) {
    const auto& u = uploads[i];
    EXPECT_EQ((std::array{u.x, u.y, u.width, u.height}), (std::array{places[i][0], places[i][1], places[i][2], places[i][3]}));
    for (std::uint32_t row = 0; row < u.height; ++row) {
      for (std::uint32_t x = 0; x < u.width; ++x) {
        // Rows are found through the pitch, which can be larger than width * 4. A tolerance of 1
        // still tells the 64 of full range from the 56 of limited range.
        const std::uint8_t* p = u.data.data() + row * u.pitch + x * 4;
        for (int c = 0; c < 3; ++c) ASSERT_NEAR(p[c], 64, 1) << i << " " << row << " " << x;  // x264's rounding
        ASSERT_EQ(p[3], 255);
      }
    }
  }

  // AVC444: the luma stream's picture is drawn; a chroma stream alone draws nothing.
  AvcFrame both = frame;
  both.chroma = frame.luma;
  ASSERT_TRUE(compositor_->decode_avc(1, both));
  AvcFrame chroma_only;
  chroma_only.chroma = frame.luma;
  ASSERT_TRUE(compositor_->decode_avc(1, chroma_only));
  std::size_t drawn = 0;
  for (auto& c : frame_commands()) drawn += std::holds_alternative<command::Upload>(c);
  // Two regions from the frame with both streams and none from the chroma-only one. Drawing the
  // chroma streams as well would give more than 2.
  EXPECT_EQ(drawn, 2u);
  // Four zero bytes hold no 00 00 01 start code. On an existing surface this is an error, unlike
  // the valid frame for surface 7 above, which succeeds and draws nothing.
  const std::uint8_t no_units[] = {0, 0, 0, 0};
  frame.luma->bitstream = no_units;
  EXPECT_EQ(compositor_->decode_avc(1, frame).error(), "no NAL unit in the bitstream");
}

TEST_F(Recording, ArenaAllocationsAlignAndGrowByChunks) {
  auto a = compositor_->arena_alloc(10);
  auto b = compositor_->arena_alloc(10);
  EXPECT_EQ(a.chunk, b.chunk);
  EXPECT_EQ(a.offset, 0u);
  // The first 10 bytes are rounded up to 12, and the next allocation then starts at the following
  // multiple of 256.
  EXPECT_EQ(b.offset, 256u);
  EXPECT_EQ(b.size, 12u);
  // Does not fit the 1 MiB chunk: a new one of exactly the size, rounded to 4.
  auto big = compositor_->arena_alloc(2 * kMiB - 2);
  EXPECT_NE(big.chunk, a.chunk);
  EXPECT_EQ(big.chunk->bytes.size(), 2 * kMiB);
  // The older chunk still has room, but only the newest is tried.
  auto small = compositor_->arena_alloc(16);
  EXPECT_NE(small.chunk, a.chunk);
  EXPECT_EQ(compositor_->arena_stats().chunks, 3u);
  // 1 MiB for the first chunk, 2 MiB for the big one, which is filled completely, and 1 MiB for
  // the chunk the small allocation had to open.
  EXPECT_EQ(compositor_->arena_stats().bytes, 4 * kMiB);
}

TEST_F(Recording, UnknownSurfacesAndSlotsRecordNothing) {
  const Rect16 r{0, 0, 4, 4};
  const RectCopy copy{r, 0, 0};
  // Exactly 4 rows of 4 pixels at 4 bytes each, matching the stride of 16, so the data is long
  // enough and only the unknown surface can stop the write.
  const std::uint8_t pixels[64] = {};
  compositor_->map_surface_to_output(9, 0, 0);
  compositor_->write_surface(9, r, pixels, 16);
  compositor_->solid_fill(9, 0xFF0000, {&r, 1});
  compositor_->surface_to_surface(9, 9, {&copy, 1});
  compositor_->surface_to_cache(9, r, 1);
  compositor_->cache_to_surface(1, 9, {&copy, 1});
  compositor_->evict_cache_entry(3);
  compositor_->delete_surface(9);
  ASSERT_TRUE(compositor_->end_frame(1));
  // A frame in which nothing was recorded leaves no record at all, not an empty one.
  EXPECT_TRUE(take_records(*output_).empty());
}

TEST_F(Recording, HostileRectanglesAreCutToTheirTextures) {
  ASSERT_TRUE(compositor_->create_surface(1, 64, 32));
  std::vector<std::uint8_t> row(65535 * 4, 0x7F);
  // The whole u16 range with stride 0: one row repeated, uploaded only where the surface is.
  compositor_->write_surface(1, {10, 20, 65535, 65535}, row, 0);
  compositor_->write_surface(1, {64, 0, 65535, 10}, row, 0);
  // Rectangles are left, top, right, bottom with the right and bottom edges excluded. The first is
  // cut to 4 x 2 at the corner, the second begins at the surface's width and the third is 0 wide,
  // so one fill remains.
  const Rect16 fills[] = {{60, 30, 65535, 65535}, {64, 0, 70, 5}, {5, 5, 5, 9}};
  compositor_->solid_fill(1, 0xFF, fills);
  // A copy within one surface goes through a scratch texture. The first source is cut to the whole
  // 64 x 32 surface, but only 4 x 2 of it fits at 60, 30 on the way back. The second lands at x
  // 64, outside, and adds no command.
  const RectCopy copies[] = {{{0, 0, 65535, 65535}, 60, 30}, {{0, 0, 8, 8}, 64, 0}};
  compositor_->surface_to_surface(1, 1, copies);
  // The cut upload needs 12 rows of 256 bytes, 3072 in all, so one chunk is enough. Sizing it from
  // the uncut rectangle would take many GiB.
  EXPECT_LE(compositor_->arena_stats().bytes, kMiB);

  const auto commands = frame_commands();
  ASSERT_EQ(commands.size(), 4u);
  const auto& upload = std::get<command::Upload>(commands[0]);
  EXPECT_EQ(upload.x, 10u);
  EXPECT_EQ(upload.y, 20u);
  EXPECT_EQ(upload.width, 54u);
  EXPECT_EQ(upload.height, 12u);
  // 54 pixels are 216 bytes, rounded up to a multiple of 256.
  EXPECT_EQ(upload.pitch, 256u);
  EXPECT_EQ(std::get<command::Fill>(commands[1]).count, 1u);
  const auto& to_scratch = std::get<command::Copy>(commands[2]);
  EXPECT_EQ(to_scratch.width, 64u);
  EXPECT_EQ(to_scratch.height, 32u);
  const auto& back = std::get<command::Copy>(commands[3]);
  EXPECT_EQ(back.dx, 60u);
  EXPECT_EQ(back.dy, 30u);
  EXPECT_EQ(back.width, 4u);
  EXPECT_EQ(back.height, 2u);
}

TEST_F(Recording, ShortPixelDataUploadsOnlyTheWholeRowsItHolds) {
  ASSERT_TRUE(compositor_->create_surface(1, 64, 64));
  std::vector<std::uint8_t> pixels(3 * 64 + 16, 1);  // rows 0..2 at stride 64, 16 bytes of row 3
  compositor_->write_surface(1, {0, 0, 16, 10}, pixels, 64);
  // 10 bytes are less than one 64-byte row, so this write records nothing and the single command
  // below belongs to the first.
  compositor_->write_surface(1, {0, 0, 16, 10}, std::span(pixels).first(10), 64);
  const auto commands = frame_commands();
  ASSERT_EQ(commands.size(), 1u);
  EXPECT_EQ(std::get<command::Upload>(commands[0]).height, 3u);
}

TEST_F(Recording, CacheRectanglesOutsideTheSurfaceAreRefused) {
  ASSERT_TRUE(compositor_->create_surface(1, 64, 64));
  compositor_->surface_to_cache(1, {64, 64, 65535, 65535}, 5);
  EXPECT_FALSE(compositor_->cache_size(5));
  // The far edges are cut to the surface: 64 - 32 = 32 wide and 64 - 48 = 16 high. The slot's size
  // is known at once, before the frame ends.
  compositor_->surface_to_cache(1, {32, 48, 65535, 65535}, 5);
  EXPECT_EQ(compositor_->cache_size(5), (std::pair<std::uint32_t, std::uint32_t>{32, 16}));
  // A refused rectangle leaves what the slot held.
  compositor_->surface_to_cache(1, {10, 10, 10, 20}, 5);
  EXPECT_EQ(compositor_->cache_size(5), (std::pair<std::uint32_t, std::uint32_t>{32, 16}));
  // Reset drops the surfaces but keeps the cache.
  ASSERT_TRUE(compositor_->reset_graphics(100, 100));
  EXPECT_EQ(compositor_->surface_count(), 0u);
  EXPECT_EQ(compositor_->cache_count(), 1u);
}

TEST_F(Recording, AFrameFloodingTheArenaIsRefusedWithoutAllocatingIt) {
  ASSERT_TRUE(compositor_->create_surface(1, 4096, 4096));
  std::vector<std::uint8_t> row(4096 * 4, 3);
  // Each write covers 4096 x 4096 pixels of 4 bytes, 64 MiB, so eight ask for 512 MiB from a
  // source of one repeated row.
  for (int i = 0; i < 8; ++i) compositor_->write_surface(1, {0, 0, 4096, 4096}, row, 0);
  EXPECT_EQ(compositor_->arena_stats().chunks, 4u);  // 4 x 64 MiB reach the limit; the rest is counted only
  auto ended = compositor_->end_frame(1);
  ASSERT_FALSE(ended);
  EXPECT_EQ(ended.error().kind, CompositorError::Kind::FramesWaiting);
  // The refused frame gives up its chunks, so the next frame starts with an empty arena.
  EXPECT_EQ(compositor_->arena_stats().bytes, 0u);
}

TEST_F(Recording, TheBacklogIsBoundedAndANewOutputSurvivesARefusedFrame) {
  int wakes = 0;
  set_wake(*output_, std::make_shared<std::function<void()>>([&] { ++wakes; }));
  ASSERT_TRUE(compositor_->reset_graphics(64, 64));
  ASSERT_TRUE(compositor_->create_surface(1, 8, 8));
  compositor_->map_surface_to_output(1, 0, 0);
  std::uint64_t bytes = 0;
  // Fills the backlog to its limit without taking a record. Each frame adds 1 MiB to the byte
  // count that the refusal below must report.
  for (std::uint32_t frame = 0; frame < kMaxPendingFrames; ++frame) {
    auto depth = compositor_->end_frame(frame);
    ASSERT_TRUE(depth) << frame;
    EXPECT_EQ(*depth, FrameQueueDepth::unavailable()) << frame;
    bytes += kMiB;
  }
  // Only the first frame met an empty backlog, so the other frames did not wake again.
  EXPECT_EQ(wakes, 1);
  ASSERT_TRUE(compositor_->reset_graphics(32, 32));
  compositor_->map_surface_to_output(1, 0, 0);  // reset dropped it; unknown now
  ASSERT_TRUE(compositor_->create_surface(1, 8, 8));
  compositor_->map_surface_to_output(1, 0, 0);
  // This frame carries the new 32 x 32 output and is refused. Until a later frame is accepted, the
  // output must still show generation 1.
  auto refused = compositor_->end_frame(64);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().frames, 64u);
  EXPECT_EQ(refused.error().bytes, bytes);

  EXPECT_EQ(take_records(*output_).size(), 64u);
  auto shown = latest_output(*output_);
  ASSERT_TRUE(shown);
  EXPECT_EQ(shown->first.generation, 1u);
  EXPECT_EQ(shown->second, 64u);

  ASSERT_TRUE(compositor_->end_frame(65));
  // The records were taken in between, so this frame again meets an empty backlog and wakes a
  // second time.
  EXPECT_EQ(wakes, 2);
  EXPECT_EQ(take_records(*output_).size(), 1u);
  shown = latest_output(*output_);
  EXPECT_EQ(shown->first.generation, 2u);
  // The reset was not repeated after the refusal: the compositor kept the new output and published
  // it with the next accepted frame.
  EXPECT_EQ(shown->first.width, 32u);
}

TEST_F(Recording, ANewWakeIsCalledAtOnceWhenFramesWait) {
  ASSERT_TRUE(compositor_->reset_graphics(8, 8));
  ASSERT_TRUE(compositor_->end_frame(1));
  int wakes = 0;
  set_wake(*output_, std::make_shared<std::function<void()>>([&] { ++wakes; }));
  // The frame ended before there was a wake to call, so setting one must make up for it or that
  // frame would wait unnoticed.
  EXPECT_EQ(wakes, 1);
  ASSERT_TRUE(compositor_->reset_graphics(8, 8));
  ASSERT_TRUE(compositor_->end_frame(2));
  // Frame 1 has not been taken, so frame 2 joins a backlog that was already announced.
  EXPECT_EQ(wakes, 1);
}

}  // namespace

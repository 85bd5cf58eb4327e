#include <gtest/gtest.h>

#include "media_native/surface_store.hpp"

extern "C" {
#include <libavutil/frame.h>
}

namespace {

using namespace media_native::surface_store;
using media_native::TileLayout;

std::shared_ptr<const DecodedSurface> surface(int width, int height) {
  AVFrame* frame = av_frame_alloc();
  frame->format = AV_PIX_FMT_YUV420P;
  frame->width = width;
  frame->height = height;
  av_frame_get_buffer(frame, 0);
  auto shared = DecodedSurface::from_frame(*frame);
  av_frame_free(&frame);
  return shared;
}

struct CountingListener : FrameListener {
  int calls = 0;
  void frame_ready() override { ++calls; }
};

TEST(SurfaceStore, SnapshotsAndClearing) {
  auto store = SurfaceStore::create();
  store->set_placement({1920, 1080, 1920, 1080, 4});
  EXPECT_FALSE(store->latest_frame());
  store->publish(0, surface(64, 48), true, false, 0);
  store->publish(9, surface(64, 48), false, false, 0);  // no such tile
  auto snapshot = store->latest_frame();
  ASSERT_TRUE(snapshot);
  EXPECT_EQ(snapshot->strip_height, 270u);
  EXPECT_TRUE(snapshot->tiles[0].full_range);
  EXPECT_FALSE(snapshot->tiles[1].surface);
  EXPECT_EQ(snapshot->generation, 1u);
  store->clear();
  EXPECT_FALSE(store->latest_frame());
  store->set_placement({1920, 1080, 0, 0, 1});
  store->publish(0, surface(64, 48), false, false, 0);
  EXPECT_EQ(store->latest_frame()->generation, 3u);
  // The snapshot keeps its surfaces after a clear.
  EXPECT_EQ(snapshot->tiles[0].surface->width(), 64u);

  store->set_placement({1920, 1080, 0, 0, 0});
  EXPECT_EQ(store->latest_frame()->strip_height, 0u);
}

TEST(SurfaceStore, LearnedStripHeight) {
  auto store = SurfaceStore::create();
  const TileLayout layout{1920, 1080, 0, 0, 4};
  store->set_placement(layout);
  store->publish(3, surface(16, 16), false, false, 272);
  EXPECT_EQ(store->latest_frame()->strip_height, 272u);
  store->publish(3, surface(16, 16), false, false, 200);  // the last strip may be shorter
  EXPECT_EQ(store->latest_frame()->strip_height, 272u);
  store->publish(0, surface(16, 16), false, false, 280);
  EXPECT_EQ(store->latest_frame()->strip_height, 280u);
  store->set_placement(layout);
  EXPECT_EQ(store->latest_frame()->strip_height, 280u);
  store->set_placement({1920, 1088, 0, 0, 4});
  EXPECT_EQ(store->latest_frame()->strip_height, 272u);
}

TEST(SurfaceStore, WakesOncePerTakenFrame) {
  auto store = SurfaceStore::create();
  auto listener = std::make_shared<CountingListener>();
  store->set_listener(listener);
  EXPECT_EQ(listener->calls, 0);
  store->set_placement({64, 48, 0, 0, 1});
  store->publish(0, surface(64, 48), false, false, 48);
  store->publish(0, surface(64, 48), false, false, 48);
  EXPECT_EQ(listener->calls, 1);
  store->latest_frame();
  store->publish(0, surface(64, 48), false, false, 48);
  EXPECT_EQ(listener->calls, 2);
  // A listener that attaches late is woken at once.
  store->latest_frame();
  auto late = std::make_shared<CountingListener>();
  store->set_listener(late);
  EXPECT_EQ(late->calls, 1);
}

}  // namespace

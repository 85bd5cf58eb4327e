#include <gtest/gtest.h>

#include "media_factory.hpp"

namespace {

using velmarquin::app::choose_codec;
using vnc_engine::session::CodecPreference;

TEST(HighPerformanceCodec, FollowsWhatDecodesAndThePreference) {
  struct Case {
    bool hevc_444, h264, force_h264;
    std::optional<CodecPreference> codec;
  };
  const Case cases[] = {
      {true, true, false, CodecPreference::Hevc},
      {true, true, true, CodecPreference::H264Only},
      {false, true, false, CodecPreference::H264Only},
      {false, true, true, CodecPreference::H264Only},
      {true, false, true, std::nullopt},
      {false, false, false, std::nullopt},
  };
  for (const Case& c : cases) {
    media_native::video_decoder::ProbeResult support;
    support.hevc_444 = c.hevc_444;
    support.h264 = c.h264;
    EXPECT_EQ(choose_codec(support, c.force_h264), c.codec) << c.hevc_444 << c.h264 << c.force_h264;
  }
}

// The factory starts the codec it is asked for and hands its pictures to the session's store.
TEST(HighPerformanceCodec, FactoryStartsDecodersOnTheSessionsStore) {
  auto store = media_native::surface_store::SurfaceStore::create();
  velmarquin::app::MediaFactory factory({true, true, false}, store, false);
  auto decoder = factory.video_decoder_with({64, 48, 64, 48, 1}, vnc_engine::media::VideoCodec::H264);
  ASSERT_TRUE(decoder);
  EXPECT_TRUE((*decoder)->configure({}));  // H.264 takes its parameter sets in band
  EXPECT_FALSE(factory.audio_decoder());   // sound off
}

}  // namespace

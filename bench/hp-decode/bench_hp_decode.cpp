// The video path (gate, per-tile context, decode thread, store) beside bare libavcodec on the
// same 1080p stream: CPU time per frame. The stream is made once per run with ffmpeg's libx264
// or libx265, in the run's temporary folder.
#include <benchmark/benchmark.h>

#include <chrono>
#include <map>
#include <cstdlib>
#include <string>
#include <thread>

#include "annex_b_file.hpp"
#include "media_native/video_decoder.hpp"

extern "C" {
#include <libavcodec/avcodec.h>
}

namespace {

using bitstream_test::AccessUnit;

const std::vector<AccessUnit>& stream(bool hevc, bool yuv444) {
  static std::map<int, std::vector<AccessUnit>> made;
  const int key = (hevc ? 2 : 0) + (yuv444 ? 1 : 0);
  if (auto found = made.find(key); found != made.end()) return found->second;
  const std::string path = "/tmp/velmarquin_hp_decode_" + std::to_string(key) + (hevc ? ".hevc" : ".h264");
  const std::string pix = yuv444 ? "yuv444p" : "yuv420p";
  const std::string codec = hevc ? "-c:v libx265 -preset ultrafast -x265-params log-level=error:bframes=0:keyint=60 -f hevc"
                                 : "-c:v libx264 -preset veryfast -tune zerolatency -bf 0 -g 60 -f h264";
  const std::string command = "ffmpeg -v error -y -f lavfi -i testsrc2=size=1920x1080:rate=60 -t 2 -pix_fmt " + pix + " -b:v 20M " +
                              codec + " " + path;
  if (std::system(command.c_str()) != 0) return made[key];
  made[key] = bitstream_test::access_units(bitstream_test::split_units(bitstream_test::read_file(path)), hevc);
  return made[key];
}

void bare_libavcodec(benchmark::State& state) {
  const bool hevc = state.range(0) != 0, yuv444 = state.range(1) != 0;
  const auto& units = stream(hevc, yuv444);
  for (auto _ : state) {
    const AVCodec* codec = avcodec_find_decoder(hevc ? AV_CODEC_ID_HEVC : AV_CODEC_ID_H264);
    AVCodecContext* c = avcodec_alloc_context3(codec);
    c->flags |= AV_CODEC_FLAG_LOW_DELAY;
    c->thread_type = FF_THREAD_SLICE;
    avcodec_open2(c, codec, nullptr);
    AVPacket* packet = av_packet_alloc();
    AVFrame* frame = av_frame_alloc();
    std::vector<std::uint8_t> bytes;
    for (const auto& au : units) {
      bytes.clear();
      for (const auto& unit : au) {
        bytes.insert(bytes.end(), {0, 0, 0, 1});
        bytes.insert(bytes.end(), unit.begin(), unit.end());
      }
      packet->data = bytes.data();
      packet->size = static_cast<int>(bytes.size());
      avcodec_send_packet(c, packet);
      while (avcodec_receive_frame(c, frame) == 0) av_frame_unref(frame);
    }
    av_frame_free(&frame);
    packet->data = nullptr;
    av_packet_free(&packet);
    avcodec_free_context(&c);
  }
  state.counters["frames"] = benchmark::Counter(static_cast<double>(units.size()) * state.iterations(), benchmark::Counter::kIsRate);
}

void video_path(benchmark::State& state) {
  const bool hevc = state.range(0) != 0, yuv444 = state.range(1) != 0;
  const auto& units = stream(hevc, yuv444);
  for (auto _ : state) {
    auto store = media_native::surface_store::SurfaceStore::create();
    auto decoder = media_native::video_decoder::start(store, {1920, 1080, 1920, 1080, 1},
                                                      hevc ? media_native::VideoCodec::Hevc : media_native::VideoCodec::H264,
                                                      {true, true, false}, {64, 256u << 20});
    std::uint64_t submitted = 0;
    for (const auto& au : units) {
      std::vector<std::span<const std::uint8_t>> views(au.begin(), au.end());
      while (store->decoded.load() + 30 < submitted) std::this_thread::sleep_for(std::chrono::microseconds(200));
      (void)decoder->submit({views, std::nullopt, false, 0});
      ++submitted;
    }
    while (store->decoded.load() < submitted) std::this_thread::sleep_for(std::chrono::microseconds(200));
    if (store->failed.load() != 0) state.SkipWithError("decode failures");
  }
  state.counters["frames"] = benchmark::Counter(static_cast<double>(units.size()) * state.iterations(), benchmark::Counter::kIsRate);
}

}  // namespace

// Arguments: HEVC, 4:4:4. CPU time includes the decode threads (process CPU).
BENCHMARK(bare_libavcodec)->Args({0, 0})->Args({0, 1})->Args({1, 0})->Args({1, 1})->MeasureProcessCPUTime()->UseRealTime()->Unit(benchmark::kMillisecond);
BENCHMARK(video_path)->Args({0, 0})->Args({0, 1})->Args({1, 0})->Args({1, 1})->MeasureProcessCPUTime()->UseRealTime()->Unit(benchmark::kMillisecond);

BENCHMARK_MAIN();

// The video path (gate, per-tile context, decode thread, store) beside bare libavcodec on the
// same 1080p streams in 1 and 4 tiles, with the same slice threads: CPU time per frame. The
// streams are made once per run with ffmpeg's libx264 or libx265, in the temporary folder.
// Also 2160p HEVC 4:4:4 in 8 tiles, for the pictures it decodes per second, and a unit's way to
// its planes on the GPU (under Xvfb, Mesa llvmpipe); and the drawing on the CPU, beside memcpy.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <map>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>

#include <QGuiApplication>
#include <QOffscreenSurface>
#include <QOpenGLContext>
#include <QOpenGLExtraFunctions>

#include "annex_b_file.hpp"
#include "gfx/media_pixels.hpp"
#include "gfx/media_planes.hpp"
#include "media_native/video_decoder.hpp"

extern "C" {
#include <libavcodec/avcodec.h>
}

namespace {

using bitstream_test::AccessUnit;

struct Size {
  int width;
  int height;
};
constexpr Size k1080p{1920, 1080};
constexpr Size k2160p{3840, 2160};

// Arguments: HEVC, 4:4:4, tiles, and 1 for 2160p in place of 1080p.
Size size_of(const benchmark::State& state) { return state.range(3) != 0 ? k2160p : k1080p; }

// The picture's strips, one elementary stream each, made once per shape.
const std::vector<std::vector<AccessUnit>>& streams(bool hevc, bool yuv444, int tiles, Size size) {
  static std::map<int, std::vector<std::vector<AccessUnit>>> made;
  const int key = (hevc ? 2 : 0) + (yuv444 ? 1 : 0) + 4 * tiles + (size.width == k2160p.width ? 64 : 0);
  if (auto found = made.find(key); found != made.end()) return found->second;
  auto& strips = made[key];
  const std::string pix = yuv444 ? "yuv444p" : "yuv420p";
  const std::string codec = hevc ? "-c:v libx265 -preset ultrafast -x265-params log-level=error:bframes=0:keyint=60 -f hevc"
                                 : "-c:v libx264 -preset veryfast -tune zerolatency -bf 0 -g 60 -f h264";
  const int rows = size.height / tiles;
  for (int tile = 0; tile < tiles; ++tile) {
    const std::string path =
        "/tmp/velmarquin_hp_decode_" + std::to_string(key) + "_" + std::to_string(tile) + (hevc ? ".hevc" : ".h264");
    const std::string command = "ffmpeg -v error -y -f lavfi -i testsrc2=size=" + std::to_string(size.width) + "x" +
                                std::to_string(size.height) + ":rate=60 -t 2 -vf crop=" + std::to_string(size.width) + ":" +
                                std::to_string(rows) + ":0:" + std::to_string(rows * tile) + " -pix_fmt " + pix +
                                " -b:v " + std::to_string(20 / tiles) + "M " + codec + " " + path;
    if (std::system(command.c_str()) != 0) {
      strips.clear();
      return strips;
    }
    strips.push_back(bitstream_test::access_units(bitstream_test::split_units(bitstream_test::read_file(path)), hevc));
  }
  return strips;
}

std::size_t frames_of(const std::vector<std::vector<AccessUnit>>& strips) {
  std::size_t frames = 0;
  for (const auto& units : strips) frames += units.size();
  return frames;
}

void bare_libavcodec(benchmark::State& state) {
  const bool hevc = state.range(0) != 0, yuv444 = state.range(1) != 0;
  const auto& strips = streams(hevc, yuv444, static_cast<int>(state.range(2)), size_of(state));
  if (strips.empty()) return state.SkipWithError("ffmpeg could not make the stream");
  for (auto _ : state) {
    const AVCodec* codec = avcodec_find_decoder(hevc ? AV_CODEC_ID_HEVC : AV_CODEC_ID_H264);
    std::vector<AVCodecContext*> contexts;
    for (std::size_t tile = 0; tile < strips.size(); ++tile) {
      AVCodecContext* c = avcodec_alloc_context3(codec);
      c->flags |= AV_CODEC_FLAG_LOW_DELAY;
      c->thread_type = FF_THREAD_SLICE;
      c->thread_count = 0;  // as the video path's tile contexts
      avcodec_open2(c, codec, nullptr);
      contexts.push_back(c);
    }
    AVPacket* packet = av_packet_alloc();
    AVFrame* frame = av_frame_alloc();
    std::vector<std::uint8_t> bytes;
    // The tiles' units interleaved, as they arrive.
    for (std::size_t index = 0; index < strips[0].size(); ++index) {
      for (std::size_t tile = 0; tile < strips.size(); ++tile) {
        if (index >= strips[tile].size()) continue;
        bytes.clear();
        for (const auto& unit : strips[tile][index]) {
          bytes.insert(bytes.end(), {0, 0, 0, 1});
          bytes.insert(bytes.end(), unit.begin(), unit.end());
        }
        packet->data = bytes.data();
        packet->size = static_cast<int>(bytes.size());
        avcodec_send_packet(contexts[tile], packet);
        while (avcodec_receive_frame(contexts[tile], frame) == 0) av_frame_unref(frame);
      }
    }
    av_frame_free(&frame);
    packet->data = nullptr;
    av_packet_free(&packet);
    for (auto* c : contexts) avcodec_free_context(&c);
  }
  state.counters["frames"] = benchmark::Counter(static_cast<double>(frames_of(strips)) * state.iterations(), benchmark::Counter::kIsRate);
}

// Wakes the submitting thread when pictures arrive, so that waiting costs no polling.
struct Arrivals final : media_native::surface_store::FrameListener {
  std::mutex lock;
  std::condition_variable arrived;
  void frame_ready() override {
    std::lock_guard guard(lock);
    arrived.notify_all();
  }
  void wait_until(media_native::surface_store::SurfaceStore& store, std::uint64_t done) {
    std::unique_lock guard(lock);
    while (store.decoded.load() + store.failed.load() < done) {
      (void)store.latest_frame();  // takes the pending wake, so that the next one comes
      // The count rises just after the picture is published, so the wake may come early.
      arrived.wait_for(guard, std::chrono::milliseconds(1));
    }
  }
};

void video_path(benchmark::State& state) {
  const bool hevc = state.range(0) != 0, yuv444 = state.range(1) != 0;
  const auto& strips = streams(hevc, yuv444, static_cast<int>(state.range(2)), size_of(state));
  if (strips.empty()) return state.SkipWithError("ffmpeg could not make the stream");
  const auto tiles = static_cast<std::uint32_t>(strips.size());
  const auto [width, height] = size_of(state);
  const auto w = static_cast<std::uint32_t>(width), h = static_cast<std::uint32_t>(height);
  for (auto _ : state) {
    auto store = media_native::surface_store::SurfaceStore::create();
    auto arrivals = std::make_shared<Arrivals>();
    store->set_listener(arrivals);
    auto decoder = media_native::video_decoder::start(store, {w, h, w, h, tiles},
                                                      hevc ? media_native::VideoCodec::Hevc : media_native::VideoCodec::H264,
                                                      {true, true, false}, {64, 256u << 20});
    std::uint64_t submitted = 0;
    for (std::size_t index = 0; index < strips[0].size(); ++index) {
      for (std::uint32_t tile = 0; tile < tiles; ++tile) {
        if (index >= strips[tile].size()) continue;
        std::vector<std::span<const std::uint8_t>> views(strips[tile][index].begin(), strips[tile][index].end());
        if (submitted >= 30) arrivals->wait_until(*store, submitted - 30);
        (void)decoder->submit({views, std::nullopt, false, static_cast<std::uint8_t>(tile)});
        ++submitted;
      }
    }
    arrivals->wait_until(*store, submitted);
    if (store->failed.load() != 0) state.SkipWithError("decode failures");
  }
  state.counters["frames"] = benchmark::Counter(static_cast<double>(frames_of(strips)) * state.iterations(), benchmark::Counter::kIsRate);
}

// The GL context the latency run uploads with; none without a display.
struct Gl {
  QOpenGLContext context;
  QOffscreenSurface surface;
};
Gl* gl = nullptr;

double percentile(std::vector<double> values, double share) {
  if (values.empty()) return 0;
  std::sort(values.begin(), values.end());
  return values[std::min(values.size() - 1, static_cast<std::size_t>(share * static_cast<double>(values.size())))];
}

// 1080p60 H.264 paced at 60 units a second, each from its submission (the depacketised unit in
// hand; receiving and depacketising are not in it) to its planes drawn on the GPU (glFinish).
void unit_to_planes(benchmark::State& state) {
  if (gl == nullptr) return state.SkipWithError("no X display or OpenGL context (run it under Xvfb)");
  const auto& strips = streams(false, false, 1, k1080p);
  if (strips.empty()) return state.SkipWithError("ffmpeg could not make the stream");
  auto* f = gl->context.extraFunctions();
  auto planes = velmarquin::gfx::MediaPlanes::create(f);
  if (!planes) return state.SkipWithError(planes.error().c_str());
  std::vector<double> total, decode, upload;
  using Clock = std::chrono::steady_clock;
  const auto ms = [](Clock::duration d) { return std::chrono::duration<double, std::milli>(d).count(); };
  for (auto _ : state) {
    auto store = media_native::surface_store::SurfaceStore::create();
    auto arrivals = std::make_shared<Arrivals>();
    store->set_listener(arrivals);
    auto decoder = media_native::video_decoder::start(store, {1920, 1080, 1920, 1080, 1}, media_native::VideoCodec::H264,
                                                      {true, true, false});
    const auto start = Clock::now();
    std::uint64_t submitted = 0;
    for (const auto& unit : strips[0]) {
      std::this_thread::sleep_until(start + std::chrono::microseconds(16'667) * submitted);
      std::vector<std::span<const std::uint8_t>> views(unit.begin(), unit.end());
      const auto in = Clock::now();
      (void)decoder->submit({views, std::nullopt, false, 0});
      arrivals->wait_until(*store, ++submitted);
      const auto published = Clock::now();
      auto frame = store->latest_frame();
      if (!frame) continue;
      if (auto drawn = (*planes)->draw(*frame); !drawn) return state.SkipWithError(drawn.error().c_str());
      f->glFinish();
      const auto done = Clock::now();
      total.push_back(ms(done - in));
      decode.push_back(ms(published - in));
      upload.push_back(ms(done - published));
    }
  }
  state.counters["p50_ms"] = percentile(total, 0.5);
  state.counters["p99_ms"] = percentile(total, 0.99);
  state.counters["decode_p50_ms"] = percentile(decode, 0.5);
  state.counters["upload_p50_ms"] = percentile(upload, 0.5);
}

// Where Qt Quick draws on the CPU a decoded 1080p picture is converted there: per picture,
// beside memcpy of the RGB pixels it writes. Arguments: 4:4:4, and the row loops' form (0 the
// baseline, 1 AVX2).
void cpu_drawing(benchmark::State& state) {
  const bool yuv444 = state.range(0) != 0;
  const auto form = static_cast<velmarquin::gfx::MediaPixelsForm>(state.range(1));
  if (!velmarquin::gfx::use_media_pixels_form(form)) {
    state.SkipWithError("the processor lacks this form");
    return;
  }
  AVFrame* picture = av_frame_alloc();
  picture->format = yuv444 ? AV_PIX_FMT_YUV444P : AV_PIX_FMT_YUV420P;
  picture->width = k1080p.width;
  picture->height = k1080p.height;
  av_frame_get_buffer(picture, 64);
  for (int plane = 0; plane < 3; ++plane) {
    const int rows = plane == 0 || yuv444 ? k1080p.height : k1080p.height / 2;
    for (int i = 0; i < picture->linesize[plane] * rows; ++i) picture->data[plane][i] = static_cast<std::uint8_t>(16 + i % 200);
  }
  media_native::surface_store::DecodedFrameSnapshot frame;
  frame.layout = {1920, 1080, 1920, 1080, 1};
  frame.strip_height = 1080;
  frame.tiles[0] = {media_native::surface_store::DecodedSurface::from_frame(*picture), false, false};
  av_frame_free(&picture);
  std::vector<std::uint32_t> pixels(std::size_t{1920} * 1080);
  for (auto _ : state) {
    velmarquin::gfx::draw_media_pixels(frame, pixels.data(), 1920);
    benchmark::DoNotOptimize(pixels.data());
  }
  velmarquin::gfx::use_media_pixels_form(velmarquin::gfx::media_pixels_forms().back());
}

void memcpy_picture(benchmark::State& state) {
  std::vector<std::uint32_t> from(std::size_t{1920} * 1080, 0x123456), to(from.size());
  for (auto _ : state) {
    std::memcpy(to.data(), from.data(), from.size() * 4);
    benchmark::DoNotOptimize(to.data());
  }
}

}  // namespace

// CPU time includes the decode threads (process CPU).
BENCHMARK(bare_libavcodec)->ArgsProduct({{0, 1}, {0, 1}, {1, 4}, {0}})->MeasureProcessCPUTime()->UseRealTime()->Unit(benchmark::kMillisecond);
BENCHMARK(video_path)->ArgsProduct({{0, 1}, {0, 1}, {1, 4}, {0}})->MeasureProcessCPUTime()->UseRealTime()->Unit(benchmark::kMillisecond);
// 2160p HEVC 4:4:4 in 8 tiles: the frames counter over 8 is the pictures shown per second.
BENCHMARK(video_path)->Args({1, 1, 8, 1})->MeasureProcessCPUTime()->UseRealTime()->Unit(benchmark::kMillisecond);

BENCHMARK(cpu_drawing)->ArgsProduct({{0, 1}, {0, 1}})->Unit(benchmark::kMillisecond);
BENCHMARK(memcpy_picture)->Unit(benchmark::kMillisecond);
BENCHMARK(unit_to_planes)->Iterations(3)->UseRealTime()->Unit(benchmark::kMillisecond);

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  std::unique_ptr<QGuiApplication> app;
  std::unique_ptr<Gl> context;  // after the application, which it needs, and gone before it
  if (std::getenv("DISPLAY") != nullptr) {
    app = std::make_unique<QGuiApplication>(argc, argv);
    context = std::make_unique<Gl>();
    if (context->context.create()) {
      context->surface.setFormat(context->context.format());
      context->surface.create();
      if (context->context.makeCurrent(&context->surface)) gl = context.get();
    }
  }
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  if (gl != nullptr) gl->context.doneCurrent();
  return 0;
}

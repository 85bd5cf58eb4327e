// The program's media parts against the scripted media sender on loopback: the media receiver,
// the session's decoder factory (libavcodec, FDK AAC into PulseAudio's null sink) and the session
// picture in a Qt Quick window, on the renderer the program would choose here.
// - Sound behind picture: 60 s of 1080p30 H.264 in which the whole picture turns white for 3
//   frames once a second, and sound that is silent but for a 5 ms click sent in the same round as
//   each first white frame. A white frame counts as shown at the swap of the first frame whose
//   synchronisation began with it in the store; a click as played where it appears in a recording
//   of the null sink's monitor, dated by the recording's reads and latency.
// - Packet to upload: 1080p60 H.264 for 20 s, each picture from the round that sent its last
//   packet to the end of the synchronisation that uploaded it, with the stages between.
// Needs an X display (Xvfb); without PULSE_SERVER it runs itself under a private sound server.
#include <benchmark/benchmark.h>
#include <pulse/simple.h>

#include <QGuiApplication>
#include <QOffscreenSurface>
#include <QOpenGLContext>
#include <QOpenGLFunctions>
#include <QQuickWindow>
#include <QTimer>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <mutex>
#include <map>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "../support/pulse_main.hpp"
#include "aac_eld_units.hpp"
#include "gfx/renderer_choice.hpp"
#include "logging/log.hpp"
#include "media_factory.hpp"
#include "media_native/aac_eld.hpp"
#include "media_sender.hpp"
#include "runtime/runtime.hpp"
#include "view/session_picture.hpp"
#include "vnc_engine/media/receiver.hpp"

namespace {

using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

constexpr int kSeconds = 60;
constexpr int kFps = 30;
constexpr int kRate = 48000;
// The white frames and the clicks start half a second into each second.
constexpr double kEventOffset = 0.5;
constexpr auto kStartUp = 2s;

double ms_between(Clock::time_point from, Clock::time_point to) { return std::chrono::duration<double, std::milli>(to - from).count(); }

double percentile(std::vector<double> values, double share) {
  if (values.empty()) return 0;
  std::sort(values.begin(), values.end());
  return values[std::min(values.size() - 1, static_cast<std::size_t>(share * static_cast<double>(values.size())))];
}

std::string stream_path(int fps) { return "/tmp/velmarquin_hp_sync_" + std::to_string(fps) + ".h264"; }

// testsrc2 at 1080p; `white` turns the whole picture white for 3 frames half a second into
// each second. Made once: a later run finds it in the temporary folder.
bool make_stream(int fps, int seconds, bool white) {
  std::error_code missing;
  if (std::filesystem::exists(stream_path(fps), missing)) return true;
  const std::string boxes = "-vf \"drawbox=x=0:y=0:w=iw:h=ih:color=white:t=fill:enable='between(mod(t\\,1)\\," +
                            std::to_string(kEventOffset - 0.01) + "\\," + std::to_string(kEventOffset + 3.0 / fps - 0.02) + ")'\" ";
  const std::string command = "ffmpeg -nostdin -v error -y -f lavfi -i testsrc2=size=1920x1080:rate=" + std::to_string(fps) +
                              " -t " + std::to_string(seconds) + " " + (white ? boxes : std::string()) +
                              "-pix_fmt yuv420p -c:v libx264 -preset veryfast -tune zerolatency -bf 0 -g " + std::to_string(fps) +
                              " -b:v 8M -f h264 " + stream_path(fps) + ".part && mv " + stream_path(fps) + ".part " +
                              stream_path(fps);
  return std::system(command.c_str()) == 0;
}

// Where a loud sound begins after at least 200 ms of quiet, in sample frames.
std::vector<std::size_t> onsets(const std::vector<std::int16_t>& left, std::size_t from = 0) {
  std::vector<std::size_t> found;
  std::size_t quiet = kRate;
  for (std::size_t i = from; i < left.size(); ++i) {
    if (std::abs(left[i]) > 4000) {
      if (quiet >= kRate / 5) found.push_back(i);
      quiet = 0;
    } else {
      ++quiet;
    }
  }
  return found;
}

// The clicks' PCM, each placed `lead` frames early so that the decoded click lands on its time.
std::vector<std::vector<std::uint8_t>> click_units(std::size_t lead) {
  return media_test::encode_pcm(kSeconds * kRate / 480, [lead](int n) {
    const double at = std::fmod(static_cast<double>(static_cast<std::size_t>(n) + lead) / kRate, 1.0) - kEventOffset;
    return at >= 0 && at < 0.005 ? 20000 * std::sin(2 * M_PI * 1000 * at) : 0.0;
  });
}

// The encoder's and decoder's delay together, in frames: how late a click comes out of FDK.
std::size_t codec_delay() {
  const auto units = click_units(0);
  auto fdk = media_native::aac_eld::open_fdk();
  std::vector<std::int16_t> out(960), left;
  for (std::size_t i = 0; i < 200 && i < units.size(); ++i) {
    if (!fdk->fill(units[i]) || !fdk->decode_frame(out)) return 0;
    for (std::size_t f = 0; f < 480; ++f) left.push_back(out[2 * f]);
  }
  const auto found = onsets(left);
  const auto expected = static_cast<std::size_t>(kEventOffset * kRate);
  return found.empty() || found[0] < expected ? 0 : found[0] - expected;
}

// Records the null sink's monitor and dates every click heard.
class MonitorRecording {
 public:
  MonitorRecording() {
    pa_sample_spec format{PA_SAMPLE_S16LE, kRate, 2};
    pa_buffer_attr attributes{};
    attributes.maxlength = static_cast<std::uint32_t>(-1);
    attributes.fragsize = static_cast<std::uint32_t>(pa_usec_to_bytes(5000, &format));
    const char* monitor = std::getenv("PULSE_MONITOR");
    int error = 0;
    stream_ = pa_simple_new(nullptr, "bench_hp_sync", PA_STREAM_RECORD, monitor, "monitor", &format, nullptr, &attributes, &error);
    if (stream_ != nullptr) thread_ = std::thread([this] { run(); });
  }
  ~MonitorRecording() {
    stop_ = true;
    if (thread_.joinable()) thread_.join();
    if (stream_ != nullptr) pa_simple_free(stream_);
  }
  bool recording() const { return stream_ != nullptr; }
  // The recording's own latency at its last read.
  double latency_ms() const { return latency_us_.load() / 1000.0; }
  std::vector<Clock::time_point> clicks() {
    std::lock_guard lock(mutex_);
    return clicks_;
  }

 private:
  void run() {
    constexpr std::size_t kFrames = 240;
    std::vector<std::int16_t> chunk(kFrames * 2);
    std::size_t quiet = kRate;
    while (!stop_) {
      int error = 0;
      if (pa_simple_read(stream_, chunk.data(), chunk.size() * 2, &error) < 0) return;
      // The chunk's last frame entered the monitor `latency` before now.
      const auto latency = std::chrono::microseconds(pa_simple_get_latency(stream_, &error));
      const auto last = Clock::now() - latency;
      latency_us_ = static_cast<double>(latency.count());
      for (std::size_t i = 0; i < kFrames; ++i) {
        if (std::abs(chunk[2 * i]) <= 4000) {
          ++quiet;
          continue;
        }
        if (quiet >= kRate / 5) {
          std::lock_guard lock(mutex_);
          clicks_.push_back(last - std::chrono::microseconds((kFrames - 1 - i) * 1'000'000 / kRate));
        }
        quiet = 0;
      }
    }
  }

  pa_simple* stream_ = nullptr;
  std::atomic<bool> stop_{false};
  std::atomic<double> latency_us_{0};
  std::mutex mutex_;
  std::vector<Clock::time_point> clicks_;
  std::thread thread_;
};

// Dates the white pictures as the window shows them: a synchronisation that began with a white
// picture in the store uploads it, and the swap after it shows it.
class WhiteShown {
 public:
  WhiteShown(QQuickWindow& window, std::shared_ptr<media_native::surface_store::SurfaceStore> store) : store_(std::move(store)) {
    QObject::connect(&window, &QQuickWindow::beforeSynchronizing, &window, [this] { white_at_sync_ = latest_is_white(); },
                     Qt::DirectConnection);
    QObject::connect(&window, &QQuickWindow::afterSynchronizing, &window, [this] { synchronized_ = Clock::now(); },
                     Qt::DirectConnection);
    QObject::connect(
        &window, &QQuickWindow::frameSwapped, &window,
        [this] {
          const bool white = std::exchange(white_at_sync_, false);
          if (white && !showing_white_) {
            const auto now = Clock::now();
            std::lock_guard lock(mutex_);
            shown_.push_back(now);
            upload_to_swap_.push_back(ms_between(synchronized_, now));
          }
          showing_white_ = white;
        },
        Qt::DirectConnection);
  }
  std::vector<Clock::time_point> shown() {
    std::lock_guard lock(mutex_);
    return shown_;
  }
  double upload_to_swap_p50() {
    std::lock_guard lock(mutex_);
    return percentile(upload_to_swap_, 0.5);
  }

 private:
  // The mean of a grid of luma samples: white is 235, the test pattern far below on average.
  bool latest_is_white() {
    const auto frame = store_->latest_frame();
    if (!frame || !frame->tiles[0].surface) return false;
    const auto y = frame->tiles[0].surface->plane(0);
    int sum = 0;
    for (int row = 1; row <= 4; ++row)
      for (int column = 1; column <= 4; ++column) sum += y.data[(y.height * row / 5) * y.linesize + y.width * column / 5];
    return sum / 16 > 220;
  }

  std::shared_ptr<media_native::surface_store::SurfaceStore> store_;
  bool white_at_sync_ = false;  // render thread
  bool showing_white_ = false;
  Clock::time_point synchronized_;  // the end of the last synchronisation, where the picture uploads
  std::mutex mutex_;
  std::vector<Clock::time_point> shown_;
  std::vector<double> upload_to_swap_;
};

secure::SecretBytes blob(std::uint8_t seed) {
  const auto key = media_sender::test_key(seed);
  secure::SecretBytes out(key.size());
  std::copy(key.begin(), key.end(), out.span().begin());
  return out;
}

// Runs the event loop, waiting for events, until `done` holds (looked at every 10 ms).
template <class Done>
void run_until(Done done) {
  QEventLoop loop;
  QTimer look;
  QObject::connect(&look, &QTimer::timeout, &loop, [&] {
    if (done()) loop.quit();
  });
  look.start(10);
  loop.exec();
}

// The program's media parts against the scripted sender on loopback: the receiver, the session's
// decoder factory and the session picture in a 1280 x 720 window.
class ProgramUnderTest {
 public:
  ProgramUnderTest()
      : runtime_(std::move(*runtime::Runtime::start({.worker_threads = 1, .thread_name = "media-bench", .blocking_threads = 1}))) {
    offer_.video_ssrc = media_sender::test_client_video_ssrc;
    offer_.audio_ssrc = media_sender::test_client_audio_ssrc;
    offer_.video_receive_key = blob(1);
    offer_.video_send_key = blob(2);
    offer_.audio_receive_key = blob(3);
    offer_.audio_send_key = blob(4);
    const auto loopback = asio::ip::make_address("127.0.0.1");
    auto audio_socket = vnc_engine::media::bind_udp(runtime_->executor(), loopback, 0);
    auto video_socket = vnc_engine::media::bind_udp(runtime_->executor(), loopback, 0);
    ports_ = {.host = {},
              .audio = std::make_shared<vnc_engine::media::UdpSocket>(std::move(*audio_socket)),
              .video = std::make_shared<vnc_engine::media::UdpSocket>(std::move(*video_socket)),
              .token = runtime::CancellationToken()};
    sender_.emplace(media_sender::Config{.client_audio_port = ports_.audio->local_endpoint().port(),
                                         .client_video_port = ports_.video->local_endpoint().port(),
                                         .client_video_ssrc = offer_.video_ssrc,
                                         .client_audio_ssrc = offer_.audio_ssrc,
                                         .keys = media_sender::test_keys()});
    ports_.host = {loopback, sender_->audio_port()};
    window_.setColor(Qt::black);
    window_.resize(1280, 720);
    auto* picture = new velmarquin::view::SessionPicture(window_.contentItem());
    picture->setSize(QSizeF(1280, 720));
    wake_ = picture->make_media_wake();
    store_->set_listener(wake_);
    picture->attach_media(store_);
    window_.show();
  }
  ~ProgramUnderTest() {
    handles_.reset();
    ports_.token.cancel();
    store_->set_listener(nullptr);
    runtime_->shutdown(5s);
  }

  QQuickWindow& window() { return window_; }
  // Puts a listener of the caller's between the store and the picture's wake.
  template <class Wrap>
  void wrap_listener(Wrap wrap) {
    store_->set_listener(wrap(wake_));
  }
  const std::shared_ptr<media_native::surface_store::SurfaceStore>& store() const { return store_; }

  bool start_receiver() {
    auto factory = std::make_shared<velmarquin::app::MediaFactory>(media_native::video_decoder::probe(), store_, true);
    auto handles = vnc_engine::media::MediaReceiver::start({.ports = ports_, .layout = {1920, 1080, 1920, 1080, 1}, .keys = offer_,
                                                            .factory = factory, .audio = factory->audio_decoder(),
                                                            .codec = vnc_engine::media::VideoCodec::H264,
                                                            .executor = runtime_->executor(), .limits = {}});
    if (!handles) return false;
    handles_.emplace(std::move(*handles));
    return true;
  }

  // Plays at the host's pace, a round of pictures every 1/fps s with the sound sent in step,
  // while the window runs; `round_sent` is called after each round's packets went out.
  template <class RoundSent>
  void play(const std::vector<media_sender::Unit>& units, const std::vector<std::vector<std::uint8_t>>& audio, int fps,
            RoundSent round_sent) {
    std::atomic<bool> played{false};
    std::thread host([&] {
      auto next = Clock::now();
      sender_->set_round_hook([&] {
        round_sent();
        next += std::chrono::microseconds(1'000'000 / fps);
        std::this_thread::sleep_until(next);
        return true;
      });
      sender_->play({.codec = media_sender::Codec::H264, .bands = {units}, .first_ssrc = 1000,
                     .frame_ticks = static_cast<std::uint32_t>(90000 / fps)},
                    audio, {});
      played = true;
    });
    run_until([&] { return played.load(); });
    host.join();
  }

 private:
  std::unique_ptr<runtime::Runtime> runtime_;
  apple_media::offer::MediaOffer offer_;
  vnc_engine::media::MediaPorts ports_;
  std::optional<media_sender::MediaSender> sender_;
  std::shared_ptr<media_native::surface_store::SurfaceStore> store_ = media_native::surface_store::SurfaceStore::create();
  QQuickWindow window_;
  std::shared_ptr<media_native::surface_store::FrameListener> wake_;
  std::optional<vnc_engine::media::MediaHandles> handles_;
};

void sound_behind_picture(benchmark::State& state) {
  if (QGuiApplication::instance() == nullptr) return state.SkipWithError("no X display (run it under Xvfb)");
  if (!make_stream(kFps, kSeconds, true)) return state.SkipWithError("ffmpeg could not make the stream");
  const auto units = media_sender::read_stream(stream_path(kFps), media_sender::Codec::H264);
  const std::size_t lead = codec_delay();
  const auto audio = click_units(lead);

  std::vector<std::pair<double, double>> pairs;  // seconds into the run, delay in ms
  std::size_t shown = 0, clicks = 0;
  double upload_to_swap = 0, monitor_latency = 0;
  std::vector<double> picture_lag, sound_lag;  // from the sender's round
  for (auto _ : state) {
    ProgramUnderTest program;
    WhiteShown white(program.window(), program.store());
    MonitorRecording monitor;
    if (!monitor.recording()) return state.SkipWithError("the null sink's monitor could not be recorded");
    if (!program.start_receiver()) return state.SkipWithError("the receiver did not start");
    std::vector<Clock::time_point> rounds;  // when each round's packets had gone out
    program.play(units, audio, kFps, [&] { rounds.push_back(Clock::now()); });
    const auto quiet_until = Clock::now() + 1500ms;  // the last click's way out
    run_until([&] { return Clock::now() >= quiet_until; });

    // Each white picture with the click heard within a second around it, and the round that
    // sent them: the last round of a first white frame before the picture was shown. The first
    // two seconds are left out: the sound output takes about one to start.
    const auto heard = monitor.clicks();
    for (const auto& at : white.shown()) {
      if (at < rounds.front() + kStartUp) continue;
      const auto click = std::find_if(heard.begin(), heard.end(), [&](auto t) { return t >= at - 300ms && t < at + 700ms; });
      if (click == heard.end()) continue;
      std::optional<Clock::time_point> sent;
      for (auto round = static_cast<std::size_t>(kFps * kEventOffset); round < rounds.size() && rounds[round] <= at; round += kFps) sent = rounds[round];
      if (!sent) continue;
      pairs.push_back({std::chrono::duration<double>(at - rounds.front()).count(), ms_between(at, *click)});
      picture_lag.push_back(ms_between(*sent, at));
      sound_lag.push_back(ms_between(*sent, *click));
    }
    shown = white.shown().size();
    monitor_latency = monitor.latency_ms();
    upload_to_swap = white.upload_to_swap_p50();
    clicks = heard.size();
    state.SetIterationTime(kSeconds);
  }
  state.counters["shown"] = static_cast<double>(shown);
  state.counters["heard"] = static_cast<double>(clicks);
  state.counters["pairs"] = static_cast<double>(pairs.size());
  state.counters["codec_delay_ms"] = static_cast<double>(lead) * 1000.0 / kRate;
  if (pairs.size() < 2) return state.SkipWithError("fewer than two white pictures were heard with their click");
  // Drift: the change over the run of a straight line fitted to the delays.
  const double n = static_cast<double>(pairs.size());
  double mean_x = 0, mean_y = 0;
  for (const auto& [x, y] : pairs) mean_x += x / n, mean_y += y / n;
  double sxy = 0, sxx = 0;
  for (const auto& [x, y] : pairs) sxy += (x - mean_x) * (y - mean_y), sxx += (x - mean_x) * (x - mean_x);
  std::vector<double> delays;
  for (const auto& pair : pairs) delays.push_back(pair.second);
  state.counters["min_ms"] = *std::min_element(delays.begin(), delays.end());
  state.counters["p50_ms"] = percentile(delays, 0.5);
  state.counters["max_ms"] = *std::max_element(delays.begin(), delays.end());
  state.counters["first_ms"] = pairs.front().second;
  state.counters["last_ms"] = pairs.back().second;
  state.counters["drift_ms"] = sxy / sxx * (pairs.back().first - pairs.front().first);
  state.counters["upload_to_swap_p50_ms"] = upload_to_swap;
  state.counters["monitor_latency_ms"] = monitor_latency;
  state.counters["sent_to_shown_p50_ms"] = percentile(picture_lag, 0.5);
  state.counters["sent_to_heard_p50_ms"] = percentile(sound_lag, 0.5);
  state.counters["sent_to_heard_first_ms"] = sound_lag.front();
  state.counters["sent_to_heard_last_ms"] = sound_lag.back();
}

// Each picture's way from its last packet to the window: the sender's round, the store's
// publication (where the store wakes the picture), the start and end of the synchronisation that
// takes it (the planes uploaded, or converted where Qt Quick draws on the CPU) and the swap after
// it, by the store's generation. A publication is seen only where it wakes the picture.
class FrameTimes {
 public:
  FrameTimes(QQuickWindow& window, std::shared_ptr<media_native::surface_store::SurfaceStore> store) : store_(std::move(store)) {
    QObject::connect(
        &window, &QQuickWindow::beforeSynchronizing, &window,
        [this] {
          const auto frame = store_->latest_frame();
          syncing_ = frame ? frame->generation : 0;
          note(sync_start_, syncing_);
        },
        Qt::DirectConnection);
    QObject::connect(&window, &QQuickWindow::afterSynchronizing, &window, [this] { note(sync_end_, syncing_); },
                     Qt::DirectConnection);
    QObject::connect(&window, &QQuickWindow::frameSwapped, &window, [this] { note(swap_, syncing_); }, Qt::DirectConnection);
  }
  void round_sent() { note(sent_, ++rounds_); }  // round r carries the picture of generation r
  void published() { note(published_, store_->tile_count(0)); }

  struct Stage {
    const char* name;
    std::vector<double> values;
  };
  std::vector<Stage> stages() {
    std::lock_guard lock(mutex_);
    Stage total{"packet_to_upload", {}}, decode{"packet_to_publish", {}}, wait{"publish_to_sync", {}},
        upload{"sync", {}}, swap{"sync_to_swap", {}};
    for (const auto& [generation, end] : sync_end_) {
      const auto sent = sent_.find(generation);
      if (sent == sent_.end()) continue;
      total.values.push_back(ms_between(sent->second, end));
      upload.values.push_back(ms_between(sync_start_[generation], end));
      if (const auto at = published_.find(generation); at != published_.end()) {
        decode.values.push_back(ms_between(sent->second, at->second));
        wait.values.push_back(ms_between(at->second, sync_start_[generation]));
      }
      if (const auto at = swap_.find(generation); at != swap_.end()) swap.values.push_back(ms_between(end, at->second));
    }
    return {total, decode, wait, upload, swap};
  }

 private:
  void note(std::map<std::uint64_t, Clock::time_point>& times, std::uint64_t generation) {
    const auto now = Clock::now();
    std::lock_guard lock(mutex_);
    times.emplace(generation, now);  // the first time only
  }

  std::shared_ptr<media_native::surface_store::SurfaceStore> store_;
  std::uint64_t syncing_ = 0;  // render thread
  std::uint64_t rounds_ = 0;   // sender's thread
  std::mutex mutex_;
  std::map<std::uint64_t, Clock::time_point> sent_, published_, sync_start_, sync_end_, swap_;
};

// Forwards the store's wakes to the picture and notes when they come.
class PublishProbe final : public media_native::surface_store::FrameListener {
 public:
  PublishProbe(std::shared_ptr<FrameListener> picture, FrameTimes& times) : picture_(std::move(picture)), times_(times) {}
  void frame_ready() override {
    times_.published();
    picture_->frame_ready();
  }

 private:
  std::shared_ptr<FrameListener> picture_;
  FrameTimes& times_;
};

// 1080p60 H.264 for 20 s at the host's pace: per picture, from its last packet to its planes
// uploaded, p50 and p99, and the stages in between.
void packet_to_upload(benchmark::State& state) {
  constexpr int kLatencyFps = 60;
  if (QGuiApplication::instance() == nullptr) return state.SkipWithError("no X display (run it under Xvfb)");
  if (!make_stream(kLatencyFps, 20, false)) return state.SkipWithError("ffmpeg could not make the stream");
  const auto units = media_sender::read_stream(stream_path(kLatencyFps), media_sender::Codec::H264);
  std::vector<FrameTimes::Stage> stages;
  for (auto _ : state) {
    ProgramUnderTest program;
    FrameTimes times(program.window(), program.store());
    program.wrap_listener([&](auto picture) { return std::make_shared<PublishProbe>(std::move(picture), times); });
    if (!program.start_receiver()) return state.SkipWithError("the receiver did not start");
    program.play(units, {}, kLatencyFps, [&] { times.round_sent(); });
    const auto settled = Clock::now() + 500ms;
    run_until([&] { return Clock::now() >= settled; });
    stages = times.stages();
    state.SetIterationTime(20);
  }
  for (const auto& stage : stages) {
    state.counters[std::string(stage.name) + "_p50_ms"] = percentile(stage.values, 0.5);
    state.counters[std::string(stage.name) + "_p99_ms"] = percentile(stage.values, 0.99);
  }
  state.counters["pictures_drawn"] = static_cast<double>(stages.front().values.size());
  state.counters["publications_seen"] = static_cast<double>(stages[1].values.size());
}

BENCHMARK(sound_behind_picture)->Iterations(1)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK(packet_to_upload)->Iterations(1)->UseManualTime()->Unit(benchmark::kMillisecond);

// The renderer the program would choose here: Qt Quick on OpenGL, or its software adaptation on
// a rasteriser on the CPU; VELMARQUIN_RENDERER forces one as in the program.
void choose_renderer() {
  QOpenGLContext context;
  QOffscreenSurface surface;
  std::string renderer;
  if (context.create()) {
    surface.setFormat(context.format());
    surface.create();
    if (context.makeCurrent(&surface)) {
      if (const auto* name = context.functions()->glGetString(GL_RENDERER)) renderer = reinterpret_cast<const char*>(name);
      context.doneCurrent();
    }
  }
  const char* forced = std::getenv("VELMARQUIN_RENDERER");
  const auto decision =
      velmarquin::gpu::decide_renderer(renderer, forced ? velmarquin::gpu::parse_renderer(forced) : std::nullopt);
  QQuickWindow::setGraphicsApi(decision.renderer == velmarquin::gpu::Renderer::Software ? QSGRendererInterface::Software
                                                                                           : QSGRendererInterface::OpenGL);
  std::fprintf(stderr, "renderer: %s (%s)\n", std::string(velmarquin::gpu::name(decision.renderer)).c_str(), renderer.c_str());
}

}  // namespace

int main(int argc, char** argv) {
  bench_support::run_under_pulse(argc, argv);
  logging::init_from_environment();
  benchmark::Initialize(&argc, argv);
  std::unique_ptr<QGuiApplication> app;
  if (std::getenv("DISPLAY") != nullptr) {
    QQuickWindow::setGraphicsApi(QSGRendererInterface::OpenGL);
    QCoreApplication::setAttribute(Qt::AA_ShareOpenGLContexts);
    app = std::make_unique<QGuiApplication>(argc, argv);
    choose_renderer();
  }
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}

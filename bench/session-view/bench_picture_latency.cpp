// The picture path of the running window: from a session's framebuffer update to the render
// pass that uploads it into the picture's texture, through the program's own tab, window and
// picture item, with the swap interval at 0. Also how many render passes the window makes per
// update while a decoder holds the framebuffer's write lock most of the time. Needs an X display
// (Xvfb with Mesa llvmpipe).
#include <benchmark/benchmark.h>

#include <QGuiApplication>
#include <QQuickWindow>
#include <QSGRendererInterface>
#include <QSurfaceFormat>
#include <QTimer>

#include <sys/resource.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

#include "picture_path.hpp"

namespace {

using Clock = std::chrono::steady_clock;
constexpr std::uint32_t kWidth = 1920;
constexpr std::uint32_t kHeight = 1080;

PicturePath* path = nullptr;

Clock::rep now() { return Clock::now().time_since_epoch().count(); }

// Render passes of the window, counted on the render thread, and the end of the first
// synchronisation (where the picture uploads) after the update posted at g_posted.
std::atomic<std::uint64_t> g_passes{0};
std::atomic<Clock::rep> g_last_pass{0};
std::atomic<Clock::rep> g_posted{0};
std::atomic<Clock::rep> g_first_sync{0};

void on_synchronized() {
  if (g_posted.load() != 0 && g_first_sync.load() == 0) g_first_sync = now();
}
void on_rendered() {
  g_last_pass = now();
  ++g_passes;
}

// Runs the event loop until `done` holds or a second went by.
template <class Done>
bool spin_until(Done done) {
  const auto end = Clock::now() + std::chrono::seconds(1);
  while (!done()) {
    if (Clock::now() > end) return false;
    QCoreApplication::processEvents(QEventLoop::AllEvents, 1);
  }
  return true;
}

// Lets the window settle: no pass for 50 ms.
void settle() {
  std::uint64_t seen = g_passes.load();
  auto quiet_since = Clock::now();
  while (Clock::now() - quiet_since < std::chrono::milliseconds(50)) {
    QCoreApplication::processEvents(QEventLoop::AllEvents, 1);
    if (g_passes.load() != seen) {
      seen = g_passes.load();
      quiet_since = Clock::now();
    }
  }
}

// A decoder on its own thread: each job writes its rectangles under the write lock, then posts
// them to the tab's mailbox, as the engines do.
class Decoder {
 public:
  Decoder() : thread_([this] { run(); }) {}
  ~Decoder() {
    {
      std::lock_guard lock(mutex_);
      stop_ = true;
    }
    wake_.notify_all();
    thread_.join();
  }
  void post(std::function<void()> job) {
    {
      std::lock_guard lock(mutex_);
      job_ = std::move(job);
    }
    wake_.notify_all();
  }

 private:
  void run() {
    for (;;) {
      std::function<void()> job;
      {
        std::unique_lock lock(mutex_);
        wake_.wait(lock, [&] { return stop_ || job_; });
        if (stop_) return;
        job = std::move(job_);
        job_ = nullptr;
      }
      job();
    }
  }
  std::mutex mutex_;
  std::condition_variable wake_;
  std::function<void()> job_;
  bool stop_ = false;
  std::thread thread_;
};

void draw(const std::vector<framebuffer::Rect>& rects, std::uint32_t pixel) {
  std::unique_lock lock(path->framebuffer().lock);
  for (const auto& r : rects) (void)path->framebuffer().framebuffer.fill_rect(r, pixel);
}

std::vector<framebuffer::Rect> small_rects() {
  std::vector<framebuffer::Rect> rects;
  for (std::uint32_t i = 0; i < 64; ++i) rects.push_back({(i % 8) * 230 + 7, (i / 8) * 130 + 11, 64, 32});
  return rects;
}

// From the post of one update to the end of the synchronisation that uploads it.
void arrival_to_upload(benchmark::State& state, const std::vector<framebuffer::Rect>& rects) {
  Decoder decoder;
  settle();
  std::uint32_t pixel = 1;
  std::uint64_t passes = 0;
  for (auto _ : state) {
    g_first_sync = 0;
    g_posted = 0;
    const std::uint64_t before = g_passes.load();
    decoder.post([&, pixel] {
      draw(rects, pixel);
      g_posted = now();
      (void)path->mailbox().post_damage(path->framebuffer().framebuffer.generation(), rects);
    });
    if (!spin_until([&] { return g_first_sync.load() != 0; })) {
      state.SkipWithError("no render pass followed the update");
      return;
    }
    state.SetIterationTime(std::chrono::duration<double>(Clock::duration(g_first_sync.load() - g_posted.load())).count());
    settle();
    g_posted = 0;
    passes += g_passes.load() - before;
    ++pixel;
  }
  state.counters["passes_per_update"] =
      benchmark::Counter(static_cast<double>(passes) / static_cast<double>(state.iterations()));
}

void BM_ArrivalToUpload64SmallRects(benchmark::State& state) { arrival_to_upload(state, small_rects()); }
void BM_ArrivalToUploadFullFrame(benchmark::State& state) { arrival_to_upload(state, {{0, 0, kWidth, kHeight}}); }

// A decoder that holds the write lock for 20 ms of every 21 ms, as a long decoding step does, and
// posts one small update per cycle, 50 cycles: the render passes the window makes for them, the
// time from the last post to the last pass, and the CPU time of the process meanwhile (the
// decoder sleeps while it holds the lock, and the event loop waits for events).
double process_cpu_ms() {
  rusage usage{};
  ::getrusage(RUSAGE_SELF, &usage);
  auto ms = [](const timeval& t) { return static_cast<double>(t.tv_sec) * 1e3 + static_cast<double>(t.tv_usec) / 1e3; };
  return ms(usage.ru_utime) + ms(usage.ru_stime);
}

void BM_PassesWhileTheDecoderHoldsTheLock(benchmark::State& state) {
  Decoder decoder;
  const auto rects = small_rects();
  double passes_per_update = 0;
  double cpu_ms = 0;
  for (auto _ : state) {
    settle();
    constexpr int kUpdates = 50;
    std::atomic<bool> done{false};
    std::atomic<Clock::rep> last_post{0};
    const std::uint64_t before = g_passes.load();
    const auto started = Clock::now();
    const double cpu_before = process_cpu_ms();
    decoder.post([&] {
      for (int i = 0; i < kUpdates; ++i) {
        {
          std::unique_lock lock(path->framebuffer().lock);
          for (const auto& r : rects) (void)path->framebuffer().framebuffer.fill_rect(r, static_cast<std::uint32_t>(i));
          std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
        last_post = now();
        (void)path->mailbox().post_damage(path->framebuffer().framebuffer.generation(), rects);
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
      }
      done = true;
      QMetaObject::invokeMethod(QCoreApplication::instance(), [] {}, Qt::QueuedConnection);
    });
    while (!done.load()) QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
    cpu_ms = process_cpu_ms() - cpu_before;
    settle();
    const std::uint64_t passes = g_passes.load() - before;
    state.SetIterationTime(std::chrono::duration<double>(Clock::now() - started).count());
    passes_per_update = static_cast<double>(passes) / kUpdates;
    state.counters["last_post_to_last_pass_ms"] =
        std::chrono::duration<double, std::milli>(Clock::duration(g_last_pass.load() - last_post.load())).count();
  }
  state.counters["passes_per_update"] = passes_per_update;
  state.counters["process_cpu_ms"] = cpu_ms;
}

// One decoding step that holds the write lock for two seconds while an update waits, as a
// hostile picture could before its work was bounded: the render passes and the CPU time of the
// process meanwhile (the item must wait without redrawing or spinning), then the same two seconds
// with nothing new at all.
void BM_OneLongHoldThenNothingNew(benchmark::State& state) {
  Decoder decoder;
  const auto rects = small_rects();
  double hold_passes = 0;
  double hold_cpu_ms = 0;
  double idle_passes = 0;
  double idle_cpu_ms = 0;
  for (auto _ : state) {
    settle();
    std::atomic<bool> holding{false};
    std::atomic<bool> done{false};
    decoder.post([&] {
      std::unique_lock lock(path->framebuffer().lock);
      holding = true;
      (void)path->mailbox().post_damage(path->framebuffer().framebuffer.generation(), rects);
      std::this_thread::sleep_for(std::chrono::seconds(2));
      lock.unlock();
      done = true;
      QMetaObject::invokeMethod(QCoreApplication::instance(), [] {}, Qt::QueuedConnection);
    });
    while (!holding.load()) std::this_thread::yield();
    const auto started = Clock::now();
    std::uint64_t before = g_passes.load();
    double cpu_before = process_cpu_ms();
    while (!done.load()) QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
    hold_cpu_ms = process_cpu_ms() - cpu_before;
    hold_passes = static_cast<double>(g_passes.load() - before);
    settle();

    before = g_passes.load();
    cpu_before = process_cpu_ms();
    QEventLoop idle;
    QTimer::singleShot(2000, &idle, &QEventLoop::quit);
    idle.exec();
    idle_cpu_ms = process_cpu_ms() - cpu_before;
    idle_passes = static_cast<double>(g_passes.load() - before);
    state.SetIterationTime(std::chrono::duration<double>(Clock::now() - started).count());
  }
  state.counters["hold_passes"] = hold_passes;
  state.counters["hold_process_cpu_ms"] = hold_cpu_ms;
  state.counters["idle_passes"] = idle_passes;
  state.counters["idle_process_cpu_ms"] = idle_cpu_ms;
}

BENCHMARK(BM_ArrivalToUpload64SmallRects)->UseManualTime()->Unit(benchmark::kMicrosecond)->MinTime(2.0);
BENCHMARK(BM_ArrivalToUploadFullFrame)->UseManualTime()->Unit(benchmark::kMicrosecond)->MinTime(2.0);
BENCHMARK(BM_PassesWhileTheDecoderHoldsTheLock)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(5);
BENCHMARK(BM_OneLongHoldThenNothingNew)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(2);

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  if (std::getenv("DISPLAY") == nullptr) {
    std::puts("bench_picture_latency: skipped, no X display (run it under Xvfb for Mesa llvmpipe)");
    return 0;
  }
  QQuickWindow::setGraphicsApi(QSGRendererInterface::OpenGL);
  // Frames start as soon as they are asked for, without the platform's update timer or the
  // display's refresh interval: the figure is the path's own.
  qputenv("QT_QPA_UPDATE_IDLE_TIME", "0");
  QSurfaceFormat format = QSurfaceFormat::defaultFormat();
  format.setSwapInterval(0);
  QSurfaceFormat::setDefaultFormat(format);
  QCoreApplication::setAttribute(Qt::AA_ShareOpenGLContexts);
  QGuiApplication app(argc, argv);
  auto made = PicturePath::open(kWidth, kHeight);
  if (!made) {
    std::printf("bench_picture_latency: skipped, %s\n", made.error().c_str());
    return 0;
  }
  path = made->get();
  QObject::connect(path->window(), &QQuickWindow::afterSynchronizing, path->window(), on_synchronized,
                   Qt::DirectConnection);
  QObject::connect(path->window(), &QQuickWindow::afterRendering, path->window(), on_rendered, Qt::DirectConnection);
  path->window()->show();
  if (!spin_until([] { return g_passes.load() > 0; })) {
    std::puts("bench_picture_latency: skipped, the window never rendered");
    return 0;
  }
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  path = nullptr;
  made->reset();
  return 0;
}

// Our receive path as the program runs it: a session of the VNC engine spawned on the runtime
// with the program's runtime defaults, the engine's connected loop drawing into the shared
// framebuffer, and a viewer thread woken by the mailbox that takes each update, as the session
// view does. The replay server closes the connection after the stream; with reconnection off the
// session then fails with the connection closed, which is the normal end of a run.
//
//   vnc_client_engine PORT [--encodings E,E...] [--workers N] [--decode-threads N] [--dump FILE]
//   vnc_client_engine --print-encodings [--encodings E,E...]
//
// --encodings is the profile's preferred list; the engine puts its own list and pseudo-encodings
// after it. --print-encodings prints what the engine sends in SetEncodings and exits.
// --workers sets the runtime's worker threads (default: one per processor, as the program).
// --decode-threads sets the session's decode threads; 0 decodes on the session's thread alone
// (default: the engine's default, as the program).
// VELMARQUIN_LOG sets the engine's log filter (default off).
//
// Prints "frames=F rectangles=R bytes=B last_frame_ms=T" at the end: F the times the viewer took
// damage from the mailbox (the engine posts once per update, and posts not yet taken are taken
// together), R the rectangles decoded and B the bytes read after ServerInit, both from the
// session's last snapshot, T the time from the session's start to the last damage taken. The
// number of updates is not among what the engine publishes.
#include <fmt/format.h>

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <mutex>
#include <optional>
#include <shared_mutex>
#include <string>
#include <string_view>
#include <vector>

#include "framebuffer/mailbox.hpp"
#include "logging/log.hpp"
#include "runtime/runtime.hpp"
#include "runtime/task.hpp"
#include "session_core/error.hpp"
#include "vnc_engine/session/negotiate.hpp"
#include "vnc_engine/session/spawn.hpp"
#include "wire.hpp"

namespace {

using vnc_compare::fail;
constexpr const char* kTool = "vnc_client_engine";
constexpr auto kIdleLimit = std::chrono::seconds(60);

struct Options {
  std::uint16_t port = 0;
  std::vector<std::int32_t> encodings{0};
  std::size_t workers = 0;
  std::optional<std::uint32_t> decode_threads;
  std::string dump;
  bool print_encodings = false;
};

Options parse(int argc, char** argv) {
  Options o;
  auto usage = [] {
    fail(kTool,
         "usage: vnc_client_engine PORT [--encodings E,E...] [--workers N] [--decode-threads N] [--dump FILE] | "
         "--print-encodings");
  };
  for (int i = 1; i < argc; ++i) {
    std::string_view a = argv[i];
    if (a == "--encodings" && i + 1 < argc) {
      o.encodings = vnc_compare::parse_encodings(argv[++i]);
    } else if (a == "--workers" && i + 1 < argc) {
      o.workers = std::strtoul(argv[++i], nullptr, 10);
    } else if (a == "--decode-threads" && i + 1 < argc) {
      o.decode_threads = static_cast<std::uint32_t>(std::strtoul(argv[++i], nullptr, 10));
    } else if (a == "--dump" && i + 1 < argc) {
      o.dump = argv[++i];
    } else if (a == "--print-encodings") {
      o.print_encodings = true;
    } else if (o.port == 0 && !a.starts_with("--")) {
      const long port = std::strtol(argv[i], nullptr, 10);
      if (port <= 0 || port > 65535) usage();
      o.port = static_cast<std::uint16_t>(port);
    } else {
      usage();
    }
  }
  if (o.port == 0 && !o.print_encodings) usage();
  return o;
}

// Wakes the viewer thread when the mailbox holds an update or when the session has ended.
class Viewer final : public framebuffer::FrameSink {
 public:
  void frame_ready() override {
    {
      std::lock_guard lock(mutex_);
      ready_ = true;
    }
    wake_.notify_one();
  }
  void end() {
    {
      std::lock_guard lock(mutex_);
      ended_ = true;
    }
    wake_.notify_one();
  }
  // True once the session has ended; an update posted before the end is still to be taken then.
  // A session that neither posts nor ends for a minute has hung: the run fails instead of waiting.
  bool wait() {
    std::unique_lock lock(mutex_);
    if (!wake_.wait_for(lock, kIdleLimit, [this] { return ready_ || ended_; }))
      fail(kTool, "no update and no end of the session for a minute");
    ready_ = false;
    return ended_;
  }

 private:
  std::mutex mutex_;
  std::condition_variable wake_;
  bool ready_ = false;
  bool ended_ = false;
};

// The watch closes when the session task has finished, after its last post to the mailbox.
asio::awaitable<void> follow(runtime::Watch<session_core::SessionSnapshot>::Receiver snapshots,
                             std::shared_ptr<Viewer> viewer) {
  // Not a co_await in the loop's condition: GCC 12 miscompiles that.
  for (;;) {
    const bool more = co_await snapshots.changed();
    if (!more) break;
  }
  viewer->end();
}

std::string joined(const std::vector<std::int32_t>& list) {
  std::string text;
  for (auto e : list) text += fmt::format("{}{}", text.empty() ? "" : ",", e);
  return text;
}

}  // namespace

int main(int argc, char** argv) {
  const Options o = parse(argc, argv);

  vnc_engine::session::SessionConfig config;
  config.endpoint = fmt::format("127.0.0.1:{}", o.port);
  config.allow_no_security = true;
  config.reconnect = false;
  config.preferred_encodings = o.encodings;
  if (o.decode_threads) {
    config.parallel_decoding = *o.decode_threads != 0;
    config.decode_threads = *o.decode_threads;
  }
  if (o.print_encodings) {
    std::printf("%s\n", joined(vnc_engine::session::negotiate::encoding_list(config, false)).c_str());
    return 0;
  }

  if (std::getenv("VELMARQUIN_LOG") == nullptr) ::setenv("VELMARQUIN_LOG", "off", 1);
  logging::init_from_environment();

  runtime::RuntimeOptions runtime_options;
  runtime_options.worker_threads = o.workers;
  auto rt = runtime::Runtime::start(runtime_options);
  if (!rt) fail(kTool, "the runtime did not start: " + rt.error());
  const auto started = std::chrono::steady_clock::now();
  auto last_frame = started;
  auto handle = vnc_engine::session::spawn(std::move(config), **rt);
  if (!handle) fail(kTool, session_core::error::to_string(handle.error()));

  auto viewer = std::make_shared<Viewer>();
  if (!handle->mailbox->set_sink(viewer)) fail(kTool, "cannot install the frame sink");
  auto follower = runtime::spawn((*rt)->executor(), follow(handle->snapshots, viewer));

  std::uint64_t frames = 0;
  for (bool ended = false; !ended;) {
    ended = viewer->wait();
    auto update = handle->mailbox->take();
    if (!update) fail(kTool, "the update could not be taken");
    if (update->generation == 0) continue;
    // A resize alone carries no pixels of an update.
    if (!update->damage.is_empty() || (update->damage.overflowed() && !update->resized)) {
      ++frames;
      last_frame = std::chrono::steady_clock::now();
    }
  }
  (void)handle->mailbox->clear_sink();

  const auto last = handle->snapshots.borrow();
  const bool closed_by_server = last.phase == session_core::SessionPhase::Failed && last.last_error &&
                                last.last_error->reason == session_core::error::FailureReason::ConnectionClosed;
  if (!closed_by_server) {
    fail(kTool, last.last_error ? session_core::error::to_string(*last.last_error)
                                : fmt::format("the session ended in phase {}", static_cast<int>(last.phase)));
  }
  if (!o.dump.empty()) {
    std::shared_lock lock(handle->framebuffer->lock);
    const auto& fb = handle->framebuffer->framebuffer;
    if (!vnc_compare::dump_bgr(o.dump, fb.storage_as_slice().data(), fb.stride(), fb.width(), fb.height()))
      fail(kTool, "cannot write " + o.dump);
  }
  std::printf("frames=%llu rectangles=%llu bytes=%llu last_frame_ms=%.1f\n", static_cast<unsigned long long>(frames),
              static_cast<unsigned long long>(last.rectangles), static_cast<unsigned long long>(last.bytes_received),
              std::chrono::duration<double, std::milli>(last_frame - started).count());
  std::fflush(stdout);
  (*rt)->shutdown(std::chrono::seconds(2));
  return 0;
}

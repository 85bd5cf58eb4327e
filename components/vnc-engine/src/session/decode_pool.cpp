#include "vnc_engine/session/decode_pool.hpp"

#include <algorithm>
#include <shared_mutex>
#include <string>
#include <utility>

#include "logging/log.hpp"
#include "rfb_protocol/decoder/framebuffer_sink.hpp"
#include "vnc_engine/session/decode_sink.hpp"

namespace vnc_engine::session::decode {

namespace {

using rfb_protocol::decoder::SinkResult;

constexpr std::size_t kSpareBuffers = 8;
constexpr std::size_t kSpareBufferBytes = std::size_t{256} << 10;

std::unexpected<rfb_protocol::ProtocolError> drawing_failed(framebuffer::FramebufferError error) {
  return std::unexpected(rfb_protocol::decoder::from_framebuffer_error(error));
}

// What a decode thread draws through: pixel operations only, under the write lock, which it
// takes at the first operation of a step and keeps across steps up to a run's worth of pixels.
class DrawingSink final : public rfb_protocol::decoder::DecodeSink {
 public:
  explicit DrawingSink(SharedFramebuffer& framebuffer) : framebuffer_(framebuffer), lock_(framebuffer.lock, std::defer_lock) {}

  SinkResult write_pixels(const framebuffer::Rect& rect, std::span<const std::uint8_t> pixels,
                          std::size_t stride) override {
    hold(rect);
    if (auto written = framebuffer_.framebuffer.write_rect(rect, pixels, stride); !written) return drawing_failed(written.error());
    return {};
  }
  SinkResult fill(const framebuffer::Rect& rect, std::uint32_t pixel) override {
    hold(rect);
    if (auto filled = framebuffer_.framebuffer.fill_rect(rect, pixel); !filled) return drawing_failed(filled.error());
    return {};
  }
  SinkResult copy(const framebuffer::Rect& destination, std::uint32_t source_x, std::uint32_t source_y) override {
    hold(destination);
    if (auto copied = framebuffer_.framebuffer.copy_rect(destination, source_x, source_y); !copied)
      return drawing_failed(copied.error());
    return {};
  }
  std::optional<framebuffer::RectView> pixels_in_place(const framebuffer::Rect& rect) override {
    hold(rect);
    return rfb_protocol::decoder::framebuffer_view_in_place(framebuffer_.framebuffer, rect);
  }
  // The session recorded the damage and the write hint when the decoder collected the rectangle.
  SinkResult commit_pixels(const framebuffer::Rect&) override { return {}; }

  // Nothing but pixels reaches a decode thread.
  SinkResult resize(std::uint16_t, std::uint16_t) override { logging::panic("a decode thread was asked to resize"); }
  void set_cursor(std::optional<rfb_protocol::decoder::CursorImage>) override {}
  void set_user_info(rfb_protocol::decoder::UserInfo) override {}
  void apply_display_layout(rfb_protocol::decoder::DisplayLayout) override {}
  void set_pointer_position(std::uint16_t, std::uint16_t) override {}
  void count_rectangle(std::int32_t, std::uint16_t, std::uint16_t) override {}

  // Between steps: a run that drew its share lets the application's reader in.
  void step_done() {
    if (lock_.owns_lock() && drawn_ >= kLockedRunBytes) lock_.unlock();
  }

 private:
  void hold(const framebuffer::Rect& rect) {
    if (!lock_.owns_lock()) {
      lock_.lock();
      drawn_ = 0;
    }
    drawn_ += std::uint64_t{rect.width} * rect.height * 4;
  }

  SharedFramebuffer& framebuffer_;
  std::unique_lock<std::shared_mutex> lock_;
  std::uint64_t drawn_ = 0;
};

std::expected<void, rfb_protocol::ProtocolError> draw_rectangle(rfb_protocol::decoder::RectangleJob& job,
                                                        SharedFramebuffer& framebuffer,
                                                        rfb_protocol::decoder::DecodeWorkspace& workspace) {
  DrawingSink sink(framebuffer);
  for (;;) {
    auto done = job.step(sink, workspace);
    if (!done) return std::unexpected(done.error());
    if (*done) return {};
    sink.step_done();
  }
}

}  // namespace

DecodePool::DecodePool(std::size_t threads, SharedFramebuffer& framebuffer,
                       const rfb_protocol::decoder::DecodeWorkspace& reader)
    : framebuffer_(framebuffer) {
  threads = std::max<std::size_t>(threads, 1);
  ahead_limit_ = threads * kAheadPerThread;
  workspaces_.reserve(threads);
  for (std::size_t i = 0; i < threads; ++i)
    workspaces_.push_back(rfb_protocol::decoder::DecodeWorkspace::sharing_streams(reader));
  threads_.reserve(threads);
  try {
    for (std::size_t i = 0; i < threads; ++i) {
      threads_.emplace_back([this, i] {
        logging::set_thread_name("vnc-decode-" + std::to_string(i + 1));
        work(workspaces_[i]);
      });
    }
  } catch (...) {
    {
      std::lock_guard lock(mutex_);
      stopping_ = true;
    }
    work_ready_.notify_all();
    for (auto& t : threads_) t.join();
    throw;
  }
}

DecodePool::~DecodePool() {
  {
    std::lock_guard lock(mutex_);
    stopping_ = true;
    for (auto& entry : queue_) {
      if (entry.stage == Stage::Waiting) entry.stage = Stage::Done;
      if (entry.ahead == Stage::Waiting) entry.ahead = Stage::None;
    }
  }
  work_ready_.notify_all();
  for (auto& t : threads_) t.join();
}

std::vector<std::uint8_t> DecodePool::buffer() {
  std::lock_guard lock(mutex_);
  if (spare_buffers_.empty()) return {};
  auto spare = std::move(spare_buffers_.back());
  spare_buffers_.pop_back();
  return spare;
}

std::expected<void, rfb_protocol::ProtocolError> DecodePool::submit(rfb_protocol::decoder::EncodedRectangle rectangle) {
  std::unique_lock lock(mutex_);
  finished_.wait(lock, [&] {
    retire();
    return failure_ || queue_.empty() || (queue_.size() < kMaxQueued && queued_bytes_ < kMaxQueuedBytes);
  });
  if (failure_) return std::unexpected(*failure_);
  queued_bytes_ += rectangle.bytes.size();
  queue_.push_back(Entry{std::move(rectangle), next_sequence_++, Stage::Waiting, Stage::None, nullptr});
  // The entry stays where it is until retired, so the job may keep a reference to its rectangle.
  Entry& entry = queue_.back();
  entry.job = std::make_unique<rfb_protocol::decoder::RectangleJob>(entry.rectangle);
  if (entry.job->has_work_ahead()) entry.ahead = Stage::Waiting;
  lock.unlock();
  work_ready_.notify_one();
  return {};
}

bool DecodePool::more_waiting() const {
  return std::any_of(queue_.begin(), queue_.end(),
                     [](const Entry& e) { return e.stage == Stage::Waiting || e.ahead == Stage::Waiting; });
}

std::expected<void, rfb_protocol::ProtocolError> DecodePool::drain() {
  std::unique_lock lock(mutex_);
  finished_.wait(lock, [&] {
    retire();
    return queue_.empty();
  });
  if (failure_) return std::unexpected(*failure_);
  return {};
}

DecodePool::Task DecodePool::next_task() {
  Entry* ahead = nullptr;
  for (std::size_t i = 0; i < queue_.size(); ++i) {
    Entry& candidate = queue_[i];
    if (candidate.ahead == Stage::Waiting && ahead == nullptr) ahead = &candidate;
    if (candidate.stage != Stage::Waiting || candidate.ahead == Stage::Waiting || candidate.ahead == Stage::Running)
      continue;
    bool blocked = false;
    for (std::size_t j = 0; j < i && !blocked; ++j) {
      blocked = queue_[j].stage != Stage::Done && rfb_protocol::decoder::ordered(queue_[j].rectangle, candidate.rectangle);
    }
    if (!blocked) return {&candidate, false};
  }
  // Inflating ahead holds a rectangle's expanded bytes until its turn: only a few at once.
  if (ahead != nullptr && ahead_alive_ < ahead_limit_) return {ahead, true};
  return {};
}

void DecodePool::fail(std::uint64_t sequence, rfb_protocol::ProtocolError error) {
  if (!failure_ || sequence < failure_sequence_) {
    failure_ = std::move(error);
    failure_sequence_ = sequence;
  }
  // Decoding in place would have stopped here: what follows is not drawn.
  for (auto& entry : queue_) {
    if (entry.sequence <= sequence) continue;
    if (entry.stage == Stage::Waiting) entry.stage = Stage::Done;
    if (entry.ahead == Stage::Waiting) entry.ahead = Stage::None;
  }
}

void DecodePool::retire() {
  // A rectangle dropped after a failure may still be inflated ahead on another thread, which
  // reads its bytes and writes into its job until it is done.
  while (!queue_.empty() && queue_.front().stage == Stage::Done && queue_.front().ahead != Stage::Running) {
    // Inflated ahead but never drawn: its piece goes with it.
    if (queue_.front().ahead == Stage::Done) --ahead_alive_;
    auto& bytes = queue_.front().rectangle.bytes;
    queued_bytes_ -= bytes.size();
    if (bytes.capacity() <= kSpareBufferBytes && spare_buffers_.size() < kSpareBuffers) {
      bytes.clear();
      spare_buffers_.push_back(std::move(bytes));
    }
    queue_.pop_front();
  }
}

void DecodePool::work(rfb_protocol::decoder::DecodeWorkspace& workspace) {
  std::unique_lock lock(mutex_);
  for (;;) {
    Task task;
    work_ready_.wait(lock, [&] { return stopping_ || (task = next_task()).entry != nullptr; });
    if (task.entry == nullptr) return;
    Entry& entry = *task.entry;
    // One more thread wakes while work waits; each that finds some wakes the next.
    const bool wake_another = more_waiting();
    if (task.ahead) {
      entry.ahead = Stage::Running;
      ++ahead_alive_;
      if (wake_another) work_ready_.notify_one();
      rfb_protocol::decoder::AheadBuffers buffers;
      if (!spare_ahead_.empty()) {
        buffers = std::move(spare_ahead_.back());
        spare_ahead_.pop_back();
      }
      lock.unlock();
      entry.job->work_ahead(std::move(buffers));
      lock.lock();
      entry.ahead = Stage::Done;
      // Its rectangle may be next in line, or, dropped after a failure, be retired now.
      work_ready_.notify_one();
      if (entry.stage == Stage::Done) finished_.notify_all();
      continue;
    }
    entry.stage = Stage::Running;
    if (wake_another) work_ready_.notify_one();
    lock.unlock();
    auto decoded = draw_rectangle(*entry.job, framebuffer_, workspace);
    auto buffers = entry.job->release_ahead();
    entry.job.reset();
    lock.lock();
    if (spare_ahead_.size() < ahead_limit_) spare_ahead_.push_back(std::move(buffers));
    if (entry.ahead == Stage::Done) --ahead_alive_;
    entry.ahead = Stage::None;
    entry.stage = Stage::Done;
    if (!decoded) fail(entry.sequence, std::move(decoded.error()));
    // What waited for this rectangle may start now, and the session may be waiting for it.
    if (more_waiting()) work_ready_.notify_one();
    finished_.notify_all();
  }
}
}  // namespace vnc_engine::session::decode

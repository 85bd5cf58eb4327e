// The threads that decode what the session's decoder hands out (CopyRect, zlib, Tight and ZRLE
// rectangles, collected whole) while the decoder reads on. A rectangle starts once no earlier
// one that it must follow (rfb_protocol::decoder::ordered) is still unfinished, so the picture
// is the one decoding in place gives; the zlib data of a Tight rectangle on a stream already
// under way is inflated ahead of that, on any free thread, so that one stream's rectangles do not
// wait for each other's inflating. Each draws under the framebuffer's write lock, held for
// at most a run of steps as the session's own decoding holds it; the damage and the update's
// single post stay with the session, which drains the pool before it completes an update.
#pragma once

#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <memory>
#include <expected>
#include <mutex>
#include <optional>
#include <thread>
#include <vector>

#include "rfb_protocol/decoder/dispatch.hpp"
#include "rfb_protocol/decoder/workspace.hpp"
#include "vnc_engine/session/spawn.hpp"

namespace vnc_engine::session::decode {

class DecodePool final : public rfb_protocol::decoder::RectangleDispatch {
 public:
  // Rectangles waiting or being decoded, and their bytes, before `submit` waits for room.
  static constexpr std::size_t kMaxQueued = 64;
  static constexpr std::size_t kMaxQueuedBytes = std::size_t{2} << 20;

  // `threads` threads drawing into `framebuffer`, on the zlib streams of `reader`, which the
  // pool must not outlive. Throws std::system_error when a thread cannot start.
  DecodePool(std::size_t threads, SharedFramebuffer& framebuffer, const rfb_protocol::decoder::DecodeWorkspace& reader);
  // Lets the rectangles being decoded finish, drops the others and joins the threads: nothing
  // touches the framebuffer once it returns.
  ~DecodePool() override;
  DecodePool(const DecodePool&) = delete;
  DecodePool& operator=(const DecodePool&) = delete;

  std::vector<std::uint8_t> buffer() override;
  std::expected<void, rfb_protocol::ProtocolError> submit(rfb_protocol::decoder::EncodedRectangle rectangle) override;
  std::expected<void, rfb_protocol::ProtocolError> drain() override;

 private:
  // Inflated pieces waiting for their rectangle's turn, at most, per thread.
  static constexpr std::size_t kAheadPerThread = 2;

  enum class Stage : std::uint8_t { None, Waiting, Running, Done };
  struct Entry {
    rfb_protocol::decoder::EncodedRectangle rectangle;
    std::uint64_t sequence = 0;
    Stage stage = Stage::Waiting;
    Stage ahead = Stage::None;
    std::unique_ptr<rfb_protocol::decoder::RectangleJob> job;
  };
  struct Task {
    Entry* entry = nullptr;
    bool ahead = false;
  };

  void work(rfb_protocol::decoder::DecodeWorkspace& workspace);
  // The first waiting rectangle that follows nothing unfinished and whose work ahead is done,
  // else the first work ahead; under the mutex.
  Task next_task();
  void fail(std::uint64_t sequence, rfb_protocol::ProtocolError error);
  // Drops the finished rectangles at the front; under the mutex.
  void retire();
  // Work not started yet; under the mutex.
  bool more_waiting() const;

  SharedFramebuffer& framebuffer_;
  std::mutex mutex_;
  std::condition_variable work_ready_;
  std::condition_variable finished_;
  std::deque<Entry> queue_;
  std::size_t queued_bytes_ = 0;
  std::size_t ahead_alive_ = 0;
  std::size_t ahead_limit_ = 0;
  std::uint64_t next_sequence_ = 0;
  // The failure earliest in the stream, and where it was.
  std::optional<rfb_protocol::ProtocolError> failure_;
  std::uint64_t failure_sequence_ = 0;
  bool stopping_ = false;
  std::vector<std::vector<std::uint8_t>> spare_buffers_;
  std::vector<rfb_protocol::decoder::AheadBuffers> spare_ahead_;
  // One for each thread, held here rather than by the thread, so that they stay the pool's from
  // its start to its end, whatever its threads are doing meanwhile.
  std::vector<rfb_protocol::decoder::DecodeWorkspace> workspaces_;
  std::vector<std::thread> threads_;
};

}  // namespace vnc_engine::session::decode

// The one queue of client bytes on their way to the VNC host, shared by the session actor, the
// application's input (the outbox is the session's input sink) and the socket writer task, which
// drains it into the socket, sealed as records once the Apple record layer is on.
#pragma once

#include "runtime/cancellation.hpp"
#include "runtime/notify.hpp"
#include "session_core/buffer.hpp"
#include "session_core/error.hpp"
#include "session_core/input.hpp"
#include "vnc_engine/apple_record.hpp"
#include "vnc_engine/session/input.hpp"

#include <asio/awaitable.hpp>
#include <asio/ip/tcp.hpp>

#include <atomic>
#include <cstdint>
#include <expected>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string_view>
#include <system_error>
#include <utility>
#include <vector>

namespace vnc_engine::outbound {

using session_core::buffer::FixedBuffer;
using session_core::error::SessionError;

inline constexpr std::size_t kQueueCapacity = 1048576;
inline constexpr std::size_t kHeadroom = 4096;
inline constexpr std::size_t kTransferBacklog = 131072;
inline constexpr std::size_t kStagingCapacity = 16384;
inline constexpr std::size_t kPositionScratch = 32;
// Without records the writer takes up to this many batches while the outbox has bytes and hands
// them to the socket in one gather write: 128 KiB, the transfer backlog, in one system call.
inline constexpr std::size_t kBatchesPerWrite = 8;

enum class TakeOutcome : std::uint8_t { Took = 0, Idle = 1, Closed = 2 };
std::string_view name(TakeOutcome outcome);

// The sending direction of the connection. Only the socket writer uses it.
class WriteHalf {
 public:
  virtual ~WriteHalf() = default;
  // Writes some of `bytes`; 0 means the peer takes nothing more.
  virtual asio::awaitable<std::expected<std::size_t, std::error_code>> write_some(std::span<const std::uint8_t> bytes) = 0;
  // Writes some of `parts` in their order, as one write of their concatenation would; at most
  // kBatchesPerWrite parts. A stream that cannot gather writes some of the first part.
  virtual asio::awaitable<std::expected<std::size_t, std::error_code>> write_gathered(
      std::span<const std::span<const std::uint8_t>> parts);
  virtual void shutdown_send() = 0;
  // Aborts a write in progress, which then reports operation_aborted unless it had completed.
  // Called on the executor that runs the write.
  virtual void cancel() = 0;
};

// A write half on its own descriptor (a duplicate of the socket's), so that reading and writing
// never share one socket object across tasks. Fails when the descriptor cannot be duplicated.
std::expected<std::shared_ptr<WriteHalf>, std::error_code> tcp_write_half(asio::ip::tcp::socket& socket);

class Outbox;

// Owned by the socket writer task.
struct WriterState {
  FixedBuffer staging{kStagingCapacity};
  // Plain batches taken before the one in `staging` and not yet written, oldest first.
  std::vector<FixedBuffer> gathered;
  // Written batches, kept to stage the next ones.
  std::vector<FixedBuffer> spare;
  std::optional<apple_record::RecordEncryptor> current_encryptor;
  std::optional<apple_record::RecordEncryptor> next_encryptor;
  // Bytes put on the socket; the snapshot publisher reads it.
  std::shared_ptr<std::atomic<std::uint64_t>> bytes_written;
  std::shared_ptr<WriteHalf> stream;
  std::shared_ptr<Outbox> outbox;
  // A child of the session's token.
  runtime::CancellationToken cancel;
};

// x, y in framebuffer coordinates.
using Position = std::pair<double, double>;

class Outbox final : public session_core::input::InputSink {
 public:
  // `serializer` holds the input cipher of the sign-in, if any, and the input options.
  static std::shared_ptr<Outbox> create(session::input::InputState serializer, bool view_only);
  Outbox(session::input::InputState serializer, bool view_only);

  // Actor side. False: no room now; offer the bytes again after space_freed.
  std::expected<bool, SessionError> push_client_message(std::span<const std::uint8_t> bytes);
  // Nothing: queued. A vector: handed back unchanged, to be offered again later.
  std::expected<std::optional<std::vector<std::uint8_t>>, SessionError> push_transfer_message(
      std::vector<std::uint8_t> message);
  // The message, then (with a position and not view-only) a pointer event there with the first
  // button held from now on.
  std::expected<std::optional<std::vector<std::uint8_t>>, SessionError> push_with_pointer_position(
      std::vector<std::uint8_t> message, std::optional<Position> position);
  // Ends a drop's button hold: the pointer event goes into `target`, not the queue.
  std::expected<void, SessionError> release_pointer_hold(std::optional<Position> position, FixedBuffer& target);
  std::expected<void, SessionError> install_input_cipher(apple_record::InputCipher cipher);
  // The acknowledgement leaves under the keys in force; every byte after it under `encryptor`.
  // An input cipher given here replaces the serializer's under the same lock, so that no input
  // event queued after the acknowledgement uses the old input key.
  std::expected<void, SessionError> queue_key_switch(std::span<const std::uint8_t> acknowledgement,
                                                     apple_record::RecordEncryptor encryptor,
                                                     std::optional<apple_record::InputCipher> input_cipher = std::nullopt);
  void close();
  void set_view_only(bool view_only);
  // Runs `f` on the serializer under the lock (display layout, input options).
  template <class F>
  auto with_serializer(F&& f) {
    std::lock_guard lock(mutex_);
    return f(serializer_);
  }

  // Input side.
  session_core::input::InputResult move_pointer(const session_core::input::PointerMove& move) override;
  session_core::input::InputResult send(const session_core::input::InputEvent& event) override;

  // Writer side; the staging buffer is empty.
  std::expected<TakeOutcome, SessionError> take_batch(WriterState& writer);
  // The writer's ending: closes, drops the pending switch and the overflow, queues releases of
  // everything held and moves what fits of the queue into the staging buffer.
  void finish_for_writer(WriterState& writer);
  // Moves what fits of the queue into the staging buffer, closed or not; false when empty.
  bool take_remaining(WriterState& writer);

  const runtime::Notify& writer_wake() const { return writer_wake_; }
  const runtime::Notify& space_freed() const { return space_freed_; }

  // Observations for the session and tests.
  std::size_t queued_bytes() const;
  std::uint64_t taken() const;
  bool has_overflow() const;
  bool has_pending_switch() const;
  bool closed() const;
  bool has_input_error() const;

 private:
  struct Overflow {
    std::vector<std::uint8_t> bytes;
    std::uint64_t cursor = 0;
  };
  struct PendingSwitch {
    std::uint64_t position = 0;
    apple_record::RecordEncryptor encryptor;
  };

  bool backlogged() const;  // under the lock
  std::expected<void, SessionError> serialize_waiting_input();  // under the lock
  void owe(const session_core::input::InputEvent& event);       // under the lock

  mutable std::mutex mutex_;
  std::optional<session_core::input::PointerMove> pending_pointer_;
  std::optional<Overflow> overflow_;
  std::optional<PendingSwitch> pending_switch_;
  session::input::InputState serializer_;
  FixedBuffer queue_{kQueueCapacity};
  std::optional<SessionError> input_error_;
  std::uint64_t taken_ = 0;
  bool view_only_ = false;
  bool closed_ = false;
  // Releases that arrived while input was being discarded; they go out first once room returns.
  std::vector<session_core::input::InputEvent> owed_releases_;

  runtime::Notify writer_wake_;
  runtime::Notify space_freed_;
};

// Seals up to 32,768 staged bytes as one record; the bytes are borrowed from the encryptor.
std::expected<std::span<const std::uint8_t>, SessionError> seal_next_record(apple_record::RecordEncryptor& encryptor,
                                                                            FixedBuffer& staging);

// Writes the gathered batches, then the staging buffer out, sealing records with a current
// encryptor; stops quietly at the first failure or refusal.
asio::awaitable<void> flush_staged(WriterState& writer);

// The only writer of the socket for one connection. Ends without error once the outbox is closed
// and drained; on every ending it queues releases of held keys and buttons and flushes them for
// at most a second, then shuts the sending direction down.
asio::awaitable<std::expected<void, SessionError>> socket_writer_task(WriterState writer);

}  // namespace vnc_engine::outbound

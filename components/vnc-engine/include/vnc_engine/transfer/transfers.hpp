// The registry of one connection's file transfers: it gives each transfer its id, owns the
// receives and the handles of running sends, queues the messages the client owes the host,
// routes the host's file-copy messages, cancels, and keeps the rows the transfers panel shows.
// Only the session's task touches it.
#pragma once

#include <asio/awaitable.hpp>

#include <cstdint>
#include <deque>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <unordered_map>
#include <vector>

#include "rfb_protocol/decoder/payload_storage.hpp"
#include "runtime/blocking_pool.hpp"
#include "vnc_engine/transfer/receive.hpp"
#include "vnc_engine/transfer/send.hpp"

namespace vnc_engine::transfer {

inline constexpr std::size_t kFinishedRowsKept = 64;
// Host messages may wait in the queue while more of them arrive, up to these, so that one
// blocking section steps a receive through many of them instead of one hand-over each.
inline constexpr std::size_t kRouteBatchBytes = std::size_t{4} << 20;
inline constexpr std::size_t kRouteBatchMessages = 512;

struct SendHandle {
  AnswerChannel answers{kAnswerCapacity};
  CancelFlag cancel = std::make_shared<std::atomic<bool>>(false);
};

struct TransferOptions {
  ReceiveOptions receive;
  SendClock send_clock;
};

class Transfers {
 public:
  explicit Transfers(runtime::BlockingPool& pool, TransferOptions options = {});
  // Closes the event channel and every answer channel; receives go with their staging folders
  // once any step still running for them has ended.
  ~Transfers();
  Transfers(const Transfers&) = delete;
  Transfers& operator=(const Transfers&) = delete;

  void start_downloads(std::span<const std::string> remote_paths, const std::string& local_folder,
                       bool refuse_existing);
  void start_uploads(std::span<const std::string> local_paths, const std::string& remote_folder);

  // A host message, kept in order until the session routes it.
  void queue_host_message(std::uint32_t session_id, std::uint16_t command, std::vector<std::uint8_t> payload);
  bool has_host_messages() const { return !inbox_.empty(); }
  // The queue holds a batch: routing should not wait for more.
  bool host_messages_due() const {
    return inbox_bytes_ >= kRouteBatchBytes || inbox_.size() >= kRouteBatchMessages;
  }
  // Routes every queued host message in order; each run of messages for one receive is stepped
  // in one blocking section on a blocking-pool thread.
  asio::awaitable<void> route_host_messages();
  // Routes the message after any still queued.
  asio::awaitable<void> on_file_copy_message(std::uint32_t session_id, std::uint16_t command,
                                             std::vector<std::uint8_t> payload);

  void cancel(std::uint32_t session_id);
  void cancel_all();
  void record_row(TransferRow row);

  std::optional<std::vector<std::uint8_t>> take_outgoing();
  EventChannel& events() { return events_; }
  bool take_changed() { return std::exchange(changed_, false); }
  // Where the decoder collects the host's file-copy payloads: the storage of those a receive has
  // stepped through comes back to it while any receive runs.
  rfb_protocol::decoder::PayloadStorage& payload_storage() { return payload_storage_; }
  const std::vector<TransferRow>& rows() const { return rows_; }

 private:
  std::uint32_t take_id() { return next_id_++; }
  void drop_receive(std::shared_ptr<Receive> receive);
  std::shared_ptr<Receive> find_receive(std::uint32_t session_id) const;
  void finish_step(std::uint32_t session_id, const std::shared_ptr<Receive>& receive, ReceiveOutcome outcome);
  // Steps the receive through the queue's leading run of messages for it.
  asio::awaitable<void> step_receive(std::uint32_t session_id, std::shared_ptr<Receive> receive);
  // A host message for a running send goes to its answer channel.
  void answer_send(std::uint32_t session_id, std::uint16_t command, std::vector<std::uint8_t> payload);

  struct HostMessage {
    std::uint32_t session_id;
    std::uint16_t command;
    std::vector<std::uint8_t> payload;
  };
  HostMessage take_host_message();
  // Returns a taken message to the queue's front.
  void put_back_host_message(HostMessage message);

  runtime::BlockingPool& pool_;
  TransferOptions options_;
  std::deque<std::vector<std::uint8_t>> outgoing_;
  std::deque<HostMessage> inbox_;
  std::size_t inbox_bytes_ = 0;
  rfb_protocol::decoder::PayloadStorage payload_storage_;
  std::vector<TransferRow> rows_;
  EventChannel events_{kEventCapacity, kEventCapacity / 2};
  std::unordered_map<std::uint32_t, SendHandle> sends_;
  // Shared with the blocking section of a step in flight, so the receive outlives it.
  std::unordered_map<std::uint32_t, std::shared_ptr<Receive>> receives_;
  std::uint32_t next_id_ = 0;
  bool changed_ = false;
};

// The rows as the snapshot lists them.
void publish_transfers(const std::vector<TransferRow>& rows, std::vector<TransferEntry>& entries);

}  // namespace vnc_engine::transfer

#include "vnc_engine/outbound.hpp"

#include "logging/log.hpp"

#include <asio/error.hpp>
#include <asio/experimental/as_tuple.hpp>
#include <asio/experimental/awaitable_operators.hpp>
#include <asio/steady_timer.hpp>
#include <asio/this_coro.hpp>
#include <asio/use_awaitable.hpp>
#include <asio/write.hpp>

#include <sys/socket.h>
#include <sys/uio.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <chrono>
#include <optional>
#include <utility>

namespace vnc_engine::outbound {
namespace {

using session_core::error::SessionErrorKind;
using namespace std::chrono_literals;

constexpr auto kFinalFlushLimit = 1s;

// Writes go straight to the descriptor while the socket takes them; the descriptor joins the
// reactor only when a write would wait. Registered, a duplicate of the read socket's descriptor
// is reported ready for reading on every arrival, which would wake the reactor for nothing.
class TcpWriteHalf final : public WriteHalf {
 public:
  TcpWriteHalf(asio::any_io_executor executor, asio::ip::tcp protocol, int fd)
      : executor_(std::move(executor)), protocol_(protocol), fd_(fd) {}
  ~TcpWriteHalf() override {
    if (!socket_) ::close(fd_);
  }
  TcpWriteHalf(const TcpWriteHalf&) = delete;
  TcpWriteHalf& operator=(const TcpWriteHalf&) = delete;

  asio::awaitable<std::expected<std::size_t, std::error_code>> write_some(std::span<const std::uint8_t> bytes) override {
    const std::span<const std::uint8_t> parts[] = {bytes};
    co_return co_await write_gathered(parts);
  }

  asio::awaitable<std::expected<std::size_t, std::error_code>> write_gathered(
      std::span<const std::span<const std::uint8_t>> parts) override {
    std::array<iovec, kBatchesPerWrite> vectors{};
    std::array<asio::const_buffer, kBatchesPerWrite> buffers{};
    std::size_t count = 0;
    for (const auto part : parts.first(std::min(parts.size(), kBatchesPerWrite))) {
      if (part.empty()) continue;
      vectors[count] = iovec{const_cast<std::uint8_t*>(part.data()), part.size()};
      buffers[count] = asio::buffer(part.data(), part.size());
      ++count;
    }
    if (count == 0) co_return 0;
    if (!socket_) {
      msghdr message{};
      message.msg_iov = vectors.data();
      message.msg_iovlen = count;
      for (;;) {
        const ssize_t n = ::sendmsg(fd_, &message, MSG_DONTWAIT | MSG_NOSIGNAL);
        if (n >= 0) co_return static_cast<std::size_t>(n);
        if (errno == EINTR) continue;
        if (errno != EAGAIN && errno != EWOULDBLOCK) {
          co_return std::unexpected(std::error_code(errno, asio::error::get_system_category()));
        }
        break;
      }
      if (auto adopted = adopt(); !adopted) co_return std::unexpected(adopted.error());
    }
    auto [error, n] = co_await socket_->async_write_some(std::span(buffers.data(), count),
                                                         asio::experimental::as_tuple(asio::use_awaitable));
    if (error) co_return std::unexpected(error);
    co_return n;
  }

  void shutdown_send() override {
    if (!socket_) {
      (void)::shutdown(fd_, SHUT_WR);
      return;
    }
    std::error_code ignored;
    socket_->shutdown(asio::ip::tcp::socket::shutdown_send, ignored);
  }

  // A write that has not waited is never in progress: only the registered socket has one.
  void cancel() override {
    if (!socket_) return;
    std::error_code ignored;
    socket_->cancel(ignored);
  }

 private:
  std::expected<void, std::error_code> adopt() {
    asio::ip::tcp::socket socket(executor_);
    std::error_code error;
    socket.assign(protocol_, fd_, error);
    if (error) return std::unexpected(error);
    socket_.emplace(std::move(socket));
    return {};
  }

  asio::any_io_executor executor_;
  asio::ip::tcp protocol_;
  int fd_;
  std::optional<asio::ip::tcp::socket> socket_;  // owns fd_ once present
};

void count(const WriterState& writer, std::size_t n) {
  if (writer.bytes_written) writer.bytes_written->fetch_add(n, std::memory_order_relaxed);
}

// One write that the token interrupts by cancelling the socket operation rather than by
// abandoning it: a write the socket took is always reported as taken, so the final flush never
// sends those bytes a second time. Nothing when the token ended it.
asio::awaitable<std::optional<std::expected<std::size_t, std::error_code>>> write_or_cancel(
    WriterState& writer, std::span<const std::span<const std::uint8_t>> parts) {
  if (writer.cancel.is_cancelled()) co_return std::nullopt;
  const auto executor = co_await asio::this_coro::executor;
  auto stream = writer.stream;
  // Only the write it was registered for may be cancelled; both run on the writer's strand.
  auto in_flight = std::make_shared<bool>(true);
  const auto callback = writer.cancel.on_cancel([executor, stream, in_flight] {
    asio::post(executor, [stream, in_flight] {
      if (*in_flight) stream->cancel();
    });
  });
  auto wrote = co_await stream->write_gathered(parts);
  *in_flight = false;
  writer.cancel.remove_callback(callback);
  if (!wrote && writer.cancel.is_cancelled()) co_return std::nullopt;
  co_return wrote;
}

// Writes all of `bytes`; the token is honoured when `cancellable`.
asio::awaitable<std::expected<void, SessionError>> write_whole(WriterState& writer, std::span<const std::uint8_t> bytes,
                                                               bool cancellable) {
  while (!bytes.empty()) {
    std::expected<std::size_t, std::error_code> wrote;
    if (cancellable) {
      const std::span<const std::uint8_t> part[] = {bytes};
      auto result = co_await write_or_cancel(writer, part);
      if (!result) co_return std::unexpected(SessionError::cancelled());
      wrote = *result;
    } else {
      wrote = co_await writer.stream->write_some(bytes);
    }
    if (!wrote) co_return std::unexpected(SessionError::from_io(SessionErrorKind::Connect, wrote.error()));
    if (*wrote == 0) co_return std::unexpected(SessionError(SessionErrorKind::Connect, "transport write returned EOF"));
    bytes = bytes.subspan(*wrote);
    count(writer, *wrote);
  }
  co_return std::expected<void, SessionError>{};
}

// The plain batches in wire order: the gathered ones, then staging's unless it is to be sealed.
std::size_t plain_parts(const WriterState& writer, std::array<std::span<const std::uint8_t>, kBatchesPerWrite>& parts) {
  std::size_t used = 0;
  for (const auto& batch : writer.gathered) parts[used++] = batch.readable();
  if (!writer.current_encryptor && !writer.staging.empty()) parts[used++] = writer.staging.readable();
  return used;
}

// Consumes `n` written bytes from the front of the plain batches; emptied ones become spare.
std::expected<void, SessionError> consume_plain(WriterState& writer, std::size_t n) {
  while (n != 0 && !writer.gathered.empty()) {
    auto& batch = writer.gathered.front();
    const std::size_t step = std::min(n, batch.readable_len());
    if (auto consumed = batch.consume(step); !consumed) return std::unexpected(SessionError::from_buffer(consumed.error()));
    n -= step;
    if (!batch.empty()) return {};
    writer.spare.push_back(std::move(batch));
    writer.gathered.erase(writer.gathered.begin());
  }
  if (n == 0) return {};
  if (auto consumed = writer.staging.consume(n); !consumed) {
    return std::unexpected(SessionError::from_buffer(consumed.error()));
  }
  return {};
}

// Without records, and with room for another batch, the staged batch is set aside and the next
// one taken at once, so that one system call writes them all.
bool set_aside(WriterState& writer) {
  if (writer.current_encryptor || writer.next_encryptor || writer.gathered.size() + 1 >= kBatchesPerWrite) {
    return false;
  }
  if (writer.spare.empty()) writer.spare.emplace_back(kStagingCapacity);
  writer.gathered.push_back(std::exchange(writer.staging, std::move(writer.spare.back())));
  writer.spare.pop_back();
  return true;
}

// Writes what was taken: the plain batches in gather writes, then a batch to seal as records,
// each record written whole.
asio::awaitable<std::expected<void, SessionError>> write_taken(WriterState& writer) {
  std::array<std::span<const std::uint8_t>, kBatchesPerWrite> parts{};
  while (const std::size_t used = plain_parts(writer, parts)) {
    auto result = co_await write_or_cancel(writer, std::span(parts).first(used));
    if (!result) co_return std::unexpected(SessionError::cancelled());
    if (!*result) co_return std::unexpected(SessionError::from_io(SessionErrorKind::Connect, result->error()));
    const std::size_t n = **result;
    if (n == 0) co_return std::unexpected(SessionError(SessionErrorKind::Connect, "transport write returned EOF"));
    if (auto consumed = consume_plain(writer, n); !consumed) co_return std::unexpected(consumed.error());
    count(writer, n);
  }
  while (writer.current_encryptor && !writer.staging.empty()) {
    auto record = seal_next_record(*writer.current_encryptor, writer.staging);
    if (!record) co_return std::unexpected(record.error());
    if (auto wrote = co_await write_whole(writer, *record, true); !wrote) co_return wrote;
  }
  co_return std::expected<void, SessionError>{};
}

asio::awaitable<std::expected<void, SessionError>> run_loop(WriterState& writer) {
  for (;;) {
    auto took = writer.outbox->take_batch(writer);
    if (!took) co_return std::unexpected(took.error());
    if (*took == TakeOutcome::Took && set_aside(writer)) continue;
    if (*took != TakeOutcome::Took && !writer.gathered.empty()) {
      // Nothing more to take now: what was gathered goes out before the writer waits or ends.
      if (auto wrote = co_await write_taken(writer); !wrote) co_return wrote;
      writer.outbox->space_freed().notify_one();
      continue;
    }
    switch (*took) {
      case TakeOutcome::Closed:
        co_return std::expected<void, SessionError>{};
      case TakeOutcome::Idle: {
        if (writer.cancel.is_cancelled()) co_return std::unexpected(SessionError::cancelled());
        const bool woken = co_await runtime::race(writer.cancel, writer.outbox->writer_wake().notified());
        if (!woken) co_return std::unexpected(SessionError::cancelled());
        break;
      }
      case TakeOutcome::Took:
        if (auto wrote = co_await write_taken(writer); !wrote) co_return wrote;
        if (writer.next_encryptor) {
          writer.current_encryptor.reset();
          writer.current_encryptor.emplace(std::move(*writer.next_encryptor));
          writer.next_encryptor.reset();
        }
        writer.outbox->space_freed().notify_one();
        break;
    }
  }
}

// The last flush: everything still queued, releases included, as far as the socket takes it.
asio::awaitable<void> drain_remaining(WriterState& writer) {
  do {
    co_await flush_staged(writer);
    if (!writer.gathered.empty() || !writer.staging.empty()) co_return;
  } while (writer.outbox->take_remaining(writer));
}

}  // namespace

asio::awaitable<std::expected<std::size_t, std::error_code>> WriteHalf::write_gathered(
    std::span<const std::span<const std::uint8_t>> parts) {
  for (const auto part : parts) {
    if (!part.empty()) co_return co_await write_some(part);
  }
  co_return 0;
}

std::expected<std::shared_ptr<WriteHalf>, std::error_code> tcp_write_half(asio::ip::tcp::socket& socket) {
  std::error_code error;
  const auto local = socket.local_endpoint(error);
  if (error) return std::unexpected(error);
  const int fd = ::dup(socket.native_handle());
  if (fd < 0) return std::unexpected(std::error_code(errno, std::system_category()));
  try {
    return std::make_shared<TcpWriteHalf>(socket.get_executor(), local.protocol(), fd);
  } catch (...) {
    ::close(fd);
    throw;
  }
}

std::expected<std::span<const std::uint8_t>, SessionError> seal_next_record(apple_record::RecordEncryptor& encryptor,
                                                                            FixedBuffer& staging) {
  const std::size_t n = std::min(staging.readable_len(), apple_record::kMaxRecordPayload);
  auto sealed = encryptor.seal(staging.readable().first(n));
  if (!sealed) return std::unexpected(sealed.error());
  if (auto consumed = staging.consume(n); !consumed) {
    return std::unexpected(SessionError::from_buffer(consumed.error()));
  }
  return encryptor.output().first(*sealed);
}

asio::awaitable<void> flush_staged(WriterState& writer) {
  std::array<std::span<const std::uint8_t>, kBatchesPerWrite> parts{};
  while (const std::size_t used = plain_parts(writer, parts)) {
    auto wrote = co_await writer.stream->write_gathered(std::span(parts).first(used));
    if (!wrote || *wrote == 0) co_return;
    if (!consume_plain(writer, *wrote)) co_return;
    count(writer, *wrote);
  }
  while (writer.current_encryptor && !writer.staging.empty()) {
    auto record = seal_next_record(*writer.current_encryptor, writer.staging);
    if (!record) co_return;
    if (!co_await write_whole(writer, *record, false)) co_return;
  }
}

asio::awaitable<std::expected<void, SessionError>> socket_writer_task(WriterState writer) {
  auto outcome = co_await run_loop(writer);
  if (!outcome && outcome.error().kind != SessionErrorKind::Cancelled) {
    logging::debug("vnc_engine::outbound", "socket writer ended", {{"error", outcome.error()}});
  }
  writer.outbox->finish_for_writer(writer);
  {
    using namespace asio::experimental::awaitable_operators;
    asio::steady_timer limit(co_await asio::this_coro::executor, kFinalFlushLimit);
    co_await (drain_remaining(writer) || limit.async_wait(asio::use_awaitable));
  }
  writer.stream->shutdown_send();
  co_return outcome;
}

}  // namespace vnc_engine::outbound

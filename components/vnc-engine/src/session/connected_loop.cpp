#if defined(__GNUC__) && !defined(__clang__)
// GCC 12 inlines Asio's coroutine frame allocation and then mistakes its matching delete.
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"
#endif
#include "vnc_engine/session/connected_loop.hpp"

#include "logging/log.hpp"
#include "vnc_engine/session/actor.hpp"
#include "vnc_engine/session/commands.hpp"
#include "vnc_engine/session/decode_pool.hpp"
#include "session_core/decode_threads.hpp"
#include "vnc_engine/session/server_messages.hpp"
#include "vnc_engine/session/stats.hpp"
#include "runtime/runtime.hpp"
#include "runtime/wait.hpp"

#include <asio/experimental/as_tuple.hpp>
#include <asio/steady_timer.hpp>
#include <asio/this_coro.hpp>

#include <array>
#include <chrono>
#include <cstddef>
#include <limits>
#include <memory>
#include <optional>
#include <string>
#include <system_error>
#include <utility>

namespace vnc_engine::session::actor {

namespace {

using session_core::SessionPhase;
using session_core::buffer::FixedBuffer;
using session_core::error::SessionErrorKind;
using Clock = std::chrono::steady_clock;

constexpr auto kTuple = asio::experimental::as_tuple(asio::use_awaitable);

template <class T>
using Result = std::expected<T, SessionError>;

constexpr auto kInterval = std::chrono::seconds(1);

SessionError from_protocol(const rfb_protocol::ProtocolError& error) {
  return SessionError(SessionErrorKind::Decode, rfb_protocol::to_string(error));
}

std::uint64_t saturating_add(std::uint64_t a, std::uint64_t b) {
  return b > std::numeric_limits<std::uint64_t>::max() - a ? std::numeric_limits<std::uint64_t>::max() : a + b;
}

SessionError read_failure(const std::error_code& error) {
  if (error == asio::error::eof) {
    return SessionError(SessionErrorKind::Connect, "server closed the connection",
                        session_core::error::FailureReason::ConnectionClosed);
  }
  return SessionError::from_io(SessionErrorKind::Connect, error);
}

// Everything the loop owns for one connection.
struct LoopState {
  FixedBuffer receive{kReceiveBufferCapacity};
  FixedBuffer staging{kStagingBufferCapacity};
  clipboard::PendingCommandMessage pending;
  decode::UpdateHints hints;
  decode::OpenUpdate open_update;
  Clock::time_point next_tick = Clock::now() + kInterval;
  // Once the host rekeyed: received bytes wait in its accumulator until a whole record is there.
  std::optional<apple_record::RecordDecryptor> records;
  // A file-copy message waiting for outbox room; while one waits no transfer event is taken.
  std::optional<std::vector<std::uint8_t>> transfer_message;
};

// A read: the bytes go into the receive buffer, or were read into the record accumulator.
Result<void> take_read(Actor& a, LoopState& s, const std::error_code& error, std::size_t count) {
  if (count > 0) {
    a.snapshot().bytes_received = saturating_add(a.snapshot().bytes_received, count);
    if (s.records) return {};
    if (auto committed = s.receive.commit(count); !committed) {
      return std::unexpected(SessionError::from_buffer(committed.error()));
    }
    return {};
  }
  if (!error) return std::unexpected(read_failure(asio::error::eof));
  return std::unexpected(read_failure(error));
}

// The connection ended or a read failed: a rectangle that failed on a decode thread came before
// in the stream, and ends the session with the error decoding alone would have reported.
SessionError first_in_the_stream(std::optional<decode::DecodePool>& pool, SessionError reading) {
  if (pool) {
    if (auto drained = pool->drain(); !drained) return protocol_failure(drained.error());
  }
  return reading;
}

// The writer ended before the loop did.
SessionError writer_end(WriterHolder& holder, runtime::TaskHandle<WriterResult>::Result joined) {
  holder.taken = true;
  holder.outcome.reset();
  if (!joined) return SessionError(SessionErrorKind::Connect, "socket writer failed");
  if (!*joined) return std::move(joined->error());
  return SessionError(SessionErrorKind::Connect, "socket writer ended");
}

// The host's file-copy messages still queued, routed before the loop acts on anything that came
// after them or waits.
asio::awaitable<void> route_queued(Actor& a) {
  if (a.transfers->has_host_messages()) co_await a.transfers->route_host_messages();
}

// Transfer messages to the outbox in order: the registry's queue first, then the events of send
// threads. A message the outbox hands back waits, and nothing replaces it.
Result<void> pump_transfers(Actor& a, outbound::Outbox& outbox, LoopState& s) {
  auto& transfers = *a.transfers;
  for (;;) {
    if (!s.transfer_message) {
      if (auto message = transfers.take_outgoing()) {
        s.transfer_message = std::move(message);
      } else if (auto event = transfers.events().try_receive()) {
        if (auto* row = std::get_if<transfer::TransferRow>(&*event)) {
          transfers.record_row(std::move(*row));
        } else {
          s.transfer_message = std::move(std::get<std::vector<std::uint8_t>>(*event));
        }
        continue;
      } else {
        break;
      }
    }
    auto handed = outbox.push_transfer_message(std::move(*s.transfer_message));
    if (!handed) return std::unexpected(handed.error());
    if (*handed) {
      s.transfer_message = std::move(**handed);
      break;
    }
    s.transfer_message.reset();
  }
  if (transfers.take_changed()) {
    transfer::publish_transfers(transfers.rows(), a.snapshot().transfers);
    publish_snapshot(a.publisher);
  }
  return {};
}

Result<void> offer_pending(outbound::Outbox& outbox, LoopState& s) {
  auto* message = s.pending.front();
  if (message == nullptr) return {};
  auto handed = outbox.push_with_pointer_position(std::move(message->bytes), message->position);
  if (!handed) return std::unexpected(handed.error());
  if (*handed) {
    message->bytes = std::move(**handed);
  } else {
    s.pending.pop();
  }
  return {};
}

// The sources that wake the loop: the socket, the token, the commands, freed room in the outbox,
// the writer's end and the interval. Each keeps one wait armed across the loop's turns, so that a
// turn woken by one source leaves the others' waits in place: the socket's above all, whose every
// new wait costs the reactor a system call to re-arm the descriptor. A source that fires marks the
// loop woken and ends its wait on the parked timer, and the next turn of the loop takes what it
// brought. The waits complete on the loop's executor.
class LoopWakers {
 public:
  enum Source : std::size_t { kSocket, kToken, kCommands, kRoom, kTransfers, kWriter, kTick, kMedia, kSources };

  // `parked` is the timer the loop waits on.
  LoopWakers(asio::any_io_executor executor, asio::steady_timer& parked)
      : shared_(std::make_shared<Shared>()), executor_(std::move(executor)) {
    shared_->parked = &parked;
  }
  // Waits still armed end with the loop; they only reach the shared part, which they keep.
  ~LoopWakers() {
    shared_->parked = nullptr;
    for (std::size_t i = 0; i < kSources; ++i) {
      if (shared_->armed[i]) runtime::detail::cancel_terminal(shared_->cancel[i]);
    }
  }
  LoopWakers(const LoopWakers&) = delete;
  LoopWakers& operator=(const LoopWakers&) = delete;

  bool armed(Source source) const { return shared_->armed[source]; }

  // Starts `start`'s wait for `source` unless one is armed. A wait that wakes on abort is one
  // the loop moves by cancelling it: the next turn arms it again at its new time.
  template <class Start>
  void arm(Source source, Start&& start, bool wake_on_abort = false) {
    if (shared_->armed[source]) return;
    shared_->armed[source] = true;
    std::forward<Start>(start)(runtime::WaitHandler(
        executor_, shared_->cancel[source].slot(), [shared = shared_, source, wake_on_abort](std::error_code ec) {
          shared->armed[source] = false;
          if (ec && !(wake_on_abort && ec == asio::error::operation_aborted)) return;
          shared->woken = true;
          if (source == kSocket) shared->readable = true;
          if (shared->parked != nullptr) shared->parked->cancel();
        }));
  }

  // True once a source fired since the last call.
  bool take_woken() { return std::exchange(shared_->woken, false); }
  // True once the socket's wait saw bytes (or its end) since the last call.
  bool take_readable() { return std::exchange(shared_->readable, false); }

 private:
  struct Shared {
    asio::steady_timer* parked = nullptr;
    bool woken = false;
    bool readable = false;
    std::array<bool, kSources> armed{};
    std::array<asio::cancellation_signal, kSources> cancel;
  };
  std::shared_ptr<Shared> shared_;
  asio::any_io_executor executor_;
};

}  // namespace

Result<void> flush_staging(outbound::Outbox& outbox, FixedBuffer& staging) {
  if (staging.empty()) return {};
  auto pushed = outbox.push_client_message(staging.readable());
  if (!pushed) return std::unexpected(pushed.error());
  if (*pushed) {
    if (auto consumed = staging.consume(staging.readable_len()); !consumed) {
      return std::unexpected(SessionError::from_buffer(consumed.error()));
    }
  }
  return {};
}

// Updates after one smaller than a quarter of a 1080p screen are decoded on the session's thread:
// handing their rectangles to the pool costs more processor time than decoding them here.
constexpr std::uint64_t kDispatchedUpdatePixels = 1920 * 1080 / 4;

asio::awaitable<Result<void>> main_loop(Actor& a, Connection c) {
  const auto& info = c.negotiated.server_init;
  auto decoder = rfb_protocol::decoder::Decoder::create(rfb_protocol::types::PixelFormat{}, info.width, info.height,
                                                        a.config.limits);
  if (!decoder) co_return std::unexpected(from_protocol(decoder.error()));
  rfb_protocol::decoder::DecodeWorkspace workspace(info.width);
  // After the workspace, whose streams its threads use: it is gone, its threads joined, before
  // the workspace is, and before the loop's end can be seen.
  std::optional<decode::DecodePool> pool;
  const std::size_t threads = a.config.decode_threads != 0 ? a.config.decode_threads : session_core::default_decode_threads();
  if (a.config.parallel_decoding && threads > 0) {
    try {
      pool.emplace(threads, *a.parts.framebuffer, workspace);
      decoder->set_dispatch(&*pool, kDispatchedUpdatePixels);
    } catch (const std::system_error& error) {
      logging::warn("vnc_engine::session::actor", "decoding on this thread alone: no decode thread could start",
                    {{"error", std::string(error.what())}});
    }
  }

  LoopState s;
  // A previous connection's transfers are gone before this one's begin.
  a.transfers.reset();
  a.transfers.emplace(a.runtime.blocking_pool(), a.transfer_options);
  decoder->set_payload_storage(&a.transfers->payload_storage());
  std::optional<apple_record::WrappingKey> wrapping_key;
  if (c.negotiated.cipher) wrapping_key.emplace(c.negotiated.cipher->duplicate());
  const auto& apple = info.apple_prefix;
  s.hints.continuous = apple && (apple->opaque[1] & 0x40) != 0 ? 1 : 0;
  auto media = media_control::initial_state(a.config, apple);
  if (!media) co_return std::unexpected(std::move(media.error()));
  a.media = std::move(*media);
  if (a.media.kind() == media_control::MediaStateKind::Requested) s.hints.requests_suspended = 1;
  const auto& written = a.publisher.bytes_written();
  stats::RateMeter meter(a.snapshot(), written->load(std::memory_order_relaxed));
  auto& outbox = *c.writer.outbox;

  auto stop_orderly = [&]() -> Result<void> {
    log_phase_change(a.publisher, SessionPhase::Disconnecting);
    return flush_staging(outbox, s.staging);
  };
  auto tick = [&] {
    if (meter.tick(a.snapshot(), written->load(std::memory_order_relaxed))) publish_snapshot(a.publisher);
    const auto now = Clock::now();
    s.next_tick += kInterval;
    if (s.next_tick <= now) s.next_tick = now + kInterval;
  };
  // A command taken: false to go on, true when the loop ends orderly.
  auto on_command = [&](std::optional<Command> command) -> Result<bool> {
    if (!command) return true;
    auto stop = commands::dispatch(a, std::move(*command), s.staging, s.pending);
    if (!stop) return std::unexpected(stop.error());
    return *stop;
  };

  // Reads that would wait fail at once instead; waiting happens only in the select below.
  if (std::error_code error; c.read_half.non_blocking(true, error), error) {
    co_return std::unexpected(SessionError::from_io(SessionErrorKind::Connect, error));
  }

  const auto here = co_await asio::this_coro::executor;
  asio::steady_timer tick_timer(here);
  asio::steady_timer parked(here);
  asio::steady_timer media_timer(here);
  LoopWakers wakers(here, parked);
  // False from a read that found nothing until the socket's wait fires: a turn woken by another
  // source does not read for nothing.
  bool may_read = true;
  for (;;) {
    if (a.parts.token.is_cancelled()) {
      log_phase_change(a.publisher, SessionPhase::Disconnecting);
      co_return std::unexpected(SessionError::cancelled());
    }
    auto pass = handle_server_messages(a, *decoder, workspace, s.receive, s.staging, s.hints, s.open_update);
    if (!pass) co_return std::unexpected(std::move(pass.error()));
    // File work of receives runs on a blocking-pool thread while this task waits. While the socket
    // has more, their messages wait for a batch, which then needs one hand-over, not one each.
    if (a.transfers->host_messages_due()) co_await a.transfers->route_host_messages();
    if (pass->rekey) {
      if (auto rekeyed = apply_rekey(a, pass->rekey_payload, s.records, wrapping_key ? &*wrapping_key : nullptr,
                                     outbox, s.receive, s.staging);
          !rekeyed) {
        co_return std::unexpected(std::move(rekeyed.error()));
      }
      continue;
    }
    if (auto stepped = media_control::media_step(a, s.staging, s.hints, s.records.has_value(), Clock::now()); !stepped) {
      co_return std::unexpected(std::move(stepped.error()));
    }
    media_control::publish_media_stats(a);
    if (auto offered = offer_pending(outbox, s); !offered) co_return std::unexpected(std::move(offered.error()));
    if (auto pumped = pump_transfers(a, outbox, s); !pumped) co_return std::unexpected(std::move(pumped.error()));
    if (auto flushed = flush_staging(outbox, s.staging); !flushed) co_return std::unexpected(std::move(flushed.error()));

    // Answers the outbox could not take yet: the host's next messages wait until it has room, and
    // meanwhile nothing more is read, so that a host that asks faster than it reads slows down
    // instead of filling the buffers.
    const bool answers_blocked = pass->answers_waiting && !s.staging.empty();
    // More to decode without new bytes: the pass stopped at an item.
    if (!pass->needs_input && !answers_blocked) continue;

    // The decoder took all the plaintext it could: the next record, when a whole one is here.
    if (s.records && !answers_blocked && s.records->buffered() >= 2) {
      auto opened = s.records->decrypt_into(s.receive, 1);
      if (!opened) co_return std::unexpected(std::move(opened.error()));
      if (*opened > 0) continue;
      // A whole record is not read past: it waits for room the decoder will never make.
      if (s.records->whole_record() > 0) {
        co_return std::unexpected(SessionError(
            SessionErrorKind::Protocol, "incremental decoder requested input while the fixed receive buffer was full"));
      }
    }

    std::span<std::uint8_t> space;
    if (!answers_blocked && !s.records) {
      space = s.receive.writable(kMinimumReadSpace);
      if (space.empty()) {
        co_return std::unexpected(SessionError(
            SessionErrorKind::Protocol, "incremental decoder requested input while the fixed receive buffer was full"));
      }
    }

    // The biased poll first, without waiting: cancellation, commands, the writer's end, the
    // interval, then the socket.
    if (auto command = a.parts.commands.try_receive()) {
      co_await route_queued(a);
      auto stop = on_command(std::move(command));
      if (!stop) co_return std::unexpected(std::move(stop.error()));
      if (*stop) co_return stop_orderly();
      continue;
    }
    // Every sender gone: the loop closes in an orderly way.
    if (a.parts.commands.is_closed() && a.parts.commands.size() == 0) {
      co_await route_queued(a);
      co_return stop_orderly();
    }
    if (c.writer.handle.valid() && c.writer.handle.is_finished()) {
      co_await route_queued(a);
      auto joined = co_await c.writer.handle.join();
      co_return std::unexpected(writer_end(c.writer, std::move(joined)));
    }
    if (Clock::now() >= s.next_tick) {
      tick();
      continue;
    }
    if (wakers.take_readable()) may_read = true;
    if (!answers_blocked && may_read) {
      std::error_code error;
      if (s.records) space = s.records->read_space();
      const std::size_t count = c.read_half.read_some(asio::buffer(space.data(), space.size()), error);
      if (s.records) s.records->commit_read(count);
      if (count > 0 || (error && error != asio::error::would_block && error != asio::error::try_again)) {
        if (count == 0) co_await route_queued(a);
        if (auto taken = take_read(a, s, error, count); !taken)
          co_return std::unexpected(first_in_the_stream(pool, std::move(taken.error())));
        continue;
      }
      if (!error) {
        co_await route_queued(a);
        co_return std::unexpected(first_in_the_stream(pool, read_failure(asio::error::eof)));
      }
      may_read = false;
    }
    // Nothing more to read now: the messages queued wait no longer.
    if (a.transfers->has_host_messages()) {
      co_await a.transfers->route_host_messages();
      continue;
    }

    // Nothing to do without waiting: every source keeps a wait armed, and the loop waits on the
    // parked timer until one of them fires.
    if (const auto media_deadline = media_control::next_deadline(a.media)) {
      if (*media_deadline <= Clock::now()) continue;
      if (wakers.armed(LoopWakers::kMedia) && media_timer.expiry() != *media_deadline) media_timer.cancel();
      if (!wakers.armed(LoopWakers::kMedia)) {
        media_timer.expires_at(*media_deadline);
        wakers.arm(LoopWakers::kMedia, [&](runtime::WaitHandler h) { media_timer.async_wait(std::move(h)); }, true);
      }
    }
    if (!wakers.armed(LoopWakers::kTick)) {
      tick_timer.expires_at(s.next_tick);
      wakers.arm(LoopWakers::kTick, [&](runtime::WaitHandler h) { tick_timer.async_wait(std::move(h)); });
    }
    wakers.arm(LoopWakers::kToken, [&](runtime::WaitHandler h) { a.parts.token.async_wait_cancelled(std::move(h)); });
    wakers.arm(LoopWakers::kCommands, [&](runtime::WaitHandler h) { a.parts.commands.async_wait_ready(std::move(h)); });
    // Without anything waiting to be sent, freed room changes nothing.
    if (!s.staging.empty() || !s.pending.empty() || s.transfer_message) {
      wakers.arm(LoopWakers::kRoom, [&](runtime::WaitHandler h) { outbox.space_freed().async_wait_notified(std::move(h)); });
    } else {
      wakers.arm(LoopWakers::kTransfers,
                 [&](runtime::WaitHandler h) { a.transfers->events().async_wait_ready(std::move(h)); });
    }
    if (c.writer.handle.valid()) {
      wakers.arm(LoopWakers::kWriter, [&](runtime::WaitHandler h) { c.writer.handle.async_wait_finished(std::move(h)); });
    }
    if (!may_read) {
      wakers.arm(LoopWakers::kSocket, [&](runtime::WaitHandler h) {
        c.read_half.async_wait(asio::ip::tcp::socket::wait_read, std::move(h));
      });
    }
    if (!wakers.take_woken()) {
      parked.expires_at(asio::steady_timer::time_point::max());
      auto [ignored] = co_await parked.async_wait(kTuple);
      (void)ignored;
      (void)wakers.take_woken();
    }
  }
}

}  // namespace vnc_engine::session::actor

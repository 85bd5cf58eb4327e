// Reads and writes of the handshake, each raced against the session's cancellation token and
// against the host's silence.
#if defined(__GNUC__) && !defined(__clang__)
// GCC 12 inlines Asio's coroutine frame allocation and then mistakes its matching delete.
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"
#endif
#include "vnc_engine/session/negotiate.hpp"

#include "rfb_protocol/utf8.hpp"

#include <asio/experimental/as_tuple.hpp>
#include <asio/read.hpp>
#include <asio/steady_timer.hpp>
#include <asio/use_awaitable.hpp>
#include <asio/write.hpp>

#include <tuple>

namespace vnc_engine::session::negotiate {

namespace {

using session_core::error::SessionErrorKind;
using IoOutcome = std::tuple<std::error_code, std::size_t>;

// With this token a failed operation hands back its error code as a value instead of throwing,
// which lets `bounded` turn it into a `SessionError`.
constexpr auto kTuple = asio::experimental::as_tuple(asio::use_awaitable);

// `async_read` completes when the whole buffer is full or an error occurs, so a connection closed
// halfway arrives here as an error, not as a short count. The buffer is borrowed and must outlive
// the operation.
asio::awaitable<IoOutcome> read_all(Stream& stream, std::span<std::uint8_t> buffer) {
  auto [error, count] = co_await asio::async_read(stream, asio::buffer(buffer.data(), buffer.size()), kTuple);
  co_return IoOutcome{error, count};
}

asio::awaitable<IoOutcome> write_all(Stream& stream, std::span<const std::uint8_t> bytes) {
  auto [error, count] = co_await asio::async_write(stream, asio::buffer(bytes.data(), bytes.size()), kTuple);
  co_return IoOutcome{error, count};
}

// Races `op` against the token and against a timer of `silence`: the host's silence ends the
// wait as surely as a cancellation, without cancelling the session.
asio::awaitable<Result<void>> bounded(asio::awaitable<IoOutcome> op, runtime::CancellationToken token,
                                      std::chrono::milliseconds silence) {
  const auto limited = token.child();
  asio::steady_timer timer(co_await asio::this_coro::executor, silence);
  // The handler holds its own copy of `limited`, so it may run after this coroutine has ended. A
  // cancelled wait arrives with an error set and leaves the token alone.
  timer.async_wait([limited](std::error_code error) {
    if (!error) limited.cancel();
  });
  const auto done = co_await runtime::race(limited, std::move(op));
  timer.cancel();
  // An empty result means `limited` was cancelled, by the session or by the timer. The session's
  // token tells which, and it is asked first so that a cancellation is not reported as silence
  // when both happened.
  if (!done) {
    if (token.is_cancelled()) co_return std::unexpected(SessionError::cancelled());
    co_return std::unexpected(handshake_silence_error(silence));
  }
  if (const auto& error = std::get<0>(*done)) co_return std::unexpected(SessionError::from_io(SessionErrorKind::Connect, error));
  co_return Result<void>{};
}

}  // namespace

// The milliseconds become fractional seconds before formatting: 1500 ms reads "1.5 s" and 10000 ms
// reads "10 s".
SessionError handshake_silence_error(std::chrono::milliseconds silence) {
  const auto seconds = std::chrono::duration_cast<std::chrono::duration<double>>(silence).count();
  return SessionError(SessionErrorKind::Connect,
                      fmt::format("the server stopped answering during the handshake (nothing for {:g} s)", seconds),
                      session_core::error::FailureReason::TimedOut);
}

// The time limit covers the whole buffer and is not renewed as bytes arrive, so a host that
// trickles data too slowly runs out of time as well. An empty buffer succeeds at once, without a
// look at the stream or the token.
asio::awaitable<Result<void>> read_exact_or_cancel(Stream& stream, std::span<std::uint8_t> buffer,
                                                   runtime::CancellationToken token, std::chrono::milliseconds silence) {
  if (buffer.empty()) co_return Result<void>{};
  co_return co_await bounded(read_all(stream, buffer), std::move(token), silence);
}

asio::awaitable<Result<void>> write_all_or_cancel(Stream& stream, std::span<const std::uint8_t> bytes,
                                                  runtime::CancellationToken token, std::chrono::milliseconds silence) {
  if (bytes.empty()) co_return Result<void>{};
  co_return co_await bounded(write_all(stream, bytes), std::move(token), silence);
}

asio::awaitable<Result<std::uint32_t>> read_u32_or_cancel(Stream& stream, runtime::CancellationToken token,
                                                          std::chrono::milliseconds silence) {
  std::array<std::uint8_t, 4> bytes{};
  if (auto read = co_await read_exact_or_cancel(stream, bytes, token, silence); !read) co_return std::unexpected(read.error());
  // Big-endian: the bytes 00 00 01 02 give 258. Each byte is widened to 32 bits before its shift,
  // because a plain `int` would reach its sign bit for a first byte of 0x80 or more.
  co_return (std::uint32_t{bytes[0]} << 24) | (std::uint32_t{bytes[1]} << 16) | (std::uint32_t{bytes[2]} << 8) |
      std::uint32_t{bytes[3]};
}

// Reads a 32-bit length and then that many bytes of text. Each of the two reads has its own
// `silence`, so the call may take up to twice that time. A length of zero needs no second read.
asio::awaitable<Result<std::string>> read_server_reason(Stream& stream, runtime::CancellationToken token,
                                                        std::chrono::milliseconds silence, std::uint32_t limit) {
  auto length = co_await read_u32_or_cancel(stream, token, silence);
  if (!length) co_return std::unexpected(length.error());
  // The length comes from the host and can be as high as 4294967295, so it is checked before the
  // string is allocated.
  if (*length > limit) {
    co_return std::unexpected(SessionError(SessionErrorKind::Protocol, "server reason exceeds configured limit"));
  }
  std::string text(*length, '\0');
  // A view into `text` itself: the read fills the string in place, and `text` must keep its size
  // while `bytes` is in use.
  auto bytes = std::span(reinterpret_cast<std::uint8_t*>(text.data()), text.size());
  if (auto read = co_await read_exact_or_cancel(stream, bytes, token, silence); !read) co_return std::unexpected(read.error());
  if (!rfb_protocol::utf8::is_valid(bytes)) {
    co_return std::unexpected(SessionError(SessionErrorKind::Protocol, "server reason is not valid UTF-8"));
  }
  // Some hosts count a C string's terminator into the length; it is no part of the text.
  while (!text.empty() && text.back() == '\0') text.pop_back();
  // A reason sent as "busy" plus a NUL, with length 5, comes out as the 4 characters "busy". NULs
  // inside the text remain.
  co_return text;
}

}  // namespace vnc_engine::session::negotiate

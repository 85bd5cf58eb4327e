// Cooperative cancellation for engine tasks.
//
// A CancellationToken is a cheap shared handle: copies refer to one state. A child token is
// cancelled together with its parent, while cancelling the child leaves the parent alone, so a
// session can hand each sub-task its own child and stop them all through the root. cancel() may be
// called from any thread. Inside a coroutine, race(token, op) runs `op` until it completes or the
// token fires, whichever comes first; on cancellation the operation's pending Asio wait is aborted
// (operation_aborted) and the operation is dropped.
#pragma once

#include "runtime/detail/park.hpp"
#include "runtime/wait.hpp"

#include <asio/co_spawn.hpp>
#include <asio/experimental/deferred.hpp>
#include <asio/experimental/parallel_group.hpp>
#include <asio/strand.hpp>
#include <asio/this_coro.hpp>

#include <atomic>
#include <cstddef>
#include <exception>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <type_traits>

namespace runtime {

namespace detail {
struct CancelState;
}

class CancellationToken {
 public:
  // A fresh root token, not cancelled.
  CancellationToken();

  // A token cancelled whenever this one is; cancelling it does not reach this one.
  CancellationToken child() const;

  // Thread-safe and idempotent. Callbacks registered with on_cancel run on the calling thread,
  // children are cancelled, and coroutines waiting in cancelled() are woken.
  void cancel() const;
  bool is_cancelled() const;

  // Completes once the token is cancelled (at once when it already is). Cancelling the waiting
  // coroutine instead ends the wait with operation_aborted.
  asio::awaitable<void> cancelled() const;
  // The same wait for first_of: completes with no error once the token is cancelled.
  void async_wait_cancelled(WaitHandler handler) const;

  // Runs `callback` when the token is cancelled, on the cancelling thread; at once (and returning 0)
  // when it already is. The callback must not block.
  std::size_t on_cancel(std::function<void()> callback) const;
  // True when the callback was removed before it ran. A callback already running may still be
  // running when this returns.
  bool remove_callback(std::size_t id) const;

  friend bool operator==(const CancellationToken& a, const CancellationToken& b) { return a.state_ == b.state_; }

 private:
  explicit CancellationToken(std::shared_ptr<detail::CancelState> state) : state_(std::move(state)) {}
  std::shared_ptr<detail::CancelState> state_;
};

namespace detail {

template <class T>
asio::awaitable<std::optional<T>> wrap_optional(asio::awaitable<T> op) {
  co_return std::optional<T>(co_await std::move(op));
}

}  // namespace detail

// Runs `op` against `token`. Returns its value, or nullopt when the token fired first (or already
// had); an exception from `op` is rethrown, and so is operation_aborted when the calling coroutine
// is itself cancelled meanwhile. Both branches run on one strand of the caller's
// executor, so the losing branch is cancelled on the thread that runs it even when the token is
// cancelled from elsewhere. When the caller runs inside runtime::spawn its own cancellation is
// serialised with them too. An operation that never waits cannot be interrupted.
template <class T>
  requires(!std::is_void_v<T>)
asio::awaitable<std::optional<T>> race(CancellationToken token, asio::awaitable<T> op) {
  if (token.is_cancelled()) co_return std::nullopt;
  auto strand = asio::make_strand(co_await asio::this_coro::executor);
  auto [order, op_error, op_result, token_error] =
      co_await asio::experimental::make_parallel_group(
          asio::co_spawn(strand, detail::wrap_optional(std::move(op)), asio::experimental::deferred),
          asio::co_spawn(strand, token.cancelled(), asio::experimental::deferred))
          .async_wait(asio::experimental::wait_for_one(), asio::use_awaitable);
  if (order[0] != 0) {
    // The token's wait only fails when the race itself was cancelled from outside.
    if (token_error) std::rethrow_exception(token_error);
    co_return std::nullopt;
  }
  if (op_error) std::rethrow_exception(op_error);
  co_return std::move(op_result);
}

// The same for an operation without a value: true when it completed, false when cancelled.
inline asio::awaitable<bool> race(CancellationToken token, asio::awaitable<void> op) {
  if (token.is_cancelled()) co_return false;
  auto strand = asio::make_strand(co_await asio::this_coro::executor);
  auto [order, op_error, token_error] =
      co_await asio::experimental::make_parallel_group(
          asio::co_spawn(strand, std::move(op), asio::experimental::deferred),
          asio::co_spawn(strand, token.cancelled(), asio::experimental::deferred))
          .async_wait(asio::experimental::wait_for_one(), asio::use_awaitable);
  if (order[0] != 0) {
    if (token_error) std::rethrow_exception(token_error);
    co_return false;
  }
  if (op_error) std::rethrow_exception(op_error);
  co_return true;
}

}  // namespace runtime

// Waiting for the first of several events without a coroutine per event. Each event is a "wait":
// a function that starts an asynchronous operation with a WaitHandler, which completes with no
// error when the event happened and with operation_aborted when the wait was cancelled. The
// waits only observe (a command waits, the token fired, the socket is readable); taking what is
// there is the caller's business afterwards, so a wait that loses the race loses nothing.
// first_of(executor, waits) starts them all, cancels the rest once the first completes, and
// resumes when every one of them has completed, with the events that happened.
#pragma once

#include <asio/any_io_executor.hpp>
#include <asio/async_result.hpp>
#include <asio/awaitable.hpp>
#include <asio/associated_cancellation_slot.hpp>
#include <asio/associated_executor.hpp>
#include <asio/cancellation_signal.hpp>
#include <asio/dispatch.hpp>
#include <asio/error.hpp>
#include <asio/use_awaitable.hpp>

#include <array>
#include <cstddef>
#include <functional>
#include <memory>
#include <optional>
#include <system_error>
#include <utility>

namespace runtime {

// A completion handler of signature void(std::error_code) that carries the executor it runs on and
// the slot through which its operation is cancelled. Asio operations and the runtime's own waits
// accept it like any handler.
class WaitHandler {
 public:
  using executor_type = asio::any_io_executor;
  using cancellation_slot_type = asio::cancellation_slot;

  WaitHandler(asio::any_io_executor executor, asio::cancellation_slot slot,
              std::move_only_function<void(std::error_code)> complete)
      : executor_(std::move(executor)), slot_(slot), complete_(std::move(complete)) {}

  executor_type get_executor() const noexcept { return executor_; }
  cancellation_slot_type get_cancellation_slot() const noexcept { return slot_; }

  void operator()(std::error_code ec) { std::move(complete_)(ec); }

 private:
  asio::any_io_executor executor_;
  asio::cancellation_slot slot_;
  std::move_only_function<void(std::error_code)> complete_;
};

using Wait = std::move_only_function<void(WaitHandler)>;

namespace detail {

// Sends a terminal cancellation through `signal`. Out of line so that this header compiles after
// Qt's headers, whose keyword macros would swallow the signal's member name.
void cancel_terminal(asio::cancellation_signal& signal);

template <std::size_t N>
struct FirstOfState {
  using Done = std::move_only_function<void(std::array<bool, N>)>;

  asio::any_io_executor executor;
  std::array<asio::cancellation_signal, N> cancellations;
  std::array<bool, N> happened{};
  std::size_t outstanding = N;
  bool cancelling = false;
  Done done;

  // Runs on `executor`, like every completion of the waits.
  void complete(std::size_t index, std::error_code ec) {
    if (!ec) happened[index] = true;
    cancel_others(index);
    if (--outstanding == 0) std::move(done)(happened);
  }

  void cancel_others(std::size_t except) {
    if (std::exchange(cancelling, true)) return;
    for (std::size_t i = 0; i < N; ++i) {
      if (i != except) cancel_terminal(cancellations[i]);
    }
  }
};

}  // namespace detail

// `executor` is where every wait completes: the caller's own, so that the waits and the caller
// never run at the same time. Cancelling the caller cancels every wait; the result then tells
// which events happened before that.
template <std::size_t N>
asio::awaitable<std::array<bool, N>> first_of(asio::any_io_executor executor, std::array<Wait, N> waits) {
  auto initiation = [executor = std::move(executor), waits = std::move(waits)](auto handler) mutable {
    auto state = std::make_shared<detail::FirstOfState<N>>();
    state->executor = executor;
    auto outer = asio::get_associated_cancellation_slot(handler);
    state->done = [handler = std::move(handler), outer](std::array<bool, N> happened) mutable {
      if (outer.is_connected()) outer.clear();
      auto own = asio::get_associated_executor(handler);
      asio::dispatch(own, [handler = std::move(handler), happened]() mutable { std::move(handler)(happened); });
    };
    if (outer.is_connected()) {
      outer.assign([weak = std::weak_ptr<detail::FirstOfState<N>>(state)](asio::cancellation_type type) {
        if (type == asio::cancellation_type::none) return;
        // On the waits' executor, where their cancellation must run.
        if (auto alive = weak.lock()) asio::dispatch(alive->executor, [alive] { alive->cancel_others(N); });
      });
    }
    for (std::size_t i = 0; i < N; ++i) {
      std::move(waits[i])(WaitHandler(executor, state->cancellations[i].slot(),
                                      [state, i](std::error_code ec) { state->complete(i, ec); }));
      // A wait that completed while the others were being started still cancels the later ones.
      if (state->cancelling) detail::cancel_terminal(state->cancellations[i]);
    }
  };
  return asio::async_initiate<const asio::use_awaitable_t<>&, void(std::array<bool, N>)>(std::move(initiation),
                                                                                        asio::use_awaitable);
}

}  // namespace runtime

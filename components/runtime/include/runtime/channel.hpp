// A bounded multi-producer, multi-consumer queue between tasks. Senders wait while it is full,
// receivers wait while it is empty; any thread may send or receive, and waiters resume on their
// own executors. close() ends it: senders get false at once, receivers drain what is buffered and
// then get nullopt. Channel is a cheap handle; copies share one queue. A send or receive that is
// cancelled while waiting ends with operation_aborted; a receive that loses a race after being
// woken may already hold a value, which is then dropped. Plain threads (never a task of the
// runtime) use send_blocking and receive_blocking_for, which park the thread itself.
#pragma once

#include "runtime/detail/park.hpp"
#include "runtime/wait.hpp"

#include <algorithm>
#include <chrono>
#include <expected>
#include <cstddef>
#include <deque>
#include <memory>
#include <mutex>
#include <optional>
#include <utility>

namespace runtime {

// Why a timed blocking receive came back without a value.
enum class ReceiveEnd { TimedOut, Closed };

template <class T>
class Channel {
  struct State {
    State(std::size_t cap, std::size_t resume)
        : capacity(std::max<std::size_t>(cap, 1)), resume_at(std::min(resume, capacity - 1)) {}
    std::mutex mutex;
    std::size_t capacity;
    std::size_t resume_at;
    std::deque<T> buffer;
    bool closed = false;
    detail::WaitQueue senders;
    detail::WaitQueue receivers;
  };

 public:
  // Holds at most `capacity` values (at least one). The executor is not needed: waiters resume on
  // their own; the parameter keeps the form of an Asio channel.
  Channel(const asio::any_io_executor& /*executor*/, std::size_t capacity) : Channel(capacity) {}
  explicit Channel(std::size_t capacity) : Channel(capacity, capacity) {}
  // A sender waiting for room is woken only once a receive leaves at most `resume_at` values, so
  // that a producer that keeps the channel full parks and wakes once per batch, not per value.
  Channel(std::size_t capacity, std::size_t resume_at) : state_(std::make_shared<State>(capacity, resume_at)) {}

  // False when full or closed (the value is dropped).
  bool try_send(T value) {
    std::unique_ptr<detail::ParkedWait> receiver;
    {
      std::lock_guard lock(state_->mutex);
      if (state_->closed || state_->buffer.size() >= state_->capacity) return false;
      state_->buffer.push_back(std::move(value));
      receiver = state_->receivers.take_one();
    }
    detail::wake(std::move(receiver));
    return true;
  }

  // Waits for room; false when the channel is or becomes closed.
  asio::awaitable<bool> send(T value) {
    std::shared_ptr<State> state = state_;
    State* raw = state.get();
    for (;;) {
      std::unique_ptr<detail::ParkedWait> receiver;
      bool sent = false;
      {
        std::lock_guard lock(raw->mutex);
        if (raw->closed) co_return false;
        if (raw->buffer.size() < raw->capacity) {
          raw->buffer.push_back(std::move(value));
          receiver = raw->receivers.take_one();
          sent = true;
        }
      }
      if (sent) {
        detail::wake(std::move(receiver));
        co_return true;
      }
      co_await detail::park(state, raw->mutex, raw->senders,
                            [raw] { return raw->closed || raw->buffer.size() < raw->capacity; });
    }
  }

  // The next value; nullopt once the channel is closed and empty.
  asio::awaitable<std::optional<T>> receive() {
    std::shared_ptr<State> state = state_;
    State* raw = state.get();
    for (;;) {
      if (auto value = try_receive_from(*raw)) co_return value;
      {
        std::lock_guard lock(raw->mutex);
        if (raw->closed && raw->buffer.empty()) co_return std::nullopt;
      }
      co_await detail::park(state, raw->mutex, raw->receivers,
                            [raw] { return raw->closed || !raw->buffer.empty(); });
    }
  }

  std::optional<T> try_receive() { return try_receive_from(*state_); }

  // Blocks the calling thread until there is room; false when the channel is or becomes closed.
  // Must not run on a thread of the runtime: it would stall every task queued behind it.
  bool send_blocking(T value) {
    std::unique_ptr<detail::ParkedWait> receiver;
    {
      std::unique_lock lock(state_->mutex);
      while (!state_->closed && state_->buffer.size() >= state_->capacity) {
        detail::park_thread(lock, state_->senders, std::chrono::steady_clock::time_point::max());
      }
      if (state_->closed) return false;
      state_->buffer.push_back(std::move(value));
      receiver = state_->receivers.take_one();
    }
    detail::wake(std::move(receiver));
    return true;
  }

  // Blocks the calling thread for at most `timeout` for the next value. Buffered values still
  // come out after close(); Closed only once it is empty.
  template <class Rep, class Period>
  std::expected<T, ReceiveEnd> receive_blocking_for(std::chrono::duration<Rep, Period> timeout) {
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    for (;;) {
      if (auto value = try_receive_from(*state_)) return std::move(*value);
      std::unique_lock lock(state_->mutex);
      if (state_->closed && state_->buffer.empty()) return std::unexpected(ReceiveEnd::Closed);
      if (!state_->buffer.empty()) continue;
      if (std::chrono::steady_clock::now() >= deadline) return std::unexpected(ReceiveEnd::TimedOut);
      detail::park_thread(lock, state_->receivers, deadline);
    }
  }

  // For first_of: completes with no error once a value waits or the channel is closed, taking
  // nothing; try_receive() takes the value afterwards.
  void async_wait_ready(WaitHandler handler) {
    State* raw = state_.get();
    auto ready = [raw] { return raw->closed || !raw->buffer.empty(); };
    detail::start_park(std::move(handler), state_, raw->mutex, raw->receivers, ready);
  }

  void close() {
    std::vector<std::unique_ptr<detail::ParkedWait>> senders;
    std::vector<std::unique_ptr<detail::ParkedWait>> receivers;
    {
      std::lock_guard lock(state_->mutex);
      state_->closed = true;
      senders = state_->senders.take_all();
      receivers = state_->receivers.take_all();
    }
    detail::wake_all(std::move(senders));
    detail::wake_all(std::move(receivers));
  }

  bool is_closed() const {
    std::lock_guard lock(state_->mutex);
    return state_->closed;
  }

  std::size_t size() const {
    std::lock_guard lock(state_->mutex);
    return state_->buffer.size();
  }

  std::size_t capacity() const { return state_->capacity; }

 private:
  static std::optional<T> try_receive_from(State& state) {
    std::optional<T> value;
    std::unique_ptr<detail::ParkedWait> sender;
    {
      std::lock_guard lock(state.mutex);
      if (state.buffer.empty()) return std::nullopt;
      value.emplace(std::move(state.buffer.front()));
      state.buffer.pop_front();
      if (state.buffer.size() <= state.resume_at) sender = state.senders.take_one();
    }
    detail::wake(std::move(sender));
    return value;
  }

  std::shared_ptr<State> state_;
};

}  // namespace runtime

// A single-value watch channel: one sender publishes the newest state (a session's phase, its
// statistics) and any number of receivers follow it. Receivers that fall behind skip straight to
// the newest value; nothing queues up. Watch and Receiver are cheap handles; the sender side is
// thread-safe, each Receiver belongs to one coroutine at a time (copy it for another). close()
// stands for the sender going away: waiting receivers wake and changed() reports false once they
// have seen the last value.
#pragma once

#include "runtime/detail/park.hpp"

#include <cstdint>
#include <memory>
#include <mutex>
#include <utility>

namespace runtime {

template <class T>
class Watch {
  struct State {
    explicit State(T initial) : value(std::move(initial)) {}
    std::mutex mutex;
    T value;
    std::uint64_t version = 0;
    bool closed = false;
    detail::WaitQueue waiters;
  };

 public:
  class Receiver {
   public:
    // Waits for a version newer than the one this receiver last saw and marks it seen. True at
    // once when there is one; false when the watch is closed and nothing newer is left.
    asio::awaitable<bool> changed() {
      std::shared_ptr<State> state = state_;
      State* raw = state.get();
      co_await detail::park(state, raw->mutex, raw->waiters,
                            [this, raw] { return raw->closed || raw->version > seen_; });
      std::lock_guard lock(raw->mutex);
      if (raw->version > seen_) {
        seen_ = raw->version;
        co_return true;
      }
      co_return false;
    }

    T borrow() const {
      std::lock_guard lock(state_->mutex);
      return state_->value;
    }

    template <class F>
    decltype(auto) with(F&& f) const {
      std::lock_guard lock(state_->mutex);
      return std::forward<F>(f)(std::as_const(state_->value));
    }

    // The newest value, marked as seen.
    T borrow_and_mark() {
      std::lock_guard lock(state_->mutex);
      seen_ = state_->version;
      return state_->value;
    }

    bool has_changed() const {
      std::lock_guard lock(state_->mutex);
      return state_->version > seen_;
    }

    // The newest version, and the one this receiver last marked seen: a reader can tell whether
    // a value it holds was sent after some moment, though the values between were skipped.
    std::uint64_t version() const {
      std::lock_guard lock(state_->mutex);
      return state_->version;
    }
    std::uint64_t seen_version() const { return seen_; }

    bool is_closed() const {
      std::lock_guard lock(state_->mutex);
      return state_->closed;
    }

   private:
    friend class Watch;
    Receiver(std::shared_ptr<State> state, std::uint64_t seen) : state_(std::move(state)), seen_(seen) {}
    std::shared_ptr<State> state_;
    std::uint64_t seen_;
  };

  explicit Watch(T initial) : state_(std::make_shared<State>(std::move(initial))) {}

  // Replaces the value, bumps the version and wakes every waiting receiver; returns the old value.
  T send_replace(T value) {
    std::vector<std::unique_ptr<detail::ParkedWait>> waits;
    {
      std::lock_guard lock(state_->mutex);
      std::swap(state_->value, value);
      ++state_->version;
      waits = state_->waiters.take_all();
    }
    detail::wake_all(std::move(waits));
    return value;
  }

  // Changes the value in place under the lock; counts as a new version.
  template <class F>
  void send_modify(F&& modify) {
    std::vector<std::unique_ptr<detail::ParkedWait>> waits;
    {
      std::lock_guard lock(state_->mutex);
      std::forward<F>(modify)(state_->value);
      ++state_->version;
      waits = state_->waiters.take_all();
    }
    detail::wake_all(std::move(waits));
  }

  T borrow() const {
    std::lock_guard lock(state_->mutex);
    return state_->value;
  }

  // Reads the value in place; `f` runs under the watch's lock, so keep it short and do not touch
  // the watch from it.
  template <class F>
  decltype(auto) with(F&& f) const {
    std::lock_guard lock(state_->mutex);
    return std::forward<F>(f)(std::as_const(state_->value));
  }

  std::uint64_t version() const {
    std::lock_guard lock(state_->mutex);
    return state_->version;
  }

  // A receiver that has seen the current value.
  Receiver subscribe() const {
    std::lock_guard lock(state_->mutex);
    return Receiver(state_, state_->version);
  }

  void close() {
    std::vector<std::unique_ptr<detail::ParkedWait>> waits;
    {
      std::lock_guard lock(state_->mutex);
      state_->closed = true;
      waits = state_->waiters.take_all();
    }
    detail::wake_all(std::move(waits));
  }

  bool is_closed() const {
    std::lock_guard lock(state_->mutex);
    return state_->closed;
  }

 private:
  std::shared_ptr<State> state_;
};

}  // namespace runtime

// The unbounded queue through which a back end's own threads hand events to the polling thread.
// Senders never wait; the receiver waits with a timeout, which a wake-up cuts short. Either side
// can close it: a closed receiver makes every send fail, a closed sender lets the receiver drain
// and then see the end.
#pragma once

#include <chrono>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <optional>
#include <string>
#include <utility>

#include "bonjour_discovery/source.hpp"

namespace bonjour_discovery {

template <class T>
class UnboundedQueue {
 public:
  enum class Wait { Item, TimedOut, Closed };

  // False when the receiver is gone; the value is dropped.
  bool push(T value) {
    {
      std::lock_guard lock(mutex_);
      if (receiver_closed_) return false;
      items_.push_back(std::move(value));
    }
    ready_.notify_one();
    return true;
  }

  std::optional<T> try_pop() {
    std::lock_guard lock(mutex_);
    if (items_.empty()) return std::nullopt;
    T value = std::move(items_.front());
    items_.pop_front();
    return value;
  }

  Wait pop_for(std::chrono::milliseconds timeout, std::optional<T>& out) {
    std::unique_lock lock(mutex_);
    ready_.wait_for(lock, timeout, [&] { return !items_.empty() || sender_closed_ || woken_; });
    woken_ = false;
    if (!items_.empty()) {
      out.emplace(std::move(items_.front()));
      items_.pop_front();
      return Wait::Item;
    }
    return sender_closed_ ? Wait::Closed : Wait::TimedOut;
  }

  // Ends the wait under way, or the next one, as if its timeout had passed.
  void wake() {
    {
      std::lock_guard lock(mutex_);
      woken_ = true;
    }
    ready_.notify_all();
  }

  void close_sender() {
    {
      std::lock_guard lock(mutex_);
      sender_closed_ = true;
    }
    ready_.notify_all();
  }

  void close_receiver() {
    std::lock_guard lock(mutex_);
    receiver_closed_ = true;
    items_.clear();
  }

  bool receiver_closed() const {
    std::lock_guard lock(mutex_);
    return receiver_closed_;
  }

 private:
  mutable std::mutex mutex_;
  std::condition_variable ready_;
  std::deque<T> items_;
  bool sender_closed_ = false;
  bool receiver_closed_ = false;
  bool woken_ = false;
};

using EventQueue = UnboundedQueue<DiscoveryEvent>;

// A failure text one thread leaves for the poller; a newer text replaces an older one.
class ErrorSlot {
 public:
  void store(std::string text) {
    std::lock_guard lock(mutex_);
    text_ = std::move(text);
  }
  std::optional<std::string> take() {
    std::lock_guard lock(mutex_);
    return std::exchange(text_, std::nullopt);
  }

 private:
  std::mutex mutex_;
  std::optional<std::string> text_;
};

}  // namespace bonjour_discovery

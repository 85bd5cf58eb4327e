/*
 * A cancellation token is a handle to a shared CancelState, which goes from live to cancelled once
 * and never back. Cancelling runs the registered callbacks, then wakes the parked waits. A child
 * is a separate state whose cancel() is registered as a callback on its parent, so cancellation
 * travels down the tree but not up.
 */
#include "runtime/cancellation.hpp"

#include <utility>
#include <vector>

namespace runtime {
namespace detail {

struct CancelState {
  std::mutex mutex;
  std::atomic<bool> cancelled{false};
  std::size_t next_callback = 1;
  std::map<std::size_t, std::function<void()>> callbacks;
  WaitQueue waiters;
  // A child keeps its parent's state alive and unregisters from it when it goes away, so that
  // long-lived parents do not collect callbacks of children long gone.
  std::shared_ptr<CancelState> parent;
  std::size_t parent_callback = 0;

  ~CancelState() {
    if (parent && parent_callback != 0) {
      std::lock_guard lock(parent->mutex);
      parent->callbacks.erase(parent_callback);
    }
  }

  void cancel() {
    std::map<std::size_t, std::function<void()>> to_run;
    std::vector<std::unique_ptr<ParkedWait>> to_wake;
    {
      std::lock_guard lock(mutex);
      if (cancelled.load(std::memory_order_relaxed)) return;
      cancelled.store(true, std::memory_order_release);
      to_run.swap(callbacks);
      to_wake = waiters.take_all();
    }
    // Runs in order of registration and without the lock, since a callback may come back to this
    // mutex: through remove_callback(), or when `forward` drops the last reference to a child,
    // whose destructor locks its parent. That erase touches `callbacks`, not the map iterated
    // here.
    for (auto& [id, callback] : to_run) callback();
    wake_all(std::move(to_wake));
  }

  // Registers under the lock, or reports that the state is already cancelled (returns 0).
  std::size_t add_callback(std::function<void()>& callback) {
    std::lock_guard lock(mutex);
    // On 0 the callback has not been moved from, which lets on_cancel() still call it.
    if (cancelled.load(std::memory_order_relaxed)) return 0;
    const std::size_t id = next_callback++;
    callbacks.emplace(id, std::move(callback));
    return id;
  }
};

}  // namespace detail

CancellationToken::CancellationToken() : state_(std::make_shared<detail::CancelState>()) {}

CancellationToken CancellationToken::child() const {
  auto child = std::make_shared<detail::CancelState>();
  child->parent = state_;
  // Weak, because the child already owns its parent; a strong reference back would keep both alive
  // until the parent is cancelled.
  std::function<void()> forward = [weak = std::weak_ptr<detail::CancelState>(child)] {
    if (auto alive = weak.lock()) alive->cancel();
  };
  const std::size_t id = state_->add_callback(forward);
  if (id == 0) {
    // `parent_callback` stays 0 here, so the destructor has nothing to unregister.
    child->cancel();
  } else {
    child->parent_callback = id;
  }
  return CancellationToken(std::move(child));
}

void CancellationToken::cancel() const { state_->cancel(); }

// Takes no lock; the acquire pairs with the release store in cancel().
bool CancellationToken::is_cancelled() const { return state_->cancelled.load(std::memory_order_acquire); }

asio::awaitable<void> CancellationToken::cancelled() const {
  detail::CancelState* state = state_.get();
  return detail::park(state_, state->mutex, state->waiters,
                      [state] { return state->cancelled.load(std::memory_order_relaxed); });
}

void CancellationToken::async_wait_cancelled(WaitHandler handler) const {
  detail::CancelState* state = state_.get();
  auto ready = [state] { return state->cancelled.load(std::memory_order_relaxed); };
  detail::start_park(std::move(handler), state_, state->mutex, state->waiters, ready);
}

std::size_t CancellationToken::on_cancel(std::function<void()> callback) const {
  const std::size_t id = state_->add_callback(callback);
  if (id == 0) callback();
  return id;
}

bool CancellationToken::remove_callback(std::size_t id) const {
  std::lock_guard lock(state_->mutex);
  // False also when cancel() has already taken the callbacks: this one may then be running or
  // still about to run.
  return state_->callbacks.erase(id) != 0;
}

}  // namespace runtime

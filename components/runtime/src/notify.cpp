/*
 * Wakes waiting tasks without passing a value. notify_one() releases one waiter or, if there is
 * none, leaves a permit that a later wait consumes; notify_waiters() releases those parked now and
 * leaves nothing behind. Waits are woken after the mutex is released.
 */
#include "runtime/notify.hpp"

#include <utility>

namespace runtime {
namespace detail {

struct NotifyState {
  std::mutex mutex;
  bool permit = false;
  WaitQueue waiters;
};

}  // namespace detail

Notify::Notify() : state_(std::make_shared<detail::NotifyState>()) {}

void Notify::notify_one() const {
  std::unique_ptr<detail::ParkedWait> wait;
  {
    std::lock_guard lock(state_->mutex);
    wait = state_->waiters.take_one();
    // A flag, not a count: three calls with nobody waiting let one later wait through.
    if (!wait) state_->permit = true;
  }
  detail::wake(std::move(wait));
}

void Notify::notify_waiters() const {
  std::vector<std::unique_ptr<detail::ParkedWait>> waits;
  {
    std::lock_guard lock(state_->mutex);
    waits = state_->waiters.take_all();
  }
  detail::wake_all(std::move(waits));
}

asio::awaitable<void> Notify::notified() const {
  detail::NotifyState* state = state_.get();
  return detail::park(state_, state->mutex, state->waiters, [state] { return std::exchange(state->permit, false); });
}

void Notify::async_wait_notified(WaitHandler handler) const {
  detail::NotifyState* state = state_.get();
  auto ready = [state] { return std::exchange(state->permit, false); };
  detail::start_park(std::move(handler), state_, state->mutex, state->waiters, ready);
}

}  // namespace runtime

// A wake-up signal between tasks, like a binary semaphore: notify_one() wakes one waiting
// coroutine, or stores a single permit when nobody waits, so a notification sent just before the
// receiver starts waiting is not lost. Permits do not accumulate. Copies share one state; waiters
// may be on any executor and notify_one() may be called from any thread. A notification handed to
// a wait that then loses a race() is spent.
#pragma once

#include "runtime/detail/park.hpp"
#include "runtime/wait.hpp"

#include <memory>

namespace runtime {

namespace detail {
struct NotifyState;
}

class Notify {
 public:
  Notify();

  void notify_one() const;
  // Wakes every coroutine waiting now and stores no permit.
  void notify_waiters() const;
  // Completes when notified; takes the stored permit at once if there is one. Cancellation ends
  // the wait with operation_aborted and leaves the permit alone.
  asio::awaitable<void> notified() const;
  // The same wait for first_of: completes with no error when notified, taking the permit.
  void async_wait_notified(WaitHandler handler) const;

 private:
  std::shared_ptr<detail::NotifyState> state_;
};

}  // namespace runtime

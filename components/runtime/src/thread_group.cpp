/*
 * Starts named threads and joins them with a time limit, which std::thread::join() lacks. Each
 * thread reports its end in a Shared block it co-owns, and join_until() waits on that, joins the
 * threads that ended and detaches the rest. The caller must keep spawn() and join_until() from
 * overlapping, as `threads_` has no lock.
 */
#include "thread_group.hpp"

#include "logging/log.hpp"

#include <utility>

namespace runtime::detail {

ThreadGroup::ThreadGroup() : shared_(std::make_shared<Shared>()) {}

ThreadGroup::~ThreadGroup() {
  for (auto& thread : threads_) {
    if (thread.joinable()) thread.detach();
  }
}

void ThreadGroup::spawn(const std::string& name, std::function<void()> body) {
  std::size_t index = 0;
  {
    std::lock_guard lock(shared_->mutex);
    index = shared_->ended.size();
    shared_->ended.push_back(false);
    ++shared_->running;
  }
  try {
    threads_.emplace_back([shared = shared_, index, name, body = std::move(body)]() mutable {
      logging::set_thread_name(name);
      body();
      // Destroyed before the end is reported, so a joined thread has already released what its
      // body held.
      body = nullptr;
      std::lock_guard lock(shared->mutex);
      shared->ended[index] = true;
      --shared->running;
      shared->cv.notify_all();
    });
  } catch (...) {
    std::lock_guard lock(shared_->mutex);
    // No thread exists to report this end; left counted, it would make join_until() wait out its
    // deadline.
    shared_->ended[index] = true;
    --shared_->running;
    throw;
  }
}

bool ThreadGroup::join_until(std::chrono::steady_clock::time_point deadline) {
  std::vector<bool> ended;
  bool all_ended = false;
  {
    std::unique_lock lock(shared_->mutex);
    all_ended = shared_->cv.wait_until(lock, deadline, [this] { return shared_->running == 0; });
    ended = shared_->ended;
  }
  const auto self = std::this_thread::get_id();
  for (std::size_t i = 0; i < threads_.size(); ++i) {
    auto& thread = threads_[i];
    if (!thread.joinable()) continue;
    if (ended[i] && thread.get_id() != self) {
      thread.join();
    } else {
      thread.detach();
      if (!ended[i]) all_ended = false;
    }
  }
  threads_.clear();
  return all_ended;
}

}  // namespace runtime::detail

// Named threads that can be joined against a deadline: std::thread has no timed join, so each
// thread reports its end, and the ones that miss the deadline are detached. The bookkeeping is
// shared with the threads, so a detached thread never touches freed memory.
#pragma once

#include <chrono>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace runtime::detail {

class ThreadGroup {
 public:
  ThreadGroup();
  ~ThreadGroup();  // detaches whatever was not joined
  ThreadGroup(const ThreadGroup&) = delete;
  ThreadGroup& operator=(const ThreadGroup&) = delete;

  // Throws std::system_error when the thread cannot start.
  void spawn(const std::string& name, std::function<void()> body);

  // Joins the threads that end before `deadline` and detaches the rest; true when all ended.
  bool join_until(std::chrono::steady_clock::time_point deadline);

  std::size_t size() const { return threads_.size(); }

 private:
  struct Shared {
    std::mutex mutex;
    std::condition_variable cv;
    std::vector<bool> ended;
    std::size_t running = 0;
  };
  std::shared_ptr<Shared> shared_;
  std::vector<std::thread> threads_;
};

}  // namespace runtime::detail

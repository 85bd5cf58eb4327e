// Spawned tasks with a handle to join or abort them.
//
// spawn(executor, awaitable) starts the coroutine on its own strand of `executor`, so a task never
// runs on two threads at once and its cancellation is delivered on the thread that runs it.
// abort() may be called from any thread: the task is cancelled at its current or next wait
// (operation_aborted), and a join then reports no value. Dropping the handle detaches the task,
// which keeps running. An exception leaving the task is rethrown by join()/join_for(), or logged
// when the task was detached. A handle must not be aborted after its runtime is gone.
#pragma once

#include "runtime/detail/park.hpp"
#include "runtime/wait.hpp"

#include "logging/log.hpp"

#include <asio/co_spawn.hpp>
#include <asio/bind_cancellation_slot.hpp>
#include <asio/cancellation_signal.hpp>
#include <asio/detached.hpp>
#include <asio/strand.hpp>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <exception>
#include <memory>
#include <mutex>
#include <optional>
#include <system_error>
#include <type_traits>

namespace runtime {

namespace detail {

// What a join reports: the value for a task that returns one, "completed" for a void task.
template <class T>
using JoinResult = std::conditional_t<std::is_void_v<T>, bool, std::optional<T>>;

template <class T>
struct TaskState {
  explicit TaskState(asio::strand<asio::any_io_executor> s) : strand(std::move(s)) {}

  asio::strand<asio::any_io_executor> strand;
  // Emitted on the strand only: an Asio cancellation signal is not thread-safe.
  asio::cancellation_signal signal;
  bool ended_on_strand = false;  // strand only
  std::atomic<bool> abort_requested{false};
  std::atomic<bool> finished{false};

  std::mutex mutex;
  std::condition_variable cv;
  WaitQueue joiners;
  bool done = false;
  bool detached = false;
  bool taken = false;
  JoinResult<T> result{};
  std::exception_ptr error;

  void finish(JoinResult<T> value, std::exception_ptr failure) {
    std::vector<std::unique_ptr<ParkedWait>> waits;
    bool log_failure = false;
    {
      std::lock_guard lock(mutex);
      result = std::move(value);
      error = failure;
      done = true;
      finished.store(true, std::memory_order_release);
      log_failure = failure && detached;
      waits = joiners.take_all();
    }
    cv.notify_all();
    wake_all(std::move(waits));
    if (log_failure) log_detached_failure(failure);
  }

  static void log_detached_failure(const std::exception_ptr& failure) {
    try {
      std::rethrow_exception(failure);
    } catch (const std::exception& e) {
      logging::error("runtime::task", "a detached task ended with an exception", {{"error", e.what()}});
    } catch (...) {
      logging::error("runtime::task", "a detached task ended with an exception", {{"error", "unknown"}});
    }
  }

  // Under `mutex`, once done: hands the outcome over once.
  JoinResult<T> take() {
    if (taken) return JoinResult<T>{};
    taken = true;
    if (error) std::rethrow_exception(error);
    return std::move(result);
  }
};

template <class T>
asio::awaitable<void> run_task(std::shared_ptr<TaskState<T>> state, asio::awaitable<T> task) {
  JoinResult<T> value{};
  std::exception_ptr failure;
  try {
    if constexpr (std::is_void_v<T>) {
      co_await std::move(task);
      value = true;
    } else {
      value.emplace(co_await std::move(task));
    }
  } catch (const std::system_error& e) {
    // The abort surfaces as operation_aborted from the wait it interrupted.
    if (!(state->abort_requested.load() && e.code() == asio::error::operation_aborted)) {
      failure = std::current_exception();
    }
  } catch (...) {
    failure = std::current_exception();
  }
  state->ended_on_strand = true;
  state->finish(std::move(value), failure);
}

}  // namespace detail

template <class T>
class TaskHandle {
 public:
  using Result = detail::JoinResult<T>;

  TaskHandle() = default;
  explicit TaskHandle(std::shared_ptr<detail::TaskState<T>> state) : state_(std::move(state)) {}
  TaskHandle(TaskHandle&&) noexcept = default;
  TaskHandle& operator=(TaskHandle&& other) noexcept {
    if (this != &other) {
      detach();
      state_ = std::move(other.state_);
    }
    return *this;
  }
  TaskHandle(const TaskHandle&) = delete;
  TaskHandle& operator=(const TaskHandle&) = delete;
  ~TaskHandle() { detach(); }

  bool valid() const { return state_ != nullptr; }
  bool is_finished() const { return !state_ || state_->finished.load(std::memory_order_acquire); }

  void abort() const {
    if (!state_) return;
    state_->abort_requested.store(true);
    asio::post(state_->strand, [state = state_] {
      if (!state->ended_on_strand) state->signal.emit(asio::cancellation_type::terminal);
    });
  }

  // Blocks the calling thread, which must not be a thread the task needs, for at most `timeout`.
  // No value on time-out, on abort, or when the outcome (value or exception) was already taken.
  template <class Rep, class Period>
  Result join_for(std::chrono::duration<Rep, Period> timeout) {
    if (!state_) return Result{};
    std::unique_lock lock(state_->mutex);
    if (!state_->cv.wait_for(lock, timeout, [this] { return state_->done; })) return Result{};
    return state_->take();
  }

  // Waits from a coroutine; cancelling the waiting coroutine does not abort the task.
  asio::awaitable<Result> join() {
    std::shared_ptr<detail::TaskState<T>> state = state_;
    if (!state) co_return Result{};
    detail::TaskState<T>* raw = state.get();
    co_await detail::park(state, raw->mutex, raw->joiners, [raw] { return raw->done; });
    std::lock_guard lock(raw->mutex);
    co_return raw->take();
  }

  // For first_of: completes with no error once the task has finished (at once without a task);
  // join() then takes the outcome without waiting.
  void async_wait_finished(WaitHandler handler) {
    if (!state_) {
      auto executor = handler.get_executor();
      asio::post(executor, [handler = std::move(handler)]() mutable { std::move(handler)(std::error_code{}); });
      return;
    }
    detail::TaskState<T>* raw = state_.get();
    auto ready = [raw] { return raw->done; };
    detail::start_park(std::move(handler), state_, raw->mutex, raw->joiners, ready);
  }

  // Lets the task run on without a handle.
  void detach() {
    if (!state_) return;
    std::exception_ptr unreported;
    {
      std::lock_guard lock(state_->mutex);
      state_->detached = true;
      if (state_->done && !state_->taken) unreported = state_->error;
    }
    if (unreported) detail::TaskState<T>::log_detached_failure(unreported);
    state_.reset();
  }

 private:
  std::shared_ptr<detail::TaskState<T>> state_;
};

template <class T>
TaskHandle<T> spawn(const asio::any_io_executor& executor, asio::awaitable<T> task) {
  auto strand = asio::make_strand(executor);
  auto state = std::make_shared<detail::TaskState<T>>(strand);
  asio::co_spawn(strand, detail::run_task<T>(state, std::move(task)),
                 asio::bind_cancellation_slot(state->signal.slot(), [state](std::exception_ptr failure) {
                   // Only when the task was cut off before its body ran.
                   if (failure && !state->finished.load()) {
                     state->finish(detail::JoinResult<T>{}, state->abort_requested.load() ? nullptr : failure);
                   }
                 }));
  return TaskHandle<T>(std::move(state));
}

}  // namespace runtime

// A scripted discovery source, a listener that records, a UI thread of our own and a log sink
// that keeps what was logged.
#pragma once

#include <atomic>
#include <condition_variable>
#include <deque>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "bonjour_discovery/source.hpp"
#include "logging/log.hpp"

namespace discovery_test {

// Shared with the test, so the test can feed events after the service owns the source.
struct SourceScript {
  std::mutex mutex;
  std::condition_variable changed;
  std::deque<std::expected<bonjour_discovery::DiscoveryEvent, bonjour_discovery::DiscoveryError>> queue;
  std::optional<bonjour_discovery::DiscoveryError> every_poll;  // returned whenever the queue is empty
  std::atomic<int> polls{0};
  std::atomic<int> stops{0};
  std::atomic<bool> destroyed{false};
  std::string poll_thread;

  void push(bonjour_discovery::DiscoveryEvent event) {
    std::lock_guard lock(mutex);
    queue.emplace_back(std::move(event));
    changed.notify_all();
  }
  void push_error(bonjour_discovery::DiscoveryError error) {
    std::lock_guard lock(mutex);
    queue.emplace_back(std::unexpected(std::move(error)));
    changed.notify_all();
  }
};

class FakeSource final : public bonjour_discovery::DiscoverySource {
 public:
  explicit FakeSource(std::shared_ptr<SourceScript> script) : script_(std::move(script)) {}
  ~FakeSource() override { script_->destroyed = true; }

  std::expected<std::optional<bonjour_discovery::DiscoveryEvent>, bonjour_discovery::DiscoveryError> poll_event(
      std::chrono::milliseconds timeout) override {
    ++script_->polls;
    std::unique_lock lock(script_->mutex);
    script_->poll_thread = logging::thread_name();
    if (stopped_) return std::unexpected(bonjour_discovery::DiscoveryError::stopped());
    script_->changed.wait_for(lock, timeout,
                              [&] { return !script_->queue.empty() || script_->every_poll || woken_; });
    woken_ = false;
    if (script_->queue.empty()) {
      if (script_->every_poll) return std::unexpected(*script_->every_poll);
      return std::nullopt;
    }
    auto next = std::move(script_->queue.front());
    script_->queue.pop_front();
    if (!next) return std::unexpected(next.error());
    return std::optional(std::move(*next));
  }

  void stop() override {
    if (!stopped_) ++script_->stops;
    stopped_ = true;
  }

  void wake() override {
    {
      std::lock_guard lock(script_->mutex);
      woken_ = true;
    }
    script_->changed.notify_all();
  }

 private:
  std::shared_ptr<SourceScript> script_;
  bool stopped_ = false;
  bool woken_ = false;  // under the script's mutex
};

class RecordingListener final : public bonjour_discovery::DiscoveryListener {
 public:
  void on_changes(std::span<const bonjour_discovery::DiscoveryChange> changes) override {
    std::lock_guard lock(mutex_);
    calls_.emplace_back(changes.begin(), changes.end());
    changed_.notify_all();
  }
  std::vector<std::vector<bonjour_discovery::DiscoveryChange>> wait_for_calls(std::size_t count) {
    std::unique_lock lock(mutex_);
    changed_.wait_for(lock, std::chrono::seconds(5), [&] { return calls_.size() >= count; });
    return calls_;
  }

 private:
  std::mutex mutex_;
  std::condition_variable changed_;
  std::vector<std::vector<bonjour_discovery::DiscoveryChange>> calls_;
};

// Runs posted work on one thread, in posting order, like the toolkit's event loop.
class FakeUiThread {
 public:
  FakeUiThread() : thread_([this] { loop(); }) {}
  ~FakeUiThread() {
    {
      std::lock_guard lock(mutex_);
      quit_ = true;
      changed_.notify_all();
    }
    thread_.join();
  }
  bool post(std::move_only_function<void()> work) {
    std::lock_guard lock(mutex_);
    queue_.push_back(std::move(work));
    changed_.notify_all();
    return true;
  }
  std::thread::id id() const { return thread_.get_id(); }

 private:
  void loop() {
    std::unique_lock lock(mutex_);
    for (;;) {
      changed_.wait(lock, [&] { return quit_ || !queue_.empty(); });
      if (queue_.empty()) return;
      auto work = std::move(queue_.front());
      queue_.pop_front();
      lock.unlock();
      work();
      lock.lock();
    }
  }
  std::mutex mutex_;
  std::condition_variable changed_;
  std::deque<std::move_only_function<void()>> queue_;
  bool quit_ = false;
  std::thread thread_;
};

struct LoggedEvent {
  logging::Level level;
  std::string target;
  std::string message;
  std::vector<std::pair<std::string, std::string>> fields;

  std::string field(std::string_view name) const {
    for (const auto& [n, v] : fields) {
      if (n == name) return v;
    }
    return "<none>";
  }
};

class CapturingSink final : public logging::Sink {
 public:
  void write(const logging::Record& record) override {
    LoggedEvent event{record.level, std::string(record.target), std::string(record.message), {}};
    if (record.fields) {
      for (const auto& f : *record.fields) event.fields.emplace_back(std::string(f.name), f.value);
    }
    std::lock_guard lock(mutex_);
    events_.push_back(std::move(event));
  }
  std::vector<LoggedEvent> with_target(std::string_view target) {
    std::lock_guard lock(mutex_);
    std::vector<LoggedEvent> out;
    for (const auto& e : events_) {
      if (e.target == target) out.push_back(e);
    }
    return out;
  }

 private:
  std::mutex mutex_;
  std::vector<LoggedEvent> events_;
};

// Installs a capturing sink at debug level for one test.
class LogCapture {
 public:
  LogCapture() : sink_(std::make_shared<CapturingSink>()), saved_(logging::current_filter()) {
    logging::set_filter(logging::Filter::parse("debug"));
    logging::add_sink(sink_);
  }
  ~LogCapture() {
    logging::remove_sink(sink_);
    logging::set_filter(saved_);
  }
  CapturingSink& sink() { return *sink_; }

 private:
  std::shared_ptr<CapturingSink> sink_;
  logging::Filter saved_;
};

inline bonjour_discovery::ResolvedService resolved(std::string instance, std::uint16_t port = 5900) {
  bonjour_discovery::ResolvedService service;
  service.instance = std::move(instance);
  service.name = service.instance;
  service.host = service.instance + ".local.";
  service.port = port;
  return service;
}

}  // namespace discovery_test

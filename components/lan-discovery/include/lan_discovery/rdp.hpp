// The Remote Desktop port check: one TCP connection to port 3389 raced against a 1 s deadline on
// the application's runtime, and the set of checks the scan thread keeps running.
#pragma once

#include <asio/any_io_executor.hpp>
#include <asio/awaitable.hpp>
#include <chrono>
#include <deque>
#include <memory>
#include <vector>

#include "bonjour_discovery/event_queue.hpp"
#include "lan_discovery/networks.hpp"
#include "lan_discovery/wakeup.hpp"
#include "runtime/task.hpp"

namespace lan_discovery::rdp {

inline constexpr std::chrono::seconds kCheckTimeout{1};
// Switching checks on asks for one per host at once; the rest wait their turn.
inline constexpr std::size_t kMaxRunningChecks = 16;

struct PortCheckResult {
  Address address;
  bool open = false;
  friend bool operator==(const PortCheckResult&, const PortCheckResult&) = default;
};

using ResultQueue = bonjour_discovery::UnboundedQueue<PortCheckResult>;

// Connects to address:port and closes at once; `open` only for a connection made before the
// deadline. The result goes into the queue, or nowhere once the scanner has gone.
asio::awaitable<void> check_port(Address address, std::shared_ptr<ResultQueue> results,
                                 std::uint16_t port = 3389,
                                 std::chrono::milliseconds timeout = kCheckTimeout);

// How the scan thread starts checks and learns their results; tests replace it.
class PortChecks {
 public:
  virtual ~PortChecks() = default;
  virtual void spawn(Address address) = 0;
  // The results that arrived, without waiting.
  virtual std::vector<PortCheckResult> take_results() = 0;
  // Signalled after each result from then on, so that the scan thread need not look for them.
  virtual void wake_on_result(std::shared_ptr<Wakeup> wakeup) = 0;
};

// Checks as tasks on the runtime, at most kMaxRunningChecks at once, the others queued in order.
// Called from one thread only. Destroying the set aborts every check still running.
class RuntimePortChecks final : public PortChecks {
 public:
  explicit RuntimePortChecks(asio::any_io_executor executor, std::uint16_t port = 3389);
  ~RuntimePortChecks() override;
  RuntimePortChecks(const RuntimePortChecks&) = delete;
  RuntimePortChecks& operator=(const RuntimePortChecks&) = delete;

  void spawn(Address address) override;
  std::vector<PortCheckResult> take_results() override;
  void wake_on_result(std::shared_ptr<Wakeup> wakeup) override { wakeup_ = std::move(wakeup); }
  std::size_t running() const { return running_.size(); }
  std::size_t waiting() const { return waiting_.size(); }

 private:
  void start_waiting();

  asio::any_io_executor executor_;
  std::uint16_t port_;
  std::shared_ptr<ResultQueue> results_ = std::make_shared<ResultQueue>();
  std::vector<runtime::TaskHandle<void>> running_;
  std::deque<Address> waiting_;
  std::shared_ptr<Wakeup> wakeup_;
};

}  // namespace lan_discovery::rdp

#include "lan_discovery/rdp.hpp"

#include <asio/ip/tcp.hpp>
#include <asio/redirect_error.hpp>
#include <asio/steady_timer.hpp>
#include <asio/this_coro.hpp>
#include <asio/use_awaitable.hpp>

#include <algorithm>

#include "logging/log.hpp"

namespace lan_discovery::rdp {

namespace {
constexpr std::string_view kTarget = "lan_discovery::rdp";

struct Attempt {
  explicit Attempt(const asio::any_io_executor& executor) : socket(executor), timer(executor) {}
  asio::ip::tcp::socket socket;
  asio::steady_timer timer;
  bool timed_out = false;
};
}  // namespace

namespace {
asio::awaitable<void> check_port_then_wake(Address address, std::shared_ptr<ResultQueue> results, std::uint16_t port,
                                           std::shared_ptr<Wakeup> wakeup) {
  co_await check_port(address, std::move(results), port);
  if (wakeup) wakeup->signal();
}
}  // namespace

asio::awaitable<void> check_port(Address address, std::shared_ptr<ResultQueue> results, std::uint16_t port,
                                 std::chrono::milliseconds timeout) {
  const auto executor = co_await asio::this_coro::executor;
  auto attempt = std::make_shared<Attempt>(executor);
  attempt->timer.expires_after(timeout);
  // The timer closes the socket, which ends the connect with an error: whichever comes first wins.
  attempt->timer.async_wait([weak = std::weak_ptr<Attempt>(attempt)](const std::error_code& error) {
    auto held = weak.lock();
    if (error || !held) return;
    held->timed_out = true;
    std::error_code ignored;
    held->socket.close(ignored);
  });
  std::error_code error;
  co_await attempt->socket.async_connect(asio::ip::tcp::endpoint(address, port),
                                         asio::redirect_error(asio::use_awaitable, error));
  attempt->timer.cancel();
  // An abort of the task surfaces here: it reports nothing.
  if (error == asio::error::operation_aborted && !attempt->timed_out) {
    throw std::system_error(error);
  }
  const bool open = !error && !attempt->timed_out;
  std::error_code ignored;
  attempt->socket.close(ignored);
  logging::debug(kTarget, "Remote Desktop port checked", {{"address", address.to_string()}, {"open", open}});
  results->push(PortCheckResult{address, open});
}

RuntimePortChecks::RuntimePortChecks(asio::any_io_executor executor, std::uint16_t port)
    : executor_(std::move(executor)), port_(port) {}

RuntimePortChecks::~RuntimePortChecks() {
  results_->close_receiver();
  for (auto& task : running_) task.abort();
}

void RuntimePortChecks::spawn(Address address) {
  waiting_.push_back(address);
  start_waiting();
}

std::vector<PortCheckResult> RuntimePortChecks::take_results() {
  start_waiting();
  std::vector<PortCheckResult> out;
  while (auto result = results_->try_pop()) out.push_back(*result);
  return out;
}

void RuntimePortChecks::start_waiting() {
  std::erase_if(running_, [](const runtime::TaskHandle<void>& task) { return task.is_finished(); });
  while (running_.size() < kMaxRunningChecks && !waiting_.empty()) {
    const Address address = waiting_.front();
    waiting_.pop_front();
    running_.push_back(runtime::spawn(executor_, check_port_then_wake(address, results_, port_, wakeup_)));
  }
}

}  // namespace lan_discovery::rdp

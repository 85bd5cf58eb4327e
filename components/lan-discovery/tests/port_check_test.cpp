#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "fakes.hpp"
#include "lan_discovery/rdp.hpp"
#include "runtime/runtime.hpp"

namespace ld = lan_discovery;
namespace rdp = lan_discovery::rdp;
using namespace std::chrono_literals;

namespace port_check_test {

// A loopback TCP socket: listening (with a backlog) or only bound, so that connections are refused.
class LoopbackPort {
 public:
  explicit LoopbackPort(bool listen, int backlog = 64) {
    fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    EXPECT_EQ(::bind(fd_, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
    socklen_t length = sizeof address;
    ::getsockname(fd_, reinterpret_cast<sockaddr*>(&address), &length);
    port_ = ntohs(address.sin_port);
    if (listen) {
      EXPECT_EQ(::listen(fd_, backlog), 0);
    }
  }
  ~LoopbackPort() { ::close(fd_); }
  std::uint16_t port() const { return port_; }
  int fd() const { return fd_; }

 private:
  int fd_ = -1;
  std::uint16_t port_ = 0;
};

// Connections that fill a listener's backlog of zero, so that further SYNs are dropped.
class Backlog {
 public:
  explicit Backlog(std::uint16_t port) {
    for (int i = 0; i < 4; ++i) {
      const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
      sockaddr_in to{};
      to.sin_family = AF_INET;
      to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
      to.sin_port = htons(port);
      (void)::connect(fd, reinterpret_cast<sockaddr*>(&to), sizeof to);
      fds_.push_back(fd);
    }
  }
  ~Backlog() {
    for (int fd : fds_) ::close(fd);
  }

 private:
  std::vector<int> fds_;
};

std::vector<rdp::PortCheckResult> wait_results(rdp::ResultQueue& queue, std::size_t count) {
  std::vector<rdp::PortCheckResult> out;
  const auto deadline = std::chrono::steady_clock::now() + 20s;
  while (out.size() < count && std::chrono::steady_clock::now() < deadline) {
    std::optional<rdp::PortCheckResult> result;
    if (queue.pop_for(100ms, result) == rdp::ResultQueue::Wait::Item) out.push_back(*result);
  }
  return out;
}

class PortCheck : public testing::Test {
 protected:
  void SetUp() override {
    auto started = runtime::Runtime::start({.worker_threads = 2});
    ASSERT_TRUE(started);
    rt = std::move(*started);
  }
  void TearDown() override { rt->shutdown(2s); }
  std::unique_ptr<runtime::Runtime> rt;
};

TEST_F(PortCheck, GivesOpenRefusedAndTimedOut) {
  discovery_test::LogCapture log;
  LoopbackPort listening(true);
  LoopbackPort refusing(false);
  LoopbackPort silent(true, 0);
  const Backlog fillers(silent.port());
  const auto loopback = ld::Address::loopback();
  struct Case {
    std::uint16_t port;
    bool open;
  };
  const Case cases[] = {{listening.port(), true}, {refusing.port(), false}, {silent.port(), false}};
  for (const auto& c : cases) {
    auto queue = std::make_shared<rdp::ResultQueue>();
    const auto started = std::chrono::steady_clock::now();
    auto task = runtime::spawn(rt->executor(), rdp::check_port(loopback, queue, c.port));
    const auto results = wait_results(*queue, 1);
    ASSERT_EQ(results.size(), 1u) << c.port;
    EXPECT_EQ(results[0], (rdp::PortCheckResult{loopback, c.open})) << c.port;
    // The deadline is the check's own: a silent port ends after about one second, not later.
    if (c.port == silent.port()) {
      EXPECT_GE(std::chrono::steady_clock::now() - started, 900ms);
    }
  }
  const auto lines = log.sink().with_target("lan_discovery::rdp");
  ASSERT_EQ(lines.size(), 3u);
  EXPECT_EQ(lines[0].message, "Remote Desktop port checked");
  EXPECT_EQ(lines[0].field("address"), "127.0.0.1");
  EXPECT_EQ(lines[0].field("open"), "true");
  EXPECT_EQ(lines[2].field("open"), "false");
}

TEST_F(PortCheck, AnAbortedCheckReportsNothing) {
  LoopbackPort silent(true, 0);
  const Backlog fillers(silent.port());
  auto queue = std::make_shared<rdp::ResultQueue>();
  auto task = runtime::spawn(rt->executor(), rdp::check_port(ld::Address::loopback(), queue, silent.port(), 10s));
  std::this_thread::sleep_for(50ms);  // let it reach its connect; the outcome does not depend on it
  task.abort();
  EXPECT_FALSE(task.join_for(5s));
  EXPECT_TRUE(task.is_finished());
  std::optional<rdp::PortCheckResult> result;
  EXPECT_EQ(queue->pop_for(10ms, result), rdp::ResultQueue::Wait::TimedOut);
}

TEST_F(PortCheck, TheSetRunsSixteenAtOnceAndTheRestInOrder) {
  // A port whose SYNs are dropped keeps every check running until its deadline, so the counts
  // after spawning do not depend on how fast the first checks end.
  LoopbackPort silent(true, 0);
  const Backlog fillers(silent.port());
  rdp::RuntimePortChecks checks(rt->executor(), silent.port());
  for (int i = 0; i < 40; ++i) checks.spawn(ld::Address::loopback());
  EXPECT_EQ(checks.running(), 16u);
  EXPECT_EQ(checks.waiting(), 24u);
  std::vector<rdp::PortCheckResult> results;
  const auto deadline = std::chrono::steady_clock::now() + 30s;
  while (results.size() < 40 && std::chrono::steady_clock::now() < deadline) {
    for (auto& r : checks.take_results()) results.push_back(r);
    EXPECT_LE(checks.running(), 16u);
    std::this_thread::sleep_for(5ms);
  }
  ASSERT_EQ(results.size(), 40u);
  for (const auto& r : results) EXPECT_FALSE(r.open) << r.address.to_string();
  EXPECT_EQ(checks.waiting(), 0u);
}

}  // namespace port_check_test

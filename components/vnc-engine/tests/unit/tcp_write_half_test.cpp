#include "vnc_engine/outbound.hpp"

#include <asio/co_spawn.hpp>
#include <asio/executor_work_guard.hpp>
#include <asio/io_context.hpp>
#include <asio/ip/tcp.hpp>
#include <asio/post.hpp>
#include <asio/read.hpp>
#include <asio/strand.hpp>
#include <asio/use_future.hpp>

#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <future>
#include <thread>
#include <vector>

namespace tcp_write_half_test {

using namespace std::chrono_literals;
using vnc_engine::outbound::WriteHalf;
using Wrote = std::expected<std::size_t, std::error_code>;

// A connected loopback pair: `client` is the session's socket, `peer` the server's end, read
// with blocking calls from the test thread.
class TcpWriteHalfTest : public ::testing::Test {
 protected:
  void SetUp() override {
    asio::ip::tcp::acceptor acceptor(io_, {asio::ip::address_v4::loopback(), 0});
    client_.connect(acceptor.local_endpoint());
    acceptor.accept(peer_);
    auto half = vnc_engine::outbound::tcp_write_half(client_);
    ASSERT_TRUE(half.has_value());
    half_ = *half;
    runner_ = std::thread([this] { io_.run(); });
  }
  void TearDown() override {
    // Both go on the thread that runs the reactor, after every write has ended.
    asio::post(strand_, [this] {
      half_.reset();
      std::error_code ignored;
      client_.close(ignored);
    });
    work_.reset();
    runner_.join();
  }

  std::future<Wrote> write(std::span<const std::uint8_t> bytes) {
    return asio::co_spawn(strand_, half_->write_some(bytes), asio::use_future);
  }
  std::future<Wrote> write_gathered(std::span<const std::span<const std::uint8_t>> parts) {
    return asio::co_spawn(strand_, half_->write_gathered(parts), asio::use_future);
  }
  void cancel() {
    asio::post(strand_, [this] { half_->cancel(); });
  }
  std::size_t drain(std::size_t at_least) {
    std::vector<std::uint8_t> buffer(at_least);
    return asio::read(peer_, asio::buffer(buffer));
  }

  asio::io_context io_;
  asio::executor_work_guard<asio::io_context::executor_type> work_{io_.get_executor()};
  asio::strand<asio::io_context::executor_type> strand_{io_.get_executor()};
  asio::ip::tcp::socket client_{io_};
  asio::ip::tcp::socket peer_{io_};
  std::shared_ptr<WriteHalf> half_;
  std::thread runner_;
};

TEST_F(TcpWriteHalfTest, AWriteTheSocketTakesCompletesAtOnceAndArrives) {
  const std::vector<std::uint8_t> bytes{4, 1, 0, 0, 0, 0, 0, 0x61};
  auto wrote = write(bytes).get();
  ASSERT_TRUE(wrote.has_value());
  EXPECT_EQ(*wrote, bytes.size());
  std::vector<std::uint8_t> got(bytes.size());
  asio::read(peer_, asio::buffer(got));
  EXPECT_EQ(got, bytes);
}

TEST_F(TcpWriteHalfTest, AWriteThatMustWaitCompletesOnceThePeerReads) {
  const std::vector<std::uint8_t> chunk(1 << 20, 0x5a);
  std::size_t sent = 0;
  std::future<Wrote> waiting;
  // Fill the connection until a write no longer completes at once.
  for (int i = 0; i < 256; ++i) {
    auto next = write(chunk);
    if (next.wait_for(500ms) != std::future_status::ready) {
      waiting = std::move(next);
      break;
    }
    auto wrote = next.get();
    ASSERT_TRUE(wrote.has_value());
    sent += *wrote;
  }
  ASSERT_TRUE(waiting.valid()) << "the peer's buffers never filled";
  std::size_t received = drain(sent);
  auto wrote = waiting.get();
  ASSERT_TRUE(wrote.has_value());
  EXPECT_GT(*wrote, 0u);
  received += drain(*wrote);
  EXPECT_EQ(received, sent + *wrote);
  // Registered with the reactor now, it still writes.
  auto again = write(std::span(chunk).first(16)).get();
  ASSERT_TRUE(again.has_value());
  EXPECT_EQ(drain(*again), *again);
}

// Each gathered write puts a prefix of its parts' concatenation on the wire, at once and, once
// the connection is full, after the write has waited for the reactor.
TEST_F(TcpWriteHalfTest, AGatheredWriteSendsItsPartsInOrderBeforeAndAfterItWaits) {
  std::vector<std::vector<std::uint8_t>> storage;
  for (std::uint8_t p = 0; p < vnc_engine::outbound::kBatchesPerWrite; ++p) {
    storage.emplace_back(p == 2 ? 0 : 131072, static_cast<std::uint8_t>(0x40 + p));  // one part empty
  }
  std::vector<std::span<const std::uint8_t>> parts(storage.begin(), storage.end());
  std::vector<std::uint8_t> whole;
  for (const auto& part : storage) whole.insert(whole.end(), part.begin(), part.end());

  std::vector<std::uint8_t> expected;
  std::future<Wrote> waiting;
  for (int i = 0; i < 256 && !waiting.valid(); ++i) {
    auto next = write_gathered(parts);
    if (next.wait_for(500ms) != std::future_status::ready) {
      waiting = std::move(next);
      break;
    }
    auto wrote = next.get();
    ASSERT_TRUE(wrote.has_value());
    ASSERT_GT(*wrote, 0u);
    expected.insert(expected.end(), whole.begin(), whole.begin() + static_cast<std::ptrdiff_t>(*wrote));
  }
  ASSERT_TRUE(waiting.valid()) << "the peer's buffers never filled";
  std::vector<std::uint8_t> received(expected.size());
  asio::read(peer_, asio::buffer(received));
  auto wrote = waiting.get();
  ASSERT_TRUE(wrote.has_value());
  ASSERT_GT(*wrote, 0u);
  expected.insert(expected.end(), whole.begin(), whole.begin() + static_cast<std::ptrdiff_t>(*wrote));
  received.resize(expected.size());
  asio::read(peer_, asio::buffer(received.data() + expected.size() - *wrote, *wrote));
  EXPECT_TRUE(received == expected);

  // Registered with the reactor now: short parts go out whole, empty ones skipped.
  const std::vector<std::uint8_t> a{1, 2, 3}, b{4, 5};
  const std::span<const std::uint8_t> small[] = {a, {}, b};
  auto again = write_gathered(small).get();
  ASSERT_TRUE(again.has_value());
  ASSERT_EQ(*again, 5u);
  std::vector<std::uint8_t> tail(5);
  asio::read(peer_, asio::buffer(tail));
  EXPECT_EQ(tail, (std::vector<std::uint8_t>{1, 2, 3, 4, 5}));
}

TEST_F(TcpWriteHalfTest, CancelAbortsAWaitingWrite) {
  const std::vector<std::uint8_t> chunk(1 << 20, 0x11);
  std::future<Wrote> waiting;
  for (int i = 0; i < 256 && !waiting.valid(); ++i) {
    auto next = write(chunk);
    if (next.wait_for(500ms) != std::future_status::ready) waiting = std::move(next);
  }
  ASSERT_TRUE(waiting.valid()) << "the peer's buffers never filled";
  cancel();
  ASSERT_EQ(waiting.wait_for(5s), std::future_status::ready);
  auto wrote = waiting.get();
  ASSERT_FALSE(wrote.has_value());
  EXPECT_EQ(wrote.error(), asio::error::operation_aborted);
}

TEST_F(TcpWriteHalfTest, ShutdownSendEndsThePeersStream) {
  asio::post(strand_, [this] { half_->shutdown_send(); });
  std::uint8_t byte = 0;
  std::error_code error;
  const std::size_t n = asio::read(peer_, asio::buffer(&byte, 1), error);
  EXPECT_EQ(n, 0u);
  EXPECT_EQ(error, asio::error::eof);
}

TEST_F(TcpWriteHalfTest, AWriteAfterThePeerClosedFailsWithTheSocketsError) {
  peer_.close();
  const std::vector<std::uint8_t> chunk(1 << 16, 0x22);
  std::optional<std::error_code> failed;
  for (int i = 0; i < 64 && !failed; ++i) {
    auto wrote = write(chunk).get();
    if (!wrote) failed = wrote.error();
    std::this_thread::sleep_for(1ms);
  }
  ASSERT_TRUE(failed.has_value());
  EXPECT_TRUE(*failed == asio::error::broken_pipe || *failed == asio::error::connection_reset) << failed->message();
}

}  // namespace tcp_write_half_test

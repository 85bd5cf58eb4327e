/*
 * Drives socket_writer_task against an in-memory stream and checks the bytes that arrive, the
 * shared byte counter and the result the task ends with. A test fills an Outbox before or after
 * start() spawns the writer, then ends the writer by closing the outbox, cancelling session_token,
 * making the stream fail or provoking an input failure. join() comes before the final checks,
 * since the writer runs on the runtime's workers and the test thread would otherwise look at
 * unfinished output. The stream's mode decides how each write completes.
 */
#include "vnc_engine/outbound.hpp"

#include "rfb_protocol/client.hpp"
#include "runtime/runtime.hpp"
#include "runtime/task.hpp"

#include <asio/experimental/as_tuple.hpp>
#include <asio/steady_timer.hpp>
#include <asio/this_coro.hpp>
#include <asio/use_awaitable.hpp>

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <thread>
#include <vector>

namespace socket_writer_test {

namespace in = session_core::input;
using namespace vnc_engine::outbound;
using namespace std::chrono_literals;
using session_core::error::SessionError;
using session_core::error::SessionErrorKind;
using vnc_engine::session::input::InputState;
namespace key = vnc_engine::session::input::key;

// The writer calls the write methods on a worker thread while the test thread polls received() and
// switches the mode. Hence the atomics for the mode and the shutdown flag, and one mutex for both
// vectors.
class FakeStream final : public WriteHalf {
 public:
  // Zero reports success with no bytes taken, which the writer has to treat as the end of the
  // connection. Stall takes nothing and completes only through cancel(), or after an hour.
  enum class Mode { Accept, SlowAck, Zero, Fail, Stall };
  explicit FakeStream(Mode mode) : mode_(mode) {}

  asio::awaitable<std::expected<std::size_t, std::error_code>> write_some(std::span<const std::uint8_t> bytes) override {
    // Read once per call, so set_mode() affects the next write; a SlowAck write already under way
    // still finishes as one.
    switch (mode_.load()) {
      case Mode::Accept: {
        std::lock_guard lock(mutex_);
        received_.insert(received_.end(), bytes.begin(), bytes.end());
        co_return bytes.size();
      }
      case Mode::SlowAck: {
        // The bytes are taken at once; the completion comes late, after a cancel has no effect.
        {
          // The inner scope frees the lock before the co_await below. Held across the suspension,
          // it would block received() for the whole delay, and the coroutine might resume on a
          // thread that does not own the mutex.
          std::lock_guard lock(mutex_);
          received_.insert(received_.end(), bytes.begin(), bytes.end());
        }
        // cancel() reaches only the timer in stalled_, which this branch never sets, so it cannot
        // shorten this wait.
        asio::steady_timer late(co_await asio::this_coro::executor, 200ms);
        co_await late.async_wait(asio::experimental::as_tuple(asio::use_awaitable));
        co_return bytes.size();
      }
      case Mode::Zero:
        co_return 0;
      case Mode::Fail:
        co_return std::unexpected(std::make_error_code(std::errc::connection_reset));
      case Mode::Stall:
        break;
    }
    // A peer that stopped reading: only cancellation ends the write.
    asio::steady_timer never(co_await asio::this_coro::executor, 1h);
    // Lends cancel() the address of a timer that lives in this coroutine. It is cleared right
    // after the wait, before the timer is destroyed, so that a later cancel() finds null.
    stalled_ = &never;
    // as_tuple delivers the cancellation as a value; without it the wait would throw and the error
    // below would not be returned.
    co_await never.async_wait(asio::experimental::as_tuple(asio::use_awaitable));
    stalled_ = nullptr;
    co_return std::unexpected(std::make_error_code(std::errc::operation_canceled));
  }
  // Accepting, it takes the parts in order, at most `limit_per_call` bytes of them a call.
  asio::awaitable<std::expected<std::size_t, std::error_code>> write_gathered(
      std::span<const std::span<const std::uint8_t>> parts) override {
    // The other modes use the base class's version and leave no entry in parts_per_call_.
    if (mode_.load() != Mode::Accept) co_return co_await WriteHalf::write_gathered(parts);
    std::lock_guard lock(mutex_);
    parts_per_call_.push_back(parts.size());
    std::size_t taken = 0;
    for (const auto part : parts) {
      // With a limit of 20000 and three parts of 15000 bytes, the first gives 15000, the second
      // 5000 and the third 0. The subtraction cannot wrap, because n never exceeds what is left.
      const std::size_t n = std::min(part.size(), limit_per_call - taken);
      received_.insert(received_.end(), part.begin(), part.begin() + static_cast<std::ptrdiff_t>(n));
      taken += n;
    }
    co_return taken;
  }
  void shutdown_send() override { shut_ = true; }
  // On the writer's strand, like the write.
  void cancel() override {
    if (stalled_ != nullptr) stalled_->cancel();
  }

  void set_mode(Mode mode) { mode_ = mode; }
  std::vector<std::uint8_t> received() const {
    std::lock_guard lock(mutex_);
    return received_;
  }
  bool shut() const { return shut_; }
  std::vector<std::size_t> parts_per_call() const {
    std::lock_guard lock(mutex_);
    return parts_per_call_;
  }
  // Neither atomic nor locked for its writers: set it before the writer is spawned.
  std::size_t limit_per_call = SIZE_MAX;
  // Polls until at least `n` bytes arrived.
  bool wait_for_bytes(std::size_t n) const {
    // About five seconds in all. The result is false on a timeout, so callers assert it rather
    // than go on with too few bytes.
    for (int i = 0; i < 500; ++i) {
      if (received().size() >= n) return true;
      std::this_thread::sleep_for(10ms);
    }
    return false;
  }

 private:
  std::atomic<Mode> mode_;
  mutable std::mutex mutex_;
  std::vector<std::uint8_t> received_;
  std::vector<std::size_t> parts_per_call_;
  std::atomic<bool> shut_{false};
  // Non-null only while a Stall write waits. It has no lock, so nothing outside the writer's
  // strand may touch it.
  asio::steady_timer* stalled_ = nullptr;
};

// The parameters are not in the order of the fields: KeyEvent takes the character first and the
// code last.
in::KeyEvent key_event(std::uint8_t code, bool pressed, std::uint32_t character) {
  return in::KeyEvent{character, pressed, false, code};
}

std::vector<std::uint8_t> concat(std::initializer_list<std::span<const std::uint8_t>> parts) {
  std::vector<std::uint8_t> out;
  for (const auto& p : parts) out.insert(out.end(), p.begin(), p.end());
  return out;
}

// The runtime is declared first and therefore destroyed last, after the handle of the task that
// runs on it.
class SocketWriter : public ::testing::Test {
 protected:
  void SetUp() override {
    runtime::RuntimeOptions options;
    options.worker_threads = 3;
    options.blocking_threads = 1;
    auto started = runtime::Runtime::start(options);
    ASSERT_TRUE(started.has_value());
    rt = std::move(*started);
  }

  // Uses whatever outbox the fixture holds at the moment and replaces stream and task. A test that
  // starts several writers joins each one before the next start.
  void start(FakeStream::Mode mode, std::size_t limit_per_call = SIZE_MAX) {
    stream = std::make_shared<FakeStream>(mode);
    stream->limit_per_call = limit_per_call;
    WriterState state;
    state.bytes_written = written;
    state.stream = stream;
    state.outbox = outbox;
    // A child token: cancelling session_token reaches the writer through it.
    state.cancel = session_token.child();
    task = runtime::spawn(rt->executor(), socket_writer_task(std::move(state)));
  }

  // Turns a hang into a test failure instead of blocking the run. ADD_FAILURE only records, so an
  // error is still returned for the caller to compare.
  std::expected<void, SessionError> join() {
    auto result = task.join_for(10s);
    if (!result) {
      ADD_FAILURE() << "the writer did not end";
      return std::unexpected(SessionError(SessionErrorKind::Connect, "hung"));
    }
    return *result;
  }

  std::unique_ptr<runtime::Runtime> rt;
  std::shared_ptr<Outbox> outbox = Outbox::create(InputState{}, false);
  std::shared_ptr<std::atomic<std::uint64_t>> written = std::make_shared<std::atomic<std::uint64_t>>(0);
  runtime::CancellationToken session_token;
  std::shared_ptr<FakeStream> stream;
  runtime::TaskHandle<std::expected<void, SessionError>> task;
};

TEST_F(SocketWriter, DeliversEverythingInOrderAndEndsOnceClosedAndDrained) {
  start(FakeStream::Mode::Accept);
  const std::vector<std::uint8_t> message(40000, 0x42);
  ASSERT_EQ(outbox->push_client_message(message), true);
  ASSERT_TRUE(outbox->send(in::TextEvent{'q'}).has_value());
  // Closing stops new input but not what is queued: the writer drains that first and then ends
  // with success.
  outbox->close();
  ASSERT_TRUE(join().has_value());
  const auto q_down = rfb_protocol::client::key_event(true, 'q');
  const auto q_up = rfb_protocol::client::key_event(false, 'q');
  EXPECT_EQ(stream->received(), concat({message, q_down, q_up}));
  // The text event leaves as a key down and a key up of 8 bytes each: 40000 + 16 = 40016.
  EXPECT_EQ(written->load(), message.size() + 16);
  EXPECT_TRUE(stream->shut());
}

// What the outbox holds when the writer starts leaves in gather writes of up to eight batches,
// the bytes in their order whether the stream takes whole calls or cuts them inside a batch.
TEST_F(SocketWriter, QueuedBatchesLeaveInGatherWritesInTheirOrder) {
  for (const std::size_t limit : {SIZE_MAX, std::size_t{20000}}) {
    // The round before closed its outbox, so each round needs a new one.
    outbox = Outbox::create(InputState{}, false);
    std::vector<std::uint8_t> queued;
    for (std::uint8_t m = 0; m < 7; ++m) {
      std::vector<std::uint8_t> message(30000);
      // The pattern repeats every 251 bytes and starts 31 higher in each message, so a lost,
      // doubled or swapped piece shows. Message 2 starts at 62; in message 6 the highest sum, 186
      // + 250 = 436, wraps to 180.
      for (std::size_t i = 0; i < message.size(); ++i) message[i] = static_cast<std::uint8_t>(m * 31 + i % 251);
      ASSERT_EQ(outbox->push_client_message(message), true);
      queued.insert(queued.end(), message.begin(), message.end());
    }
    outbox->close();
    // Started only now, with the whole queue in place, so that the writer can gather full calls
    // from its first write on.
    start(FakeStream::Mode::Accept, limit);
    ASSERT_TRUE(join().has_value());
    EXPECT_EQ(stream->received(), queued) << "limit " << limit;
    EXPECT_EQ(written->load(), queued.size());
    const auto calls = stream->parts_per_call();
    ASSERT_FALSE(calls.empty());
    // Equality checks both sides: no call carries more parts than allowed, and at least one
    // reaches the maximum.
    EXPECT_EQ(*std::max_element(calls.begin(), calls.end()), kBatchesPerWrite) << "limit " << limit;
    // The counter belongs to the fixture and would carry over into the next round.
    written->store(0);
  }
}

// Cancelled while batches it gathered wait unwritten, the writer's last flush sends them, then
// the releases, each byte once.
TEST_F(SocketWriter, ACancelledWriterFlushesWhatItGatheredInOrder) {
  // A held key gives the final flush a release to send after the queued bytes.
  ASSERT_TRUE(outbox->send(key_event(key::ShiftLeft, true, in::no_character)).has_value());
  // 0xFFE1 is the X11 keysym of the left Shift key. The event carries no character, so the keysym
  // comes from the key code.
  const auto shift_down = rfb_protocol::client::key_event(true, 0xFFE1);
  std::vector<std::uint8_t> queued(shift_down.begin(), shift_down.end());
  for (std::uint8_t m = 0; m < 3; ++m) {
    const std::vector<std::uint8_t> message(30000, static_cast<std::uint8_t>(0xA0 + m));
    ASSERT_EQ(outbox->push_client_message(message), true);
    queued.insert(queued.end(), message.begin(), message.end());
  }
  start(FakeStream::Mode::SlowAck);
  // Returns while the first write still waits out its 200 ms, which leaves time for the two calls
  // below.
  ASSERT_TRUE(stream->wait_for_bytes(1));
  // Both while the first write has yet to complete: the writer meets the cancel next.
  stream->set_mode(FakeStream::Mode::Accept);
  session_token.cancel();
  const auto ended = join();
  ASSERT_FALSE(ended.has_value());
  EXPECT_EQ(ended.error(), SessionError::cancelled());
  EXPECT_EQ(stream->received(), concat({queued, rfb_protocol::client::key_event(false, 0xFFE1)}));
  // 90008 queued bytes and 8 for the Shift release make 90016.
  EXPECT_EQ(written->load(), queued.size() + 8);
}

TEST_F(SocketWriter, CancellationStillReleasesHeldKeysAndButtons) {
  start(FakeStream::Mode::Accept);
  ASSERT_TRUE(outbox->send(key_event(key::ShiftLeft, true, in::no_character)).has_value());
  ASSERT_TRUE(outbox->send(in::ButtonEvent{3, 4, in::Button::Left, 1, true}).has_value());
  // 8 bytes of key event and 6 of pointer event. Waiting for both makes sure the presses went out
  // before the cancel, so their releases are due.
  ASSERT_TRUE(stream->wait_for_bytes(14));
  session_token.cancel();
  const auto ended = join();
  ASSERT_FALSE(ended.has_value());
  EXPECT_EQ(ended.error(), SessionError::cancelled());
  // The releases follow the presses, keys before buttons. The button is released where it was
  // pressed, at 3, 4, with an empty button mask.
  EXPECT_EQ(stream->received(), concat({rfb_protocol::client::key_event(true, 0xFFE1),
                                        rfb_protocol::client::pointer_event(1, 3, 4),
                                        rfb_protocol::client::key_event(false, 0xFFE1),
                                        rfb_protocol::client::pointer_event(0, 3, 4)}));
  EXPECT_TRUE(stream->shut());
  EXPECT_EQ(outbox->send(in::TextEvent{'a'}), std::unexpected(in::InputRefusal::Closed));
}

TEST_F(SocketWriter, AWriteTheSocketTookIsNeverSentAgainAfterCancellation) {
  start(FakeStream::Mode::SlowAck);
  ASSERT_TRUE(outbox->send(in::TextEvent{'q'}).has_value());
  // The stream now holds down and up, but the writer has not yet heard that they were taken. If it
  // gave the write up as cancelled and flushed the same bytes, 32 would arrive.
  ASSERT_TRUE(stream->wait_for_bytes(16));
  session_token.cancel();
  const auto ended = join();
  ASSERT_FALSE(ended.has_value());
  EXPECT_EQ(ended.error(), SessionError::cancelled());
  EXPECT_EQ(stream->received(),
            concat({rfb_protocol::client::key_event(true, 'q'), rfb_protocol::client::key_event(false, 'q')}));
  EXPECT_EQ(written->load(), 16u);
}

TEST_F(SocketWriter, ConcurrentInputArrivesAsWholeMessages) {
  start(FakeStream::Mode::Accept);
  std::vector<std::thread> senders;
  for (int t = 0; t < 3; ++t) {
    senders.emplace_back([this, t] {
      for (int i = 0; i < 300; ++i) {
        (void)outbox->send(in::TextEvent{static_cast<std::uint32_t>('a' + t)});
        (void)outbox->move_pointer({double(i), double(t), 0});
      }
    });
  }
  const std::vector<std::uint8_t> request{3, 1, 0, 0, 0, 0, 0, 1, 0, 1};
  for (int i = 0; i < 100; ++i) ASSERT_EQ(outbox->push_client_message(request), true);
  // The senders finish before the close, since a closed outbox refuses input and the counts below
  // would fall short.
  for (auto& sender : senders) sender.join();
  outbox->close();
  ASSERT_TRUE(join().has_value());

  // Every message is whole: key events in down/up pairs, pointer events and the requests.
  const auto bytes = stream->received();
  // Walks the stream by the message type in the first byte and its fixed length: 8 for a key
  // event, 6 for a pointer event, 10 for an update request. A torn message puts the walk inside a
  // body, which shows as an unknown type or a wrong count.
  std::size_t keys_down = 0, keys_up = 0, requests = 0;
  for (std::size_t at = 0; at < bytes.size();) {
    switch (bytes[at]) {
      case 4:
        (bytes[at + 1] ? keys_down : keys_up) += 1;
        at += 8;
        break;
      case 5:
        at += 6;
        break;
      case 3:
        ++requests;
        at += 10;
        break;
      default:
        FAIL() << "message boundary lost at " << at;
    }
  }
  // Three threads with 300 characters each. Pointer events are stepped over without a count.
  EXPECT_EQ(keys_down, 900u);
  EXPECT_EQ(keys_up, 900u);
  EXPECT_EQ(requests, 100u);
  EXPECT_EQ(written->load(), bytes.size());
}

TEST_F(SocketWriter, EndsWithTheWriteFailure) {
  struct Case {
    FakeStream::Mode mode;
    SessionError expected;
  };
  const Case cases[] = {
      {FakeStream::Mode::Zero, SessionError(SessionErrorKind::Connect, "transport write returned EOF")},
      {FakeStream::Mode::Fail,
       SessionError::from_io(SessionErrorKind::Connect, std::make_error_code(std::errc::connection_reset))},
  };
  for (const auto& c : cases) {
    outbox = Outbox::create(InputState{}, false);
    start(c.mode);
    // Pushed after the start: until this message comes the writer has nothing to write, so it
    // cannot fail and close the outbox first.
    ASSERT_EQ(outbox->push_client_message(std::vector<std::uint8_t>{1, 2, 3}), true);
    const auto ended = join();
    ASSERT_FALSE(ended.has_value());
    EXPECT_EQ(ended.error(), c.expected);
    EXPECT_TRUE(outbox->closed());
  }
}

TEST_F(SocketWriter, AStalledPeerCannotHoldTheFinishBeyondItsLimit) {
  start(FakeStream::Mode::Stall);
  ASSERT_TRUE(outbox->send(key_event(key::ControlLeft, true, in::no_character)).has_value());
  // Gives the writer time to enter the stalled write, so that the cancel meets it there.
  std::this_thread::sleep_for(50ms);
  session_token.cancel();
  const auto ended = join();  // the final flush gives up; join has a bound of its own
  ASSERT_FALSE(ended.has_value());
  EXPECT_EQ(ended.error().kind, SessionErrorKind::Cancelled);
  EXPECT_TRUE(stream->shut());
}

TEST_F(SocketWriter, EndsWithAStoredInputFailure) {
  start(FakeStream::Mode::Accept);
  // One key code with 65 different characters, each of which counts as a key of its own. The first
  // 64 are held and the last one, 0x140, goes over the limit.
  for (std::uint32_t i = 0; i < 65; ++i) (void)outbox->send(key_event(key::KeyA, true, 0x100 + i));
  const auto ended = join();
  ASSERT_FALSE(ended.has_value());
  EXPECT_EQ(ended.error().message, "too many simultaneously pressed keys");
  // The releases of all 64 held keys went out last.
  const auto bytes = stream->received();
  ASSERT_GE(bytes.size(), 64u * 8u);
  // The last key held has i = 63, character 0x13F. X11 keysyms add 0x01000000 to such Unicode
  // characters, which gives 0x100013F.
  EXPECT_EQ(std::vector<std::uint8_t>(bytes.end() - 8, bytes.end()),
            concat({rfb_protocol::client::key_event(false, 0x100013F)}));
}

// Also when the bytes before the switch fill several batches, which the writer gathers.
TEST_F(SocketWriter, BytesAfterAKeySwitchLeaveAsRecordsUnderTheNewKeys) {
  std::array<std::uint8_t, 16> k{};
  for (std::size_t i = 0; i < k.size(); ++i) k[i] = static_cast<std::uint8_t>(0x30 + i);
  const std::vector<std::uint8_t> ack{0x12, 0, 0, 2, 0, 1, 0, 1};
  const std::vector<std::uint8_t> after(20, 0x02);
  for (const std::size_t before_size : {std::size_t{2}, std::size_t{40000}}) {
    outbox = Outbox::create(InputState{}, false);
    written->store(0);
    const std::vector<std::uint8_t> before(before_size, 0x01);
    ASSERT_EQ(outbox->push_client_message(before), true);
    // The ack is the last message in the clear; what is pushed after it is encrypted. The same 16
    // bytes serve as key and as initial chaining value.
    ASSERT_TRUE(outbox->queue_key_switch(ack, vnc_engine::apple_record::RecordEncryptor(k, k)).has_value());
    ASSERT_EQ(outbox->push_client_message(after), true);
    outbox->close();
    start(FakeStream::Mode::Accept);
    ASSERT_TRUE(join().has_value());

    const auto bytes = stream->received();
    const std::size_t plain_size = before.size() + ack.size();
    ASSERT_EQ(bytes.size(), plain_size + 50u);  // 20 payload bytes make one 48-byte record
    EXPECT_EQ(std::vector<std::uint8_t>(bytes.begin(), bytes.begin() + static_cast<std::ptrdiff_t>(plain_size)),
              concat({before, ack}));
    // The record's length, high byte first, goes ahead of it in the clear: 2 + 48 = 50 bytes.
    EXPECT_EQ(bytes[plain_size], 0);
    EXPECT_EQ(bytes[plain_size + 1], 48);
    // Open it by hand: CBC over single blocks from the initial chaining value.
    const auto opener = vnc_engine::auth::aes128_cipher(k);
    std::array<std::uint8_t, 16> chain = k;
    std::vector<std::uint8_t> plain;
    for (std::size_t at = plain_size + 2; at < bytes.size(); at += 16) {
      std::array<std::uint8_t, 16> block{};
      std::copy_n(bytes.begin() + static_cast<std::ptrdiff_t>(at), 16, block.begin());
      // Kept before decrypt_block overwrites the block in place, since the next block is chained
      // to the ciphertext.
      const auto ciphertext = block;
      opener.decrypt_block(block);
      for (std::size_t i = 0; i < 16; ++i) plain.push_back(block[i] ^ chain[i]);
      chain = ciphertext;
    }
    // The decrypted record starts with the payload length, again high byte first. Length and
    // payload fill 22 of the 48 bytes; the other 26 are not compared.
    EXPECT_EQ(plain[0], 0);
    EXPECT_EQ(plain[1], 20);
    EXPECT_EQ(std::vector<std::uint8_t>(plain.begin() + 2, plain.begin() + 22), after);
    // The counter holds what went over the wire, so it includes the record's overhead and not just
    // its payload.
    EXPECT_EQ(written->load(), plain_size + 50u);
  }
}

}  // namespace socket_writer_test

#include "vnc_engine/outbound.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace outbox_test {

namespace in = session_core::input;
using namespace vnc_engine::outbound;
using session_core::error::SessionErrorKind;
using vnc_engine::session::input::InputState;
namespace key = vnc_engine::session::input::key;

std::uint16_t u16(const std::uint8_t* p) { return static_cast<std::uint16_t>(p[0] << 8 | p[1]); }
std::uint32_t u32(const std::uint8_t* p) { return static_cast<std::uint32_t>(u16(p)) << 16 | u16(p + 2); }

// Key and pointer messages as "K+61" / "P1@10,20"; any other byte as "b<value>".
std::vector<std::string> decode(std::span<const std::uint8_t> bytes) {
  std::vector<std::string> out;
  for (std::size_t at = 0; at < bytes.size();) {
    const std::uint8_t* m = bytes.data() + at;
    if (m[0] == 4 && at + 8 <= bytes.size()) {
      out.push_back(fmt::format("K{}{:x}", m[1] ? '+' : '-', u32(m + 4)));
      at += 8;
    } else if (m[0] == 5 && at + 6 <= bytes.size()) {
      out.push_back(fmt::format("P{}@{},{}", m[1], u16(m + 2), u16(m + 4)));
      at += 6;
    } else {
      out.push_back(fmt::format("b{}", m[0]));
      at += 1;
    }
  }
  return out;
}

using Wire = std::vector<std::string>;

in::KeyEvent key_event(std::uint8_t code, bool pressed, std::uint32_t character) {
  return in::KeyEvent{character, pressed, false, code};
}

std::array<std::uint8_t, 16> key_bytes(std::uint8_t seed) {
  std::array<std::uint8_t, 16> k{};
  for (std::size_t i = 0; i < k.size(); ++i) k[i] = static_cast<std::uint8_t>(seed + i);
  return k;
}

vnc_engine::apple_record::RecordEncryptor encryptor(std::uint8_t seed) {
  const auto k = key_bytes(seed);
  return vnc_engine::apple_record::RecordEncryptor(k, k);
}

class OutboxTest : public ::testing::Test {
 protected:
  // Fills the queue with filler bytes (value 0xEE) until exactly `free` bytes are free; `free`
  // must be at least the headroom.
  void leave_free(std::size_t free) {
    const std::vector<std::uint8_t> filler(kQueueCapacity - outbox->queued_bytes() - free, 0xEE);
    ASSERT_EQ(outbox->push_client_message(filler), true);
  }
  // Everything queued, as the writer takes it, without the filler.
  Wire drain() {
    Wire all;
    for (;;) {
      auto took = outbox->take_batch(writer);
      EXPECT_TRUE(took.has_value());
      if (!took || *took != TakeOutcome::Took) break;
      std::vector<std::uint8_t> batch(writer.staging.readable().begin(), writer.staging.readable().end());
      (void)writer.staging.consume(batch.size());
      std::erase(batch, 0xEE);
      for (auto& s : decode(batch)) all.push_back(std::move(s));
    }
    return all;
  }

  std::shared_ptr<Outbox> outbox = Outbox::create(InputState{}, false);
  WriterState writer;
};

TEST_F(OutboxTest, ClientMessagesMustLeaveTheHeadroom) {
  const std::vector<std::uint8_t> largest(kQueueCapacity - kHeadroom, 1);
  EXPECT_EQ(outbox->push_client_message(largest), true);
  const std::vector<std::uint8_t> too_large(kQueueCapacity - kHeadroom + 1, 1);
  const auto refused = outbox->push_client_message(too_large);
  ASSERT_FALSE(refused.has_value());
  EXPECT_EQ(refused.error().kind, SessionErrorKind::Protocol);
  EXPECT_EQ(refused.error().message, "client message exceeds the outbox");
  // No room now: the caller keeps the bytes.
  const std::vector<std::uint8_t> small(10, 1);
  EXPECT_EQ(outbox->push_client_message(small), false);
}

TEST_F(OutboxTest, InputNeedsTheHeadroomFree) {
  struct Case {
    std::size_t free_before_probe;
    bool serialized;
  };
  for (const Case c : {Case{kHeadroom, true}, Case{kHeadroom - 1, false}}) {
    outbox = Outbox::create(InputState{}, false);
    // A key event is 8 bytes: the filler leaves room for one, then the probe sees the free space.
    leave_free(c.free_before_probe + 8);
    ASSERT_TRUE(outbox->send(key_event(key::KeyA, true, 'a')).has_value());
    ASSERT_TRUE(outbox->send(key_event(key::KeyA + 1, true, 'b')).has_value());
    EXPECT_EQ(drain(), c.serialized ? (Wire{"K+61", "K+62"}) : (Wire{"K+61"})) << c.free_before_probe;
  }
}

TEST_F(OutboxTest, PointerMovesCoalesceAndKeepTheirPlace) {
  for (int i = 0; i < 100; ++i) ASSERT_TRUE(outbox->move_pointer({double(i), double(2 * i), 0}).has_value());
  EXPECT_EQ(drain(), Wire{"P0@99,198"});
  ASSERT_TRUE(outbox->move_pointer({5, 6, 1}).has_value());
  ASSERT_TRUE(outbox->send(key_event(key::KeyA, true, 'a')).has_value());
  EXPECT_EQ(drain(), (Wire{"P1@5,6", "K+61"}));
}

TEST_F(OutboxTest, AnInputFailureRefusesInputUntilTheWriterTakesIt) {
  for (std::uint32_t i = 0; i < 64; ++i) ASSERT_TRUE(outbox->send(key_event(key::KeyA, true, 0x100 + i)).has_value());
  EXPECT_EQ(outbox->send(key_event(key::KeyA, true, 0x200)), std::unexpected(in::InputRefusal::Backpressure));
  EXPECT_EQ(outbox->send(in::TextEvent{'x'}), std::unexpected(in::InputRefusal::Backpressure));
  const auto taken = outbox->take_batch(writer);
  ASSERT_FALSE(taken.has_value());
  EXPECT_EQ(taken.error().message, "too many simultaneously pressed keys");
  EXPECT_TRUE(outbox->send(in::TextEvent{'x'}).has_value());
}

TEST_F(OutboxTest, TransferMessagesRespectTheBacklog) {
  const std::vector<std::uint8_t> message(1000, 7);
  struct Case {
    std::size_t queued;
    bool accepted;
  };
  for (const Case c : {Case{130073, false}, Case{130072, true}, Case{0, true}}) {
    outbox = Outbox::create(InputState{}, false);
    if (c.queued > 0) {
      ASSERT_EQ(outbox->push_client_message(std::vector<std::uint8_t>(c.queued, 1)), true);
    }
    auto result = outbox->push_transfer_message(message);
    ASSERT_TRUE(result.has_value());
    EXPECT_EQ(!result->has_value(), c.accepted) << c.queued;
    if (!c.accepted) {
      EXPECT_EQ(**result, message);
    }
  }
  // An empty queue takes a message larger than the backlog.
  outbox = Outbox::create(InputState{}, false);
  auto big = outbox->push_transfer_message(std::vector<std::uint8_t>(200000, 1));
  ASSERT_TRUE(big.has_value());
  EXPECT_FALSE(big->has_value());
  const auto refused = outbox->push_transfer_message(std::vector<std::uint8_t>(kQueueCapacity, 1));
  ASSERT_FALSE(refused.has_value());
  EXPECT_EQ(refused.error().message, "a file transfer message exceeds the outbox");
}

TEST_F(OutboxTest, PositionedMessagesPressAtTheDropPoint) {
  const std::vector<std::uint8_t> message{0xAB};
  ASSERT_TRUE(outbox->push_with_pointer_position(message, Position{10.4, 20.6}).has_value());
  EXPECT_EQ(drain(), (Wire{"b171", "P1@10,21"}));
  FixedBuffer staged(64);
  ASSERT_TRUE(outbox->release_pointer_hold(Position{30, 40}, staged).has_value());
  EXPECT_EQ(decode(staged.readable()), Wire{"P0@30,40"});
  ASSERT_TRUE(outbox->release_pointer_hold(std::nullopt, staged).has_value());  // no hold: nothing
  EXPECT_EQ(staged.readable_len(), 6u);

  auto watching = Outbox::create(InputState{}, true);
  ASSERT_TRUE(watching->push_with_pointer_position(message, Position{1, 1}).has_value());
  EXPECT_EQ(watching->queued_bytes(), 1u);
  EXPECT_FALSE(watching->with_serializer([](InputState& s) { return s.drop_held; }));
}

TEST_F(OutboxTest, AnOverflowHoldsBackEverythingElseUntilItDrains) {
  leave_free(kHeadroom + 100);
  const std::vector<std::uint8_t> large(50000, 0xEE);
  auto queued = outbox->push_with_pointer_position(large, std::nullopt);
  ASSERT_TRUE(queued.has_value());
  EXPECT_FALSE(queued->has_value());
  EXPECT_TRUE(outbox->has_overflow());

  EXPECT_EQ(outbox->push_client_message(std::vector<std::uint8_t>{1}), false);
  auto transfer = outbox->push_transfer_message({1});
  ASSERT_TRUE(transfer.has_value() && transfer->has_value());
  auto positioned = outbox->push_with_pointer_position({1}, std::nullopt);
  ASSERT_TRUE(positioned.has_value() && positioned->has_value());
  EXPECT_TRUE(outbox->send(key_event(key::KeyA, true, 'a')).has_value());  // discarded

  const std::uint64_t expected = kQueueCapacity - kHeadroom - 100 + large.size();
  EXPECT_EQ(drain(), Wire{});
  EXPECT_EQ(outbox->taken(), expected);
  EXPECT_FALSE(outbox->has_overflow());
  EXPECT_TRUE(outbox->with_serializer([](InputState& s) { return s.held_keysyms.empty(); }));
}

TEST_F(OutboxTest, NoBatchCrossesAKeySwitch) {
  const std::vector<std::uint8_t> before(2, 0x01);
  const std::vector<std::uint8_t> ack{0x12, 0, 0, 2, 0, 1, 0, 1};
  ASSERT_EQ(outbox->push_client_message(before), true);
  ASSERT_TRUE(outbox->queue_key_switch(ack, encryptor(1)).has_value());
  ASSERT_EQ(outbox->push_client_message(std::vector<std::uint8_t>(20, 0x02)), true);

  const auto second = outbox->queue_key_switch(ack, encryptor(2));
  ASSERT_FALSE(second.has_value());
  EXPECT_EQ(second.error().message, "server rekeyed before the previous switch completed");
  EXPECT_TRUE(outbox->has_pending_switch());

  ASSERT_EQ(outbox->take_batch(writer), TakeOutcome::Took);
  EXPECT_EQ(writer.staging.readable_len(), 10u);  // up to and including the acknowledgement
  EXPECT_FALSE(writer.current_encryptor.has_value());
  EXPECT_TRUE(writer.next_encryptor.has_value());  // this batch still leaves under the old keys
  (void)writer.staging.consume(10);
  writer.current_encryptor.emplace(std::move(*writer.next_encryptor));
  writer.next_encryptor.reset();
  ASSERT_EQ(outbox->take_batch(writer), TakeOutcome::Took);
  EXPECT_EQ(writer.staging.readable_len(), 20u);
  EXPECT_FALSE(outbox->has_pending_switch());
}

TEST_F(OutboxTest, ASwitchBehindAnOverflowFallsRightAfterItsAcknowledgement) {
  leave_free(kHeadroom + 10);
  ASSERT_TRUE(outbox->push_with_pointer_position(std::vector<std::uint8_t>(30000, 0xEE), std::nullopt).has_value());
  ASSERT_TRUE(outbox->has_overflow());
  const std::vector<std::uint8_t> ack{0x12, 0, 0, 2, 0, 1, 0, 1};
  ASSERT_TRUE(outbox->queue_key_switch(ack, encryptor(1)).has_value());
  const std::uint64_t position = (kQueueCapacity - kHeadroom - 10) + 30000 + ack.size();
  std::vector<std::uint8_t> last_batch;
  while (!writer.next_encryptor) {
    ASSERT_EQ(outbox->take_batch(writer), TakeOutcome::Took);
    last_batch.assign(writer.staging.readable().begin(), writer.staging.readable().end());
    (void)writer.staging.consume(last_batch.size());
    ASSERT_LE(outbox->taken(), position);
  }
  EXPECT_EQ(outbox->taken(), position);
  EXPECT_EQ(std::vector<std::uint8_t>(last_batch.end() - 8, last_batch.end()), ack);
  EXPECT_EQ(outbox->take_batch(writer), TakeOutcome::Idle);
}

TEST_F(OutboxTest, ASwitchAtTheTakenCountTakesEffectAtOnce) {
  ASSERT_EQ(outbox->push_client_message(std::vector<std::uint8_t>(5, 1)), true);
  ASSERT_EQ(outbox->take_batch(writer), TakeOutcome::Took);
  (void)writer.staging.consume(5);
  // Nothing stands between the taken count and the switch: the next take installs it.
  ASSERT_TRUE(outbox->queue_key_switch({}, encryptor(1)).has_value());
  EXPECT_EQ(outbox->take_batch(writer), TakeOutcome::Idle);
  EXPECT_TRUE(writer.current_encryptor.has_value());
  EXPECT_FALSE(writer.next_encryptor.has_value());
  EXPECT_FALSE(outbox->has_pending_switch());
}

TEST_F(OutboxTest, ClosedOutboxDrainsThenReportsClosed) {
  ASSERT_EQ(outbox->push_client_message(std::vector<std::uint8_t>(20000, 1)), true);
  outbox->close();
  const auto refused = outbox->push_client_message(std::vector<std::uint8_t>{1});
  ASSERT_FALSE(refused.has_value());
  EXPECT_EQ(refused.error().message, "socket writer ended");
  EXPECT_EQ(outbox->send(in::TextEvent{'a'}), std::unexpected(in::InputRefusal::Closed));
  EXPECT_EQ(outbox->move_pointer({}), std::unexpected(in::InputRefusal::Closed));
  EXPECT_FALSE(outbox->queue_key_switch(std::vector<std::uint8_t>{1}, encryptor(1)).has_value());

  ASSERT_EQ(outbox->take_batch(writer), TakeOutcome::Took);
  EXPECT_EQ(writer.staging.readable_len(), kStagingCapacity);
  (void)writer.staging.consume(kStagingCapacity);
  ASSERT_EQ(outbox->take_batch(writer), TakeOutcome::Took);
  (void)writer.staging.consume(writer.staging.readable_len());
  EXPECT_EQ(outbox->take_batch(writer), TakeOutcome::Closed);
}

// Under backlog input is discarded, but nothing the host believes is held may stay held.
TEST_F(OutboxTest, ReleasesSurviveAFullOutbox) {
  ASSERT_TRUE(outbox->send(key_event(key::ShiftLeft, true, in::no_character)).has_value());
  ASSERT_TRUE(outbox->send(key_event(key::KeyA, true, 'A')).has_value());
  ASSERT_TRUE(outbox->send(in::ButtonEvent{4, 5, in::Button::Left, 1, true}).has_value());
  ASSERT_TRUE(outbox->send(in::ButtonEvent{4, 5, in::Button::Right, 5, true}).has_value());
  EXPECT_EQ(drain(), (Wire{"K+ffe1", "K+41", "P1@4,5", "P5@4,5"}));

  leave_free(kHeadroom);
  outbox->send(in::TextEvent{'z'});  // fills the headroom below 4,096
  struct Step {
    in::InputEvent event;
  };
  const Step backlog[] = {
      {key_event(key::KeyA + 1, true, 'b')},                 // a press: discarded
      {key_event(key::ShiftLeft, false, in::no_character)},
      {key_event(key::ShiftLeft, false, in::no_character)},  // owed once
      {key_event(key::KeyC, false, 'c')},                // never held: discarded
      {in::ButtonEvent{7, 8, in::Button::Left, 4, false}},
      {in::ScrollEvent{0, 3, 0, 0, 0, 0, false, false}},  // discarded
  };
  for (const auto& step : backlog) ASSERT_TRUE(outbox->send(step.event).has_value());
  EXPECT_EQ(drain(), (Wire{"K+7a", "K-7a", "K-ffe1", "P4@7,8"}));

  // Release-all under backlog lifts the rest once room returns, and the pending move does not
  // press the buttons again.
  leave_free(kHeadroom);
  outbox->send(in::TextEvent{'z'});
  ASSERT_TRUE(outbox->move_pointer({9, 9, 4}).has_value());
  ASSERT_TRUE(outbox->send(key_event(key::KeyA, false, 'a')).has_value());
  ASSERT_TRUE(outbox->send(in::ReleaseAllEvent{}).has_value());
  EXPECT_EQ(drain(), (Wire{"K+7a", "K-7a", "K-41", "P0@7,8", "P0@9,9"}));
  EXPECT_TRUE(outbox->with_serializer([](InputState& s) { return s.held_keys.empty() && s.button_mask == 0; }));
}

TEST_F(OutboxTest, SwitchingToViewOnlyReleasesWhatIsHeld) {
  ASSERT_TRUE(outbox->send(key_event(key::ShiftLeft, true, in::no_character)).has_value());
  ASSERT_TRUE(outbox->send(in::ButtonEvent{1, 2, in::Button::Left, 1, true}).has_value());
  EXPECT_EQ(drain(), (Wire{"K+ffe1", "P1@1,2"}));
  outbox->set_view_only(true);
  EXPECT_EQ(drain(), (Wire{"K-ffe1", "P0@1,2"}));
  ASSERT_TRUE(outbox->send(key_event(key::KeyA, true, 'a')).has_value());
  ASSERT_TRUE(outbox->send(key_event(key::KeyA, false, 'a')).has_value());
  EXPECT_EQ(drain(), Wire{});
}

TEST_F(OutboxTest, TheWritersFinishReleasesHeldInput) {
  ASSERT_TRUE(outbox->send(key_event(key::ControlLeft, true, in::no_character)).has_value());
  ASSERT_TRUE(outbox->send(in::ButtonEvent{1, 2, in::Button::Left, 1, true}).has_value());
  EXPECT_EQ(drain(), (Wire{"K+ffe3", "P1@1,2"}));
  outbox->finish_for_writer(writer);
  EXPECT_TRUE(outbox->closed());
  EXPECT_EQ(decode(writer.staging.readable()), (Wire{"K-ffe3", "P0@1,2"}));
}

}  // namespace outbox_test

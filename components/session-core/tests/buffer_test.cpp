/*
 * Checks a fixed-capacity byte buffer by its read and write positions as well as its contents, so
 * that moving bytes to the front is visible. The fixture leaves two free bytes at the tail and
 * four consumed ones at the front, which separates requests that fit the tail, need compaction or
 * exceed the capacity.
 */
#include "session_core/buffer.hpp"

#include <gtest/gtest.h>

#include <numeric>
#include <vector>

namespace buffer_test {

using session_core::buffer::BufferError;
using session_core::buffer::FixedBuffer;

// Counts upward, so bytes(5, 10) is 10 to 14 and a misplaced byte shows in a comparison.
std::vector<std::uint8_t> bytes(std::size_t count, std::uint8_t first) {
  std::vector<std::uint8_t> out(count);
  std::iota(out.begin(), out.end(), first);
  return out;
}

std::vector<std::uint8_t> contents(const FixedBuffer& buffer) {
  const auto readable = buffer.readable();
  return {readable.begin(), readable.end()};
}

// Capacity 8, six bytes 0..5 written and four consumed: 4 and 5 remain at positions 4..6.
class PartlyConsumed : public ::testing::Test {
 protected:
  void SetUp() override {
    // A fatal failure in SetUp keeps the test body from running on a wrong starting state.
    ASSERT_TRUE(buffer.push(bytes(6, 0)));
    ASSERT_TRUE(buffer.consume(4));
  }
  FixedBuffer buffer{8};
};

TEST_F(PartlyConsumed, PushThatNeedsRoomCompactsFirst) {
  // Five bytes exceed the tail of two, but 2 kept + 5 new = 7 fit into 8 after the move.
  ASSERT_TRUE(buffer.push(bytes(5, 10)));
  EXPECT_EQ(buffer.read_position(), 0u);
  EXPECT_EQ(buffer.write_position(), 7u);
  EXPECT_EQ(contents(buffer), (std::vector<std::uint8_t>{4, 5, 10, 11, 12, 13, 14}));
}

TEST_F(PartlyConsumed, PushThatCannotFitIsRefusedAfterCompacting) {
  // 2 kept + 7 new = 9 exceed 8. The refused push has still moved the kept bytes, so positions may
  // change on failure while contents do not.
  EXPECT_EQ(buffer.push(bytes(7, 10)), std::unexpected(BufferError::Full));
  EXPECT_EQ(buffer.read_position(), 0u);
  EXPECT_EQ(buffer.write_position(), 2u);
  EXPECT_EQ(contents(buffer), (std::vector<std::uint8_t>{4, 5}));
}

TEST_F(PartlyConsumed, PushThatFitsTheTailDoesNotCompact) {
  // Position 6 + 2 reaches the capacity of 8 exactly, the largest push that needs no move.
  ASSERT_TRUE(buffer.push(bytes(2, 10)));
  EXPECT_EQ(buffer.read_position(), 4u);
  EXPECT_EQ(buffer.write_position(), 8u);
  EXPECT_EQ(contents(buffer), (std::vector<std::uint8_t>{4, 5, 10, 11}));
}

TEST_F(PartlyConsumed, WritableCompactsOnlyWhenTheTailIsShort) {
  EXPECT_EQ(buffer.writable(2).size(), 2u);
  EXPECT_EQ(buffer.read_position(), 4u);
  // Three exceed the tail, so the bytes move and the span covers all 8 - 2 = 6 free bytes, not
  // just the three requested.
  const auto tail = buffer.writable(3);
  EXPECT_EQ(tail.size(), 6u);
  EXPECT_EQ(buffer.read_position(), 0u);
  tail[0] = 42;
  ASSERT_TRUE(buffer.commit(1));
  EXPECT_EQ(contents(buffer), (std::vector<std::uint8_t>{4, 5, 42}));
}

TEST_F(PartlyConsumed, ConsumingEverythingResetsBothPositions) {
  ASSERT_TRUE(buffer.consume(2));
  EXPECT_EQ(buffer.read_position(), 0u);
  EXPECT_EQ(buffer.write_position(), 0u);
  ASSERT_TRUE(buffer.push(bytes(8, 20)));
  EXPECT_EQ(contents(buffer), bytes(8, 20));
}

TEST_F(PartlyConsumed, OversizedCommitAndConsumeChangeNothing) {
  // A commit is limited to the two tail bytes, although free_space also counts the four consumed
  // ones and reports 6.
  EXPECT_EQ(buffer.commit(3), std::unexpected(BufferError::CommitTooLarge));
  EXPECT_EQ(buffer.consume(3), std::unexpected(BufferError::ConsumeTooLarge));
  EXPECT_EQ(buffer.read_position(), 4u);
  EXPECT_EQ(buffer.write_position(), 6u);
  EXPECT_EQ(buffer.readable_len(), 2u);
  EXPECT_EQ(buffer.free_space(), 6u);
}

TEST(FixedBuffer, ZeroCountsAlwaysSucceedAndChangeNothing) {
  FixedBuffer buffer(4);
  EXPECT_TRUE(buffer.commit(0));
  EXPECT_TRUE(buffer.consume(0));
  EXPECT_TRUE(buffer.push({}));
  EXPECT_EQ(buffer.read_position(), 0u);
  EXPECT_EQ(buffer.write_position(), 0u);
  EXPECT_TRUE(buffer.readable().empty());
}

TEST(FixedBuffer, StartsZeroFilledAndFullBufferHasNoTail) {
  FixedBuffer buffer(4);
  const auto tail = buffer.writable(4);
  ASSERT_EQ(tail.size(), 4u);
  for (auto b : tail) EXPECT_EQ(b, 0);
  ASSERT_TRUE(buffer.commit(4));
  // Nothing has been consumed, so compaction could gain no room.
  EXPECT_TRUE(buffer.writable(1).empty());
  EXPECT_EQ(buffer.push(bytes(1, 0)), std::unexpected(BufferError::Full));
  EXPECT_EQ(buffer.capacity(), 4u);
}

TEST(FixedBuffer, MovedFromBufferRefusesPushes) {
  FixedBuffer source(4);
  ASSERT_TRUE(source.push(bytes(3, 1)));
  FixedBuffer target = std::move(source);
  EXPECT_EQ(contents(target), bytes(3, 1));
  EXPECT_EQ(source.push(bytes(1, 0)), std::unexpected(BufferError::Full));
  EXPECT_TRUE(source.readable().empty());
  EXPECT_TRUE(source.writable(1).empty());
}

TEST(FixedBufferDeathTest, ZeroCapacityPanics) {
  // The panic ends the process, so the check runs in a child process and matches its error output.
  EXPECT_DEATH(FixedBuffer(0), "I/O buffer capacity must be non-zero");
}

}  // namespace buffer_test

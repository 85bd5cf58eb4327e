#include "apple_media/reorder.hpp"

#include <gtest/gtest.h>

#include <vector>

namespace reorder_test {

using apple_media::MediaLimits;
using apple_media::reorder::AccessUnit;
using apple_media::reorder::Reorderer;
using Bytes = std::vector<std::uint8_t>;

// An HEVC single NAL unit of `type` with its DONL and a body of `size` bytes.
Bytes hevc_single(std::uint8_t type, std::uint16_t donl, std::size_t size = 3) {
  Bytes out{static_cast<std::uint8_t>(type << 1), 1, static_cast<std::uint8_t>(donl >> 8), static_cast<std::uint8_t>(donl)};
  out.resize(4 + size, 0xAB);
  return out;
}

Bytes h264_fragment(bool start, bool end, std::uint16_t don, Bytes body) {
  Bytes out{0x7D, static_cast<std::uint8_t>((start ? 0x80 : 0) | (end ? 0x40 : 0) | 5), static_cast<std::uint8_t>(don >> 8),
            static_cast<std::uint8_t>(don)};
  for (const auto byte : body) out.push_back(byte);
  return out;
}

std::vector<std::uint16_t> sequences_of(Reorderer& r, std::uint64_t now) {
  std::vector<std::uint16_t> out;
  while (auto unit = r.pop(now)) out.push_back(unit->don.value_or(0xFFFF));
  return out;
}

TEST(Reorderer, PushLimitsDuplicatesAndLatePackets) {
  Reorderer r(MediaLimits{}, false);
  EXPECT_TRUE(r.push(1, 1, 10, false, Bytes(9216, 0), 0));
  EXPECT_EQ(r.push(1, 2, 10, false, Bytes(9217, 0), 0).error().text(), "rtp payload exceeds the configured media limit");
  EXPECT_TRUE(r.push(1, 1, 10, false, Bytes(5, 0), 0));  // duplicate, dropped
  EXPECT_EQ(r.buffered_bytes(), 9216u);

  Reorderer done(MediaLimits{}, false);
  ASSERT_TRUE(done.push(1, 1, 10, true, hevc_single(1, 0), 0));
  ASSERT_TRUE(done.pop(0));
  EXPECT_TRUE(done.push(1, 2, 10, true, hevc_single(1, 0), 1999));
  EXPECT_EQ(done.open_groups(), 0u) << "late for a unit emitted 1999 ms ago";
  EXPECT_TRUE(done.push(1, 3, 10, true, hevc_single(1, 0), 2000));
  ASSERT_TRUE(done.pop(2000));
  EXPECT_TRUE(done.push(1, 3, 10, true, hevc_single(1, 0), 2001));
  EXPECT_EQ(done.open_groups(), 0u);

  MediaLimits small{.max_access_unit_bytes = 10, .max_packets_per_group = 2};
  Reorderer limited(small, false);
  EXPECT_TRUE(limited.push(1, 1, 5, false, Bytes(4, 0), 0));
  EXPECT_EQ(limited.push(1, 2, 5, false, Bytes(7, 0), 0).error().text(),
            "access unit bytes exceeds the configured media limit");
  EXPECT_TRUE(limited.push(1, 2, 5, false, Bytes(6, 0), 0));
  EXPECT_EQ(limited.push(1, 3, 5, false, Bytes(1, 0), 0).error().text(),
            "packets per group exceeds the configured media limit");
}

TEST(Reorderer, SortsAcrossTheSequenceWrap) {
  Reorderer r(MediaLimits{}, false);
  const std::uint16_t order[] = {0, 65535, 1, 65534};
  for (const auto s : order) ASSERT_TRUE(r.push(7, s, 1, s == 1, hevc_single(1, s), 0));
  const auto unit = r.pop(0);
  ASSERT_TRUE(unit);
  EXPECT_EQ(unit->don, 65534);
  ASSERT_EQ(unit->nal_units.size(), 4u);
  EXPECT_FALSE(unit->incomplete);

  // 10 and 40000 span more than half the space: the group starts at 40000.
  ASSERT_TRUE(r.push(8, 10, 1, true, hevc_single(1, 2), 0));
  ASSERT_TRUE(r.push(8, 40000, 1, false, hevc_single(1, 1), 0));
  EXPECT_EQ(r.pop(0)->don, 1);
}

TEST(Reorderer, ChoosesTheGroupThatContinuesTheStream) {
  // No decoding order yet: last sequence 89, groups starting at 100 and 90.
  Reorderer by_sequence(MediaLimits{}, true);
  ASSERT_TRUE(by_sequence.push(1, 89, 0, true, Bytes{0x7F}, 0));  // malformed: no number, but ends at 89
  ASSERT_TRUE(by_sequence.pop(0));
  ASSERT_TRUE(by_sequence.push(1, 100, 2, true, Bytes{0x7F}, 0));
  ASSERT_TRUE(by_sequence.push(1, 90, 1, true, Bytes{0x7F}, 0));
  EXPECT_EQ(by_sequence.pop(0)->timestamp, 1u);
  EXPECT_EQ(by_sequence.pop(0)->timestamp, 2u);

  // Decoding order 7 seen: 9 and 8 come out 8 then 9; a group without a number comes last.
  Reorderer by_don(MediaLimits{}, false);
  ASSERT_TRUE(by_don.push(1, 1, 1, true, hevc_single(1, 7), 0));
  ASSERT_TRUE(by_don.pop(0));
  ASSERT_TRUE(by_don.push(1, 2, 2, true, Bytes{0x02}, 0));
  ASSERT_TRUE(by_don.push(1, 4, 9, true, hevc_single(1, 9), 0));
  ASSERT_TRUE(by_don.push(1, 3, 8, true, hevc_single(1, 8), 0));
  EXPECT_EQ(sequences_of(by_don, 0), (std::vector<std::uint16_t>{8, 9, 0xFFFF}));
}

TEST(Reorderer, AGroupWithoutItsMarkerWaits200ms) {
  Reorderer r(MediaLimits{}, false);
  ASSERT_TRUE(r.push(1, 1, 1, false, hevc_single(1, 1), 0));
  ASSERT_TRUE(r.push(1, 5, 2, true, hevc_single(1, 2), 50));
  EXPECT_EQ(r.pop(60)->timestamp, 2u);
  EXPECT_FALSE(r.pop(199));
  const auto late = r.pop(200);
  ASSERT_TRUE(late);
  EXPECT_TRUE(late->incomplete);
}

TEST(Reorderer, TooManyOpenGroupsEvictTheOldestOfTheSameSsrc) {
  Reorderer r(MediaLimits{}, false);
  ASSERT_TRUE(r.push(2, 1, 999, false, hevc_single(1, 1), 0));  // oldest overall, another SSRC
  for (std::uint32_t t = 0; t < 31; ++t) ASSERT_TRUE(r.push(1, static_cast<std::uint16_t>(10 + t), t, false, hevc_single(1, 1), 1 + t));
  ASSERT_TRUE(r.push(1, 100, 500, true, hevc_single(1, 1), 100));
  EXPECT_EQ(r.evicted_groups(), 1u);
  const auto evicted = r.pop(100);
  ASSERT_TRUE(evicted);
  EXPECT_EQ(evicted->ssrc, 1u);
  EXPECT_EQ(evicted->timestamp, 0u);
  EXPECT_TRUE(evicted->incomplete);
}

TEST(Reorderer, HeldPayloadIsCappedAcrossOpenAndEvictedGroups) {
  // 64 groups of 4 MiB would hold 256 MiB; the buffer stops at 32 MiB.
  Reorderer r(MediaLimits{}, false);
  const Bytes payload(9216, 0x55);
  std::uint64_t refused = 0;
  for (std::uint32_t group = 0; group < 64; ++group)
    for (std::uint16_t packet = 0; packet < 455; ++packet) {
      const auto pushed = r.push(group % 4, static_cast<std::uint16_t>(group * 500 + packet), group, false, payload, group);
      if (!pushed) {
        EXPECT_EQ(pushed.error().text(), "buffered bytes exceeds the configured media limit");
        ++refused;
      }
      ASSERT_LE(r.buffered_bytes(), Reorderer::max_buffered_bytes);
    }
  EXPECT_GT(refused, 0u);
  // Evicted groups gave way first, then pushes failed.
  EXPECT_EQ(r.evicted_groups(), 0u);
  ASSERT_FALSE(r.pop(0));
  const auto unit = r.pop(1000);
  ASSERT_TRUE(unit);
  EXPECT_TRUE(unit->incomplete);
}

TEST(Reorderer, FragmentsAndAggregates) {
  // H.264 start, middle, end with the middle lost: one joined NAL unit, incomplete.
  Reorderer h264(MediaLimits{}, true);
  ASSERT_TRUE(h264.push(1, 10, 1, false, h264_fragment(true, false, 4, {1, 2}), 0));
  ASSERT_TRUE(h264.push(1, 12, 1, true, h264_fragment(false, true, 4, {5, 6}), 0));
  auto unit = h264.pop(0);
  ASSERT_TRUE(unit);
  EXPECT_TRUE(unit->incomplete);
  EXPECT_TRUE(unit->keyframe);
  EXPECT_EQ(unit->nal_units, (std::vector<Bytes>{{0x65, 1, 2, 5, 6}}));
  EXPECT_EQ(unit->don, 4);

  ASSERT_TRUE(h264.push(1, 13, 2, true, h264_fragment(true, true, 5, {9}), 0));
  unit = h264.pop(0);
  EXPECT_EQ(unit->nal_units, (std::vector<Bytes>{{0x65, 9}}));
  EXPECT_FALSE(unit->incomplete);

  // HEVC aggregation with units of 20 and 1 bytes: the first stays, the unit is incomplete.
  Reorderer hevc(MediaLimits{}, false);
  Bytes aggregation{48 << 1, 1, 0, 3, 0, 20};
  aggregation.resize(aggregation.size() + 20, 0x02);
  for (const std::uint8_t byte : {0, 1, 2}) aggregation.push_back(byte);
  ASSERT_TRUE(hevc.push(1, 1, 1, true, aggregation, 0));
  unit = hevc.pop(0);
  ASSERT_EQ(unit->nal_units.size(), 1u);
  EXPECT_EQ(unit->nal_units[0].size(), 20u);
  EXPECT_TRUE(unit->incomplete);

  // A marker in the middle makes the unit incomplete; a CRA makes it a keyframe.
  ASSERT_TRUE(hevc.push(1, 2, 2, true, hevc_single(21, 1), 0));
  ASSERT_TRUE(hevc.push(1, 3, 2, false, hevc_single(1, 1), 0));
  unit = hevc.pop(0);
  EXPECT_TRUE(unit->incomplete);
  EXPECT_TRUE(unit->keyframe);
  ASSERT_TRUE(hevc.push(1, 4, 3, true, hevc_single(1, 2), 0));
  ASSERT_TRUE(hevc.push(1, 5, 3, true, hevc_single(0, 2), 0));
  EXPECT_FALSE(hevc.pop(0)->keyframe);
}

TEST(Reorderer, GapsAndNotedSequences) {
  for (const bool noted : {false, true}) {
    Reorderer r(MediaLimits{}, false);
    ASSERT_TRUE(r.push(1, 500, 1, true, hevc_single(1, 1), 0));
    EXPECT_FALSE(r.pop(0)->gap);
    if (noted) r.note_sequence(1, 501);
    ASSERT_TRUE(r.push(1, 502, 2, true, hevc_single(1, 2), 0));
    EXPECT_EQ(r.pop(0)->gap, !noted);
  }
}

TEST(Reorderer, RetainKeepsOnlyTheGivenSsrcs) {
  Reorderer r(MediaLimits{}, false);
  ASSERT_TRUE(r.push(1, 1, 1, false, hevc_single(1, 1), 0));
  ASSERT_TRUE(r.push(2, 1, 1, false, hevc_single(1, 1), 0));
  const std::uint32_t keep[] = {2};
  r.retain_ssrcs(keep);
  EXPECT_EQ(r.open_groups(), 1u);
  EXPECT_EQ(r.buffered_bytes(), 7u);
  r.retain_ssrcs({});
  EXPECT_EQ(r.open_groups(), 0u);
  EXPECT_EQ(r.buffered_bytes(), 0u);
}

}  // namespace reorder_test

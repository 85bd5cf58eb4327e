#include "framebuffer/damage.hpp"

#include <cstdint>
#include <limits>
#include <vector>

#include <gtest/gtest.h>

#include "test_support.hpp"

namespace framebuffer {
namespace {

constexpr std::uint32_t kMax32 = std::numeric_limits<std::uint32_t>::max();

std::vector<Rect> entries(const DamageList& list) { return {list.rects().begin(), list.rects().end()}; }

// Rectangles 1 × 1 three pixels apart on a row: none meets another.
std::vector<Rect> disjoint(std::uint32_t count) {
    std::vector<Rect> rects;
    for (std::uint32_t i = 0; i < count; ++i) rects.push_back({i * 3, 0, 1, 1});
    return rects;
}

struct AddCase {
    const char* what;
    std::vector<Rect> added;
    std::vector<Rect> expected;
};

TEST(DamageListAdd, MergesWhatMeetsAndKeepsTheRestInOrder) {
    const AddCase cases[] = {
        {"touching edges merge", {{0, 0, 10, 10}, {10, 0, 5, 5}}, {{0, 0, 15, 10}}},
        {"a one-pixel gap keeps two", {{0, 0, 10, 10}, {11, 0, 5, 5}}, {{0, 0, 10, 10}, {11, 0, 5, 5}}},
        {"touching corners merge", {{0, 0, 10, 10}, {10, 10, 1, 1}}, {{0, 0, 11, 11}}},
        {"a container swallows what it covers", {{20, 20, 1, 1}, {0, 0, 100, 100}}, {{0, 0, 100, 100}}},
        {"a contained rectangle changes nothing", {{0, 0, 100, 100}, {5, 5, 1, 1}}, {{0, 0, 100, 100}}},
        {"a contained rectangle keeps the order", {{0, 0, 10, 10}, {50, 50, 5, 5}, {1, 1, 2, 2}},
         {{0, 0, 10, 10}, {50, 50, 5, 5}}},
        {"empty rectangles are ignored", {{0, 0, 0, 10}, {3, 3, 10, 0}, {kMax32, kMax32, 0, 0}}, {}},
        {"a bridge pulls in every entry it reaches, union last",
         {{0, 0, 2, 2}, {50, 50, 1, 1}, {6, 0, 2, 2}, {2, 0, 4, 1}},
         {{50, 50, 1, 1}, {0, 0, 8, 2}}},
        {"a union that grows meets entries it did not meet before",
         {{0, 0, 10, 2}, {10, 10, 2, 2}, {0, 2, 2, 9}},
         {{0, 0, 12, 12}}},
        {"edges at the 32-bit limit still fit", {{kMax32 - 1, 0, 1, 1}, {kMax32 - 2, 0, 1, 1}},
         {{kMax32 - 2, 0, 2, 1}}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        DamageList list;
        for (const auto& r : c.added) ASSERT_TRUE(list.add(r));
        EXPECT_EQ(entries(list), c.expected);
        EXPECT_FALSE(list.overflowed());
    }
}

TEST(DamageListAdd, EdgeBeyondThirtyTwoBitsFailsAndChangesNothing) {
    const Rect bad[] = {{kMax32, 0, 2, 1}, {0, kMax32, 1, 2}, {1, 1, kMax32, 1}};
    for (const auto& r : bad) {
        SCOPED_TRACE(::testing::PrintToString(r));
        DamageList list;
        ASSERT_TRUE(list.add({0, 0, 4, 4}));
        const auto result = list.add(r);
        ASSERT_FALSE(result);
        EXPECT_EQ(result.error(), FramebufferError::DimensionsOverflow);
        EXPECT_EQ(entries(list), (std::vector<Rect>{{0, 0, 4, 4}}));
        EXPECT_FALSE(list.overflowed());
    }
}

TEST(DamageListAdd, ThirtyThirdDisjointRectangleCollapsesIntoOneBoundingEntry) {
    DamageList list;
    const auto rects = disjoint(33);
    for (std::uint32_t i = 0; i < 32; ++i) ASSERT_TRUE(list.add(rects[i]));
    EXPECT_EQ(list.len(), 32u);
    EXPECT_FALSE(list.overflowed());
    EXPECT_EQ(entries(list), std::vector<Rect>(rects.begin(), rects.begin() + 32));

    ASSERT_TRUE(list.add(rects[32]));
    EXPECT_TRUE(list.overflowed());
    EXPECT_EQ(entries(list), (std::vector<Rect>{{0, 0, 32 * 3 + 1, 1}}));

    // Once overflowed, everything grows the one entry, even far away or inside it.
    ASSERT_TRUE(list.add({500, 40, 2, 2}));
    ASSERT_TRUE(list.add({1, 0, 1, 1}));
    EXPECT_EQ(entries(list), (std::vector<Rect>{{0, 0, 502, 42}}));
    EXPECT_TRUE(list.overflowed());
    EXPECT_EQ(list.add({kMax32, 0, 2, 1}).error(), FramebufferError::DimensionsOverflow);
    EXPECT_EQ(entries(list), (std::vector<Rect>{{0, 0, 502, 42}}));
}

TEST(DamageListAdd, MergingIntoAFullListDoesNotCollapse) {
    DamageList list;
    for (const auto& r : disjoint(32)) ASSERT_TRUE(list.add(r));
    ASSERT_TRUE(list.add({1, 0, 2, 1}));  // bridges the first two entries
    EXPECT_EQ(list.len(), 31u);
    EXPECT_FALSE(list.overflowed());
    EXPECT_EQ(list.rects().back(), (Rect{0, 0, 4, 1}));
}

TEST(DamageListClear, EmptiesAndResetsOverflow) {
    DamageList list;
    for (const auto& r : disjoint(33)) ASSERT_TRUE(list.add(r));
    ASSERT_TRUE(list.overflowed());
    list.clear();
    EXPECT_EQ(list.len(), 0u);
    EXPECT_FALSE(list.overflowed());
    EXPECT_TRUE(list.is_empty());
    ASSERT_TRUE(list.add({7, 7, 1, 1}));
    EXPECT_EQ(entries(list), (std::vector<Rect>{{7, 7, 1, 1}}));
}

}  // namespace
}  // namespace framebuffer

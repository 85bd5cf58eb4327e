/*
 * Tests a list of damaged rectangles and the coalescer that feeds it. Hand-written cases pin how
 * an add merges, keeps order, refuses an edge past 32 bits and collapses a full list into one
 * bounding entry. Random streams then go both to the list and to a slow model, and the two must
 * agree after each add, order included. The coalescer is judged the same way against a list that
 * gets its pieces directly; it has to be flushed before its list is read or cleared. Fixed seeds
 * make the streams repeat from run to run.
 */
#include "framebuffer/damage.hpp"

#include <cstdint>
#include <algorithm>
#include <limits>
#include <random>
#include <vector>

#include <gtest/gtest.h>

#include "test_support.hpp"

namespace framebuffer {
namespace damage_test {

constexpr std::uint32_t kMax32 = std::numeric_limits<std::uint32_t>::max();

// Copied into a vector so that one EXPECT_EQ compares length, order and values at once.
std::vector<Rect> entries(const DamageList& list) { return {list.rects().begin(), list.rects().end()}; }

// Rectangles 1 × 1 three pixels apart on a row: none meets another.
std::vector<Rect> disjoint(std::uint32_t count) {
    std::vector<Rect> rects;
    // Touching counts as meeting, so a step of 1 would merge them. With 3, entry 0 ends at x = 1
    // and entry 1 starts at x = 3; 32 of them end at x = 94, 33 at x = 97.
    for (std::uint32_t i = 0; i < count; ++i) rects.push_back({i * 3, 0, 1, 1});
    return rects;
}

struct AddCase {
    const char* what;
    std::vector<Rect> added;
    std::vector<Rect> expected;
};

TEST(DamageListAdd, MergesWhatMeetsAndKeepsTheRestInOrder) {
    // In the case of the growing union, {0, 2, 2, 9} touches only the first entry; their union {0,
    // 0, 10, 11} then reaches {10, 10, 2, 2}, giving {0, 0, 12, 12}. The bridge touches edges at x
    // = 2 and x = 6, so two entries go out and the union lands behind {50, 50, 1, 1}.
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
    // The third rectangle misses by the least possible: 1 + kMax32 is 2^32, one more than the
    // largest edge that fits.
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
    // The far rectangle ends at 500 + 2 and 40 + 2, which sets the box; the one at {1, 0} lies
    // inside and leaves it alone.
    EXPECT_EQ(entries(list), (std::vector<Rect>{{0, 0, 502, 42}}));
    EXPECT_TRUE(list.overflowed());
    // A refused add must leave the collapsed entry alone too, not only a list of separate ones.
    EXPECT_EQ(list.add({kMax32, 0, 2, 1}).error(), FramebufferError::DimensionsOverflow);
    EXPECT_EQ(entries(list), (std::vector<Rect>{{0, 0, 502, 42}}));
}

TEST(DamageListAdd, MergingIntoAFullListDoesNotCollapse) {
    DamageList list;
    for (const auto& r : disjoint(32)) ASSERT_TRUE(list.add(r));
    // It spans x = 1 to 3, from the right edge of entry 0 to the left edge of entry 1. Two entries
    // go and one union comes, so 32 becomes 31: room has to be judged after merging, not before.
    ASSERT_TRUE(list.add({1, 0, 2, 1}));  // bridges the first two entries
    EXPECT_EQ(list.len(), 31u);
    EXPECT_FALSE(list.overflowed());
    EXPECT_EQ(list.rects().back(), (Rect{0, 0, 4, 1}));
}

// The list's first algorithm, one removal and a rescan from the start at a time: the passes of
// the list must end exactly where it does.
struct ReferenceList {
    std::vector<Rect> rects;
    bool overflowed = false;

    // Edges are added in 32 bits unchecked, so the model holds only while x + width and y + height
    // fit.
    static Rect unite(Rect a, Rect b) {
        const std::uint32_t l = std::min(a.x, b.x), t = std::min(a.y, b.y);
        const std::uint32_t r = std::max(a.x + a.width, b.x + b.width), d = std::max(a.y + a.height, b.y + b.height);
        return {l, t, r - l, d - t};
    }
    // The inclusive comparisons make shared edges and corners count: {0, 0, 10, 10} meets {10, 10,
    // 1, 1} because 10 <= 10 on both axes.
    static bool meet(Rect a, Rect b) {
        return a.x <= b.x + b.width && b.x <= a.x + a.width && a.y <= b.y + b.height && b.y <= a.y + a.height;
    }
    static bool contains(Rect o, Rect i) {
        return o.x <= i.x && o.y <= i.y && i.x + i.width <= o.x + o.width && i.y + i.height <= o.y + o.height;
    }
    void add(Rect r) {
        if (r.is_empty()) return;
        // After a collapse there is one entry and it only grows; uniting it with a rectangle
        // inside it gives the same box back.
        if (overflowed) {
            if (!rects.empty()) rects[0] = unite(rects[0], r);
            return;
        }
        // Must run before the merging loop. A covered rectangle also meets its container, so
        // merging would take the container out and put it back last, changing the order of the
        // entries.
        for (const Rect& e : rects) {
            if (contains(e, r)) return;
        }
        Rect grown = r;
        for (std::size_t i = 0; i < rects.size();) {
            if (meet(rects[i], grown)) {
                grown = unite(rects[i], grown);
                rects.erase(rects.begin() + static_cast<std::ptrdiff_t>(i));
                // The larger union may now meet entries already passed over. With {10, 10, 2, 2}
                // and {0, 0, 10, 2} listed, adding {0, 2, 2, 9} skips the first, takes in the
                // second and only then reaches the first. A restart follows a removal, so the loop
                // ends.
                i = 0;
            } else {
                ++i;
            }
        }
        // The list can still be full here only if nothing merged, since a merge would have freed a
        // slot.
        if (rects.size() == DamageList::capacity) {
            for (const Rect& e : rects) grown = unite(grown, e);
            rects = {grown};
            overflowed = true;
            return;
        }
        rects.push_back(grown);
    }
};

// Random rectangles on a small field, so that they meet, nest and fill the list often.
struct RandomCase {
    const char* what;
    std::uint32_t seed;
    std::uint32_t field;
    // random_rects draws sides from 0 to max_side and so yields empty rectangles too; pieces draws
    // from 1 to max_side + 1.
    std::uint32_t max_side;
    int count;
};

// Both random tests run through this table, so a new row exercises the list and the coalescer
// alike. Coordinates must stay far below 2^32, because the adds are asserted to succeed.
const RandomCase kRandomCases[] = {
    {"sparse small rectangles", 1, 400, 4, 400},
    {"dense small rectangles", 2, 60, 3, 400},
    {"mixed sizes", 3, 200, 40, 300},
    {"large rectangles", 4, 100, 60, 200},
    {"rows of pixels", 5, 300, 1, 600},
    {"many fills of a crowded list", 6, 1000, 2, 2000},
};

std::vector<Rect> random_rects(const RandomCase& c) {
    std::mt19937 gen(c.seed);
    std::vector<Rect> rects;
    for (int i = 0; i < c.count; ++i) {
        const std::uint32_t w = gen() % (c.max_side + 1), h = gen() % (c.max_side + 1);
        // mt19937 may return a type wider than 32 bits and braces refuse narrowing, hence the
        // casts. Braced elements are evaluated left to right, so x is drawn before y with any
        // compiler.
        rects.push_back({static_cast<std::uint32_t>(gen() % c.field), static_cast<std::uint32_t>(gen() % c.field), w, h});
    }
    return rects;
}

TEST(DamageListAdd, EndsWhereOneRemovalAtATimeEnds) {
    for (const auto& c : kRandomCases) {
        SCOPED_TRACE(c.what);
        DamageList list;
        ReferenceList reference;
        int step = 0;
        for (const Rect& r : random_rects(c)) {
            ASSERT_TRUE(list.add(r));
            reference.add(r);
            // Compared at each step, so a mismatch is reported at the add that caused it and not
            // at the end of the stream.
            ASSERT_EQ(entries(list), reference.rects) << "after add " << step;
            ASSERT_EQ(list.overflowed(), reference.overflowed) << "after add " << step;
            // Start over now and then, so that the list is not overflowed for the rest.
            if (++step % 97 == 0) {
                list.clear();
                reference = {};
            }
        }
    }
}

// Pieces as decoders report them: rows of a rectangle, tiles, fills inside tiles, between
// unrelated rectangles.
std::vector<Rect> pieces(const RandomCase& c) {
    std::mt19937 gen(c.seed);
    std::vector<Rect> out;
    // One round may push many pieces, so the result can be longer than count.
    while (out.size() < static_cast<std::size_t>(c.count)) {
        const std::uint32_t x = gen() % c.field, y = gen() % c.field;
        const std::uint32_t w = 1 + gen() % (c.max_side + 1), h = 1 + gen() % (c.max_side + 1);
        switch (gen() % 4) {
            case 0:
                for (std::uint32_t row = 0; row < h; ++row) out.push_back({x, y + row, w, 1});
                break;
            case 1:
                for (std::uint32_t ty = 0; ty < h; ty += 4) {
                    for (std::uint32_t tx = 0; tx < w; tx += 4) {
                        // Tiles are 4 × 4 and cut at the right and bottom: a width of 6 gives
                        // tiles of 4 and 2.
                        const Rect tile{x + tx, y + ty, std::min(4u, w - tx), std::min(4u, h - ty)};
                        out.push_back(tile);
                        // A pixel inside the tile just pushed is covered already, so adding it
                        // must change nothing.
                        out.push_back({tile.x + static_cast<std::uint32_t>(gen() % tile.width),
                                       tile.y + static_cast<std::uint32_t>(gen() % tile.height), 1, 1});
                    }
                }
                break;
            case 2:
                out.push_back({x, y, w, h});
                break;
            default:
                // A zero width makes an empty piece, which the list ignores; here it falls between
                // pieces that have an area.
                out.push_back({x, y, 0, h});
                break;
        }
    }
    return out;
}

TEST(DamageCoalescer, LeavesTheListAddingEveryPieceWouldLeave) {
    for (const auto& c : kRandomCases) {
        SCOPED_TRACE(c.what);
        DamageList joined;
        DamageList each;
        DamageCoalescer coalescer;
        int step = 0;
        for (const Rect& r : pieces(c)) {
            ASSERT_TRUE(coalescer.add(joined, r));
            ASSERT_TRUE(each.add(r));
            // Looking at the list after any piece must show the same entries.
            if (++step % 5 == 0) {
                // Flush first, as the coalescer may still hold a piece that joined has not
                // received. Doing so only at each fifth step leaves runs in between for it to
                // join.
                coalescer.flush(joined);
                ASSERT_EQ(entries(joined), entries(each)) << "after piece " << step;
                ASSERT_EQ(joined.overflowed(), each.overflowed()) << "after piece " << step;
            }
            if (step % 89 == 0) {
                // Without this flush a held piece could land in joined after the clear, when each
                // has already dropped it. Step 89 is no multiple of 5, so the flush above does not
                // cover it.
                coalescer.flush(joined);
                joined.clear();
                each.clear();
            }
        }
        coalescer.flush(joined);
        EXPECT_EQ(entries(joined), entries(each));
        EXPECT_EQ(joined.overflowed(), each.overflowed());
    }
}

TEST(DamageCoalescer, FullListCasesMatchAddingEveryPiece) {
    struct Case {
        const char* what;
        std::vector<Rect> added;
    };
    const auto full = disjoint(32);
    auto with = [&](std::vector<Rect> more) {
        std::vector<Rect> all = full;
        all.insert(all.end(), more.begin(), more.end());
        return all;
    };
    // In the first case the piece at y = 3 touches nothing and collapses the full list into {0, 0,
    // 94, 4}. Joined beforehand as {1, 1, 1, 3}, the three pieces would touch entry 0 and merge
    // without a collapse, so joining must not hide what the first piece does alone. In the last
    // case the third row ends at 2^32 and is refused, while the two before it, ending at kMax32 at
    // most, stand.
    const Case cases[] = {
        {"a lone piece collapses, its next row would have merged", with({{1, 3, 1, 1}, {1, 2, 1, 1}, {1, 1, 1, 1}})},
        {"a piece that merges keeps the list full", with({{1, 0, 1, 1}, {1, 1, 1, 1}, {1, 2, 1, 1}})},
        {"pieces after the collapse", with({{200, 200, 2, 1}, {200, 201, 2, 1}, {0, 0, 1, 1}})},
        {"an edge beyond 32 bits", with({{1, 0, 1, 1}, {kMax32, 0, 2, 1}, {1, 1, 1, 1}})},
        {"the next row ends beyond 32 bits", {{1, kMax32 - 2, 3, 1}, {1, kMax32 - 1, 3, 1}, {1, kMax32, 3, 1}}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        DamageList joined, each;
        DamageCoalescer coalescer;
        for (const Rect& r : c.added) {
            const auto a = coalescer.add(joined, r);
            const auto b = each.add(r);
            // Success must match piece by piece: a refusal has to come from the call that brings
            // the bad piece, not from a later one.
            ASSERT_EQ(a.has_value(), b.has_value());
        }
        coalescer.flush(joined);
        EXPECT_EQ(entries(joined), entries(each));
        EXPECT_EQ(joined.overflowed(), each.overflowed());
    }
}

TEST(DamageListClear, EmptiesAndResetsOverflow) {
    DamageList list;
    for (const auto& r : disjoint(33)) ASSERT_TRUE(list.add(r));
    ASSERT_TRUE(list.overflowed());
    list.clear();
    EXPECT_EQ(list.len(), 0u);
    EXPECT_FALSE(list.overflowed());
    EXPECT_TRUE(list.is_empty());
    // Shows that the list takes separate entries again: had the collapsed {0, 0, 97, 1} stayed,
    // this add would have grown it to {0, 0, 97, 8}.
    ASSERT_TRUE(list.add({7, 7, 1, 1}));
    EXPECT_EQ(entries(list), (std::vector<Rect>{{7, 7, 1, 1}}));
}

}  // namespace damage_test
}  // namespace framebuffer

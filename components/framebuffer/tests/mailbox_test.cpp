#include "framebuffer/mailbox.hpp"

#include <cstdint>
#include <limits>
#include <memory>
#include <vector>

#include <gtest/gtest.h>

#include "test_support.hpp"

namespace framebuffer {
namespace mailbox_test {

class CountingSink final : public FrameSink {
public:
    void frame_ready() override { ++calls; }
    int calls = 0;
};

std::vector<Rect> entries(const DamageList& list) { return {list.rects().begin(), list.rects().end()}; }

class MailboxTest : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_TRUE(mailbox.set_sink(sink)); }

    PendingUpdate take() {
        auto update = mailbox.take();
        EXPECT_TRUE(update);
        return update ? std::move(*update) : PendingUpdate{};
    }

    UpdateMailbox mailbox;
    std::shared_ptr<CountingSink> sink = std::make_shared<CountingSink>();
};

TEST_F(MailboxTest, TellsTheSinkOnceBetweenTakes) {
    const Rect a{0, 0, 4, 4};
    const Rect b{20, 20, 2, 2};
    ASSERT_TRUE(mailbox.post_damage(1, std::span(&a, 1)));
    ASSERT_TRUE(mailbox.post_damage(1, std::span(&b, 1)));
    ASSERT_TRUE(mailbox.post_pointer_position(7, 9));
    ASSERT_TRUE(mailbox.post_resize(2, 30, 40));
    EXPECT_EQ(sink->calls, 1);

    const auto update = take();
    EXPECT_TRUE(update.notify_pending);
    EXPECT_EQ(update.pointer, (Point{7, 9}));
    EXPECT_EQ(sink->calls, 1);

    ASSERT_TRUE(mailbox.post_pointer_position(1, 1));
    EXPECT_EQ(sink->calls, 2);
}

TEST_F(MailboxTest, TakeLeavesAnEmptyUpdate) {
    const Rect a{0, 0, 4, 4};
    ASSERT_TRUE(mailbox.post_damage(3, std::span(&a, 1)));
    ASSERT_TRUE(mailbox.post_pointer_position(1, 2));
    const auto first = take();
    EXPECT_EQ(first.generation, 3u);
    EXPECT_EQ(entries(first.damage), std::vector<Rect>{a});

    const auto second = take();
    EXPECT_EQ(second.generation, 0u);
    EXPECT_FALSE(second.resized);
    EXPECT_FALSE(second.pointer);
    EXPECT_TRUE(second.damage.is_empty());
    EXPECT_FALSE(second.notify_pending);
}

TEST_F(MailboxTest, EmptyRectanglesAddNoDamage) {
    const std::vector<Rect> none;
    ASSERT_TRUE(mailbox.post_damage(1, none));
    EXPECT_EQ(sink->calls, 0);
    EXPECT_FALSE(take().notify_pending);

    const std::vector<Rect> mixed{{0, 0, 0, 5}, {1, 1, 2, 2}, {9, 9, 3, 0}};
    ASSERT_TRUE(mailbox.post_damage(1, mixed));
    EXPECT_EQ(entries(take().damage), (std::vector<Rect>{{1, 1, 2, 2}}));
}

TEST_F(MailboxTest, NewGenerationDropsUntakenDamageAsWholeFrame) {
    const Rect a{0, 0, 4, 4};
    const Rect b{10, 10, 2, 2};
    ASSERT_TRUE(mailbox.post_damage(4, std::span(&a, 1)));
    ASSERT_TRUE(mailbox.post_damage(5, std::span(&b, 1)));
    const auto lost = take();
    EXPECT_EQ(lost.generation, 5u);
    EXPECT_EQ(lost.damage.len(), 0u);
    EXPECT_TRUE(lost.damage.overflowed());

    // Taken first, the older generation's damage is not lost, so the new one is kept exactly.
    ASSERT_TRUE(mailbox.post_damage(4, std::span(&a, 1)));
    (void)take();
    ASSERT_TRUE(mailbox.post_damage(5, std::span(&b, 1)));
    const auto kept = take();
    EXPECT_EQ(kept.generation, 5u);
    EXPECT_EQ(entries(kept.damage), std::vector<Rect>{b});
    EXPECT_FALSE(kept.damage.overflowed());
}

// Only a pointer position waits: no damage of any generation is lost, so none is invented.
TEST_F(MailboxTest, DamageAfterAPointerOnlyUpdateStaysExact) {
    const Rect a{0, 0, 4, 4};
    const Rect b{10, 10, 2, 2};
    ASSERT_TRUE(mailbox.post_damage(3, std::span(&a, 1)));
    (void)take();
    ASSERT_TRUE(mailbox.post_pointer_position(8, 8));
    ASSERT_TRUE(mailbox.post_damage(3, std::span(&b, 1)));
    const auto update = take();
    EXPECT_EQ(update.generation, 3u);
    EXPECT_EQ(entries(update.damage), std::vector<Rect>{b});
    EXPECT_FALSE(update.damage.overflowed());
    EXPECT_EQ(update.pointer, (Point{8, 8}));
    EXPECT_EQ(sink->calls, 2);
}

TEST_F(MailboxTest, ResizeMarksTheWholeFrameAndLaterDamageIsDropped) {
    const Rect a{0, 0, 4, 4};
    ASSERT_TRUE(mailbox.post_damage(1, std::span(&a, 1)));
    ASSERT_TRUE(mailbox.post_pointer_position(5, 6));
    ASSERT_TRUE(mailbox.post_resize(2, 800, 600));
    ASSERT_TRUE(mailbox.post_damage(2, std::span(&a, 1)));
    const auto update = take();
    EXPECT_EQ(update.generation, 2u);
    EXPECT_EQ(update.resized, (Size{800, 600}));
    EXPECT_EQ(update.damage.len(), 0u);
    EXPECT_TRUE(update.damage.overflowed());
    EXPECT_EQ(update.pointer, (Point{5, 6}));
}

TEST_F(MailboxTest, DamageOfANewerGenerationClearsAnUntakenResize) {
    const Rect a{0, 0, 4, 4};
    ASSERT_TRUE(mailbox.post_resize(2, 800, 600));
    ASSERT_TRUE(mailbox.post_damage(3, std::span(&a, 1)));
    const auto update = take();
    EXPECT_EQ(update.generation, 3u);
    EXPECT_FALSE(update.resized);
    EXPECT_TRUE(update.damage.overflowed());
}

TEST_F(MailboxTest, PointerKeepsGenerationAndDamage) {
    const Rect a{0, 0, 4, 4};
    ASSERT_TRUE(mailbox.post_damage(6, std::span(&a, 1)));
    ASSERT_TRUE(mailbox.post_pointer_position(65535, 65535));
    ASSERT_TRUE(mailbox.post_pointer_position(3, 4));
    const auto update = take();
    EXPECT_EQ(update.generation, 6u);
    EXPECT_EQ(entries(update.damage), std::vector<Rect>{a});
    EXPECT_EQ(update.pointer, (Point{3, 4}));
}

TEST_F(MailboxTest, MergesWithoutContainmentAndCollapsesWithoutOverflow) {
    // A contained rectangle is merged with its container, which moves to the end.
    const std::vector<Rect> first{{0, 0, 100, 100}, {200, 0, 5, 5}};
    const Rect inner{5, 5, 1, 1};
    ASSERT_TRUE(mailbox.post_damage(1, first));
    ASSERT_TRUE(mailbox.post_damage(1, std::span(&inner, 1)));
    EXPECT_EQ(entries(take().damage), (std::vector<Rect>{{200, 0, 5, 5}, {0, 0, 100, 100}}));

    // A collapse keeps the list exact: later rectangles append again.
    std::vector<Rect> many;
    for (std::uint32_t i = 0; i < 33; ++i) many.push_back({i * 3, 0, 1, 1});
    many.push_back({500, 500, 1, 1});
    ASSERT_TRUE(mailbox.post_damage(1, many));
    const auto update = take();
    EXPECT_FALSE(update.damage.overflowed());
    EXPECT_EQ(entries(update.damage), (std::vector<Rect>{{0, 0, 97, 1}, {500, 500, 1, 1}}));
}

TEST_F(MailboxTest, OverflowingRectangleFailsWithoutTellingTheSink) {
    const Rect bad{std::numeric_limits<std::uint32_t>::max(), 0, 2, 1};
    const auto result = mailbox.post_damage(1, std::span(&bad, 1));
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error(), FramebufferError::DimensionsOverflow);
    EXPECT_EQ(sink->calls, 0);
    EXPECT_FALSE(take().notify_pending);
}

TEST_F(MailboxTest, NewSinkIsToldAtOnceOnlyWhenAnUpdateWaits) {
    auto second = std::make_shared<CountingSink>();
    ASSERT_TRUE(mailbox.set_sink(second));
    EXPECT_EQ(second->calls, 0);

    ASSERT_TRUE(mailbox.post_pointer_position(1, 1));
    EXPECT_EQ(second->calls, 1);
    auto third = std::make_shared<CountingSink>();
    ASSERT_TRUE(mailbox.set_sink(third));
    EXPECT_EQ(third->calls, 1);
    EXPECT_EQ(sink->calls, 0);
    EXPECT_TRUE(take().notify_pending);  // installing a sink does not reset the rule
}

TEST_F(MailboxTest, ClearedSinkIsNotTold) {
    ASSERT_TRUE(mailbox.clear_sink());
    ASSERT_TRUE(mailbox.post_pointer_position(1, 1));
    EXPECT_EQ(sink->calls, 0);
    EXPECT_TRUE(mailbox.notify());
    EXPECT_EQ(sink->calls, 0);
    // The update still waits for whoever installs a sink next.
    ASSERT_TRUE(mailbox.set_sink(sink));
    EXPECT_EQ(sink->calls, 1);
}

// The sink runs outside the pending-update mutex, so it may take the update itself.
TEST(MailboxSink, MayTakeFromInsideFrameReady) {
    struct TakingSink final : FrameSink {
        UpdateMailbox* mailbox = nullptr;
        std::vector<PendingUpdate> taken;
        void frame_ready() override { taken.push_back(*mailbox->take()); }
    };
    UpdateMailbox mailbox;
    auto sink = std::make_shared<TakingSink>();
    sink->mailbox = &mailbox;
    ASSERT_TRUE(mailbox.set_sink(sink));
    ASSERT_TRUE(mailbox.post_pointer_position(2, 3));
    ASSERT_TRUE(mailbox.post_pointer_position(4, 5));
    ASSERT_EQ(sink->taken.size(), 2u);
    EXPECT_EQ(sink->taken[1].pointer, (Point{4, 5}));
}

}  // namespace mailbox_test
}  // namespace framebuffer

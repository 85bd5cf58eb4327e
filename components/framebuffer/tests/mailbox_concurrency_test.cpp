#include <atomic>
#include <cstdint>
#include <memory>
#include <random>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "framebuffer/mailbox.hpp"

namespace framebuffer {
namespace mailbox_concurrency_test {

class CountingSink final : public FrameSink {
public:
    void frame_ready() override { calls.fetch_add(1, std::memory_order_relaxed); }
    std::atomic<int> calls{0};
};

constexpr std::uint32_t kSide = 256;

void mark(std::vector<bool>& grid, const Rect& r) {
    for (std::uint32_t y = r.y; y < r.y + r.height; ++y)
        for (std::uint32_t x = r.x; x < r.x + r.width; ++x) grid[y * kSide + x] = true;
}

// Several engine threads post while the UI side takes: every take sees the sink told exactly
// once for it, and the taken damage together covers everything that was posted.
TEST(MailboxConcurrency, PostersAndTakerLoseNothingAndNotifyOncePerTake) {
    constexpr int kPosters = 4;
    constexpr int kPostsEach = 10000;
    constexpr std::uint64_t kGeneration = 1;

    UpdateMailbox mailbox;
    auto sink = std::make_shared<CountingSink>();
    ASSERT_TRUE(mailbox.set_sink(sink));

    std::vector<std::vector<Rect>> posted(kPosters);
    std::atomic<int> running{kPosters};
    std::vector<std::thread> posters;
    for (int t = 0; t < kPosters; ++t) {
        posters.emplace_back([&, t] {
            std::mt19937 rng(1234 + t);
            std::uniform_int_distribution<std::uint32_t> pos(0, kSide - 3);
            std::uniform_int_distribution<std::uint32_t> len(1, 2);
            for (int i = 0; i < kPostsEach; ++i) {
                const Rect rects[2] = {{pos(rng), pos(rng), len(rng), len(rng)}, {pos(rng), pos(rng), 1, 1}};
                posted[t].insert(posted[t].end(), std::begin(rects), std::end(rects));
                ASSERT_TRUE(mailbox.post_damage(kGeneration, rects));
                if (i % 64 == 0) {
                    ASSERT_TRUE(mailbox.post_pointer_position(i, t));
                }
            }
            running.fetch_sub(1);
        });
    }

    std::vector<bool> covered(kSide * kSide, false);
    int told_takes = 0;
    bool whole_frame = false;
    auto absorb = [&](const PendingUpdate& update) {
        if (update.notify_pending) ++told_takes;
        if (update.damage.overflowed()) whole_frame = true;
        for (const auto& r : update.damage.rects()) mark(covered, r);
    };
    while (running.load() > 0) {
        auto update = mailbox.take();
        ASSERT_TRUE(update);
        absorb(*update);
        std::this_thread::yield();
    }
    for (auto& p : posters) p.join();
    auto last = mailbox.take();
    ASSERT_TRUE(last);
    absorb(*last);

    // frame_ready runs on the posting threads, which have all been joined.
    EXPECT_EQ(sink->calls.load(), told_takes);
    EXPECT_GT(told_takes, 0);
    // One generation throughout, so no take may have lost damage to a generation change.
    EXPECT_FALSE(whole_frame);
    for (const auto& list : posted) {
        for (const auto& r : list) {
            for (std::uint32_t y = r.y; y < r.y + r.height; ++y)
                for (std::uint32_t x = r.x; x < r.x + r.width; ++x)
                    ASSERT_TRUE(covered[y * kSide + x]) << "lost damage at " << x << "," << y;
        }
    }
}

}  // namespace mailbox_concurrency_test
}  // namespace framebuffer

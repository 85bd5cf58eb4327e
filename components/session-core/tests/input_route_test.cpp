/*
 * Checks the route that carries input from an application half to whatever sink the session half
 * has attached. InputRoute::create returns two pointers that compare equal, so a sink attached
 * through session is the one that send and move_pointer on application reach. The tests push
 * events through the application half, then compare what the sink recorded with the result that
 * came back. The last test sends from several threads while sinks are swapped, and checks that
 * both sides counted the same calls.
 */
#include "session_core/input.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

namespace input_route_test {

using namespace session_core::input;

// Records what reaches it and answers with a settable refusal.
class FakeSink : public InputSink {
 public:
  InputResult move_pointer(const PointerMove& move) override {
    moves.push_back(move);
    return answer;
  }
  InputResult send(const InputEvent& event) override {
    events.push_back(event);
    return answer;
  }
  std::vector<PointerMove> moves;
  std::vector<InputEvent> events;
  InputResult answer;
};

// Seven events of different kinds, exactly one of them a PointerMove. The counts of 1 move and 6
// other events expected below depend on that split, so adding a sample means changing them too.
const InputEvent sample_events[] = {
    KeyEvent{'a', true, false, 19},
    TextEvent{0x1F600},
    PointerMove{1.5, 2.5, 1},
    ButtonEvent{3, 4, Button::Other(4), 0x10, true},
    ScrollEvent{0, -10, 0, -1, 1, 0, true, false},
    GestureEvent{0, 1, 0, 1.25},
    ReleaseAllEvent{},
};

TEST(InputRoute, WithoutASinkEverythingIsNotConnected) {
  auto [session, application] = InputRoute::create();
  ASSERT_EQ(session, application);
  for (const auto& event : sample_events)
    EXPECT_EQ(application->send(event), std::unexpected(InputRefusal::NotConnected)) << event.index();
  EXPECT_EQ(application->move_pointer({}), std::unexpected(InputRefusal::NotConnected));
}

TEST(InputRoute, MovesGoToMovePointerAndTheRestToSend) {
  auto route = InputRoute::create();
  auto sink = std::make_shared<FakeSink>();
  route.session->attach(sink);
  for (const auto& event : sample_events) EXPECT_TRUE(route.application->send(event));
  ASSERT_EQ(sink->moves.size(), 1u);
  EXPECT_EQ(sink->moves[0], (PointerMove{1.5, 2.5, 1}));
  ASSERT_EQ(sink->events.size(), 6u);
  for (const auto& event : sink->events) EXPECT_FALSE(std::holds_alternative<PointerMove>(event));
  // KeyEvent and TextEvent take places 0 and 1, and the PointerMove goes to moves instead, so the
  // fourth sample ends up at index 2.
  EXPECT_EQ(sink->events[2], InputEvent(ButtonEvent{3, 4, Button::Other(4), 0x10, true}));
}

TEST(InputRoute, ReturnsTheSinksRefusal) {
  auto route = InputRoute::create();
  auto sink = std::make_shared<FakeSink>();
  sink->answer = std::unexpected(InputRefusal::Backpressure);
  route.session->attach(sink);
  EXPECT_EQ(route.application->send(TextEvent{'x'}), std::unexpected(InputRefusal::Backpressure));
  sink->answer = std::unexpected(InputRefusal::Closed);
  EXPECT_EQ(route.application->move_pointer({}), std::unexpected(InputRefusal::Closed));
}

TEST(InputRoute, AttachReplacesAndDetachRemovesTheSink) {
  auto route = InputRoute::create();
  auto first = std::make_shared<FakeSink>();
  auto second = std::make_shared<FakeSink>();
  route.session->attach(first);
  route.session->attach(second);
  EXPECT_EQ(first.use_count(), 1);  // the route let go of the earlier sink
  EXPECT_TRUE(route.application->send(ReleaseAllEvent{}));
  EXPECT_TRUE(first->events.empty());
  EXPECT_EQ(second->events.size(), 1u);
  route.session->detach();
  EXPECT_FALSE(route.application->attached());
  for (const auto& event : sample_events)
    EXPECT_EQ(route.application->send(event), std::unexpected(InputRefusal::NotConnected));
  // Still the one event from before detach, so none of the refused samples reached the old sink.
  EXPECT_EQ(second->events.size(), 1u);
  EXPECT_TRUE(second->moves.empty());
}

// A sink that only counts, safe to call from several threads at once.
class CountingSink : public InputSink {
 public:
  InputResult move_pointer(const PointerMove&) override {
    ++calls;
    return {};
  }
  InputResult send(const InputEvent&) override {
    ++calls;
    return {};
  }
  std::atomic<int> calls{0};
};

// A call that reports success must have reached exactly one sink, and a call that reached a sink
// must report success. Either kind of mismatch makes the two totals differ.
TEST(InputRoute, SendersAndAttachersRaceSafely) {
  auto route = InputRoute::create();
  std::atomic<bool> stop{false};
  std::vector<std::thread> senders;
  std::atomic<int> accepted{0};
  for (int t = 0; t < 3; ++t) {
    senders.emplace_back([&, t] {
      while (!stop) {
        const bool ok = t == 0 ? bool(route.application->move_pointer({})) : bool(route.application->send(TextEvent{'k'}));
        if (ok) ++accepted;
      }
    });
  }
  // Holds on to each sink after the route has dropped it, so its count can still be read at the
  // end.
  std::vector<std::shared_ptr<CountingSink>> sinks;
  for (int i = 0; i < 200; ++i) {
    auto sink = std::make_shared<CountingSink>();
    sinks.push_back(sink);
    route.session->attach(sink);
    std::this_thread::yield();
    // Every third round leaves the route without a sink until the next attach, while the other
    // rounds swap one sink directly for another.
    if (i % 3 == 0) route.session->detach();
  }
  stop = true;
  // All senders must be done before the sum, since a running call may have raised calls but not
  // yet accepted.
  for (auto& sender : senders) sender.join();
  int total = 0;
  for (const auto& sink : sinks) total += sink->calls;
  EXPECT_EQ(total, accepted.load());
}

}  // namespace input_route_test

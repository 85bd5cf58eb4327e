#include "rdp_engine/input/outbox.hpp"

#include <gtest/gtest.h>

#include <optional>
#include <vector>

namespace rdp_engine::input {
namespace outbox_test {

using session_core::input::InputRefusal;
using session_core::input::KeyEvent;
using session_core::input::PointerMove;

constexpr std::uint8_t kKeyA = 19;

struct Fixture {
  Fixture()
      : outbox(TranslatorSettings{session::KeyboardMode::Remote, {0, 1, 2}, host_input::FastPath}, false,
               Outbox::Hooks{[this] { ++wakes; },
                             [this](const session_core::error::SessionError& e) { stalled.push_back(e.message); }}) {}
  std::vector<InputRecord> take() {
    std::vector<InputRecord> out;
    outbox.take(out);
    return out;
  }
  // Fills the ring with repeats of a held key (5 bytes each) and moves (7 bytes) until exactly
  // `free` bytes are left.
  void fill_until(std::size_t free) {
    ASSERT_TRUE(outbox.send(KeyEvent{'a', true, false, kKeyA}));
    std::uint16_t x = 0;
    while (outbox.free_space() > free) {
      if ((outbox.free_space() - free) % 5 == 0) {
        ASSERT_TRUE(outbox.send(KeyEvent{'a', true, true, kKeyA}));
      } else {
        ASSERT_TRUE(outbox.send(PointerMove{static_cast<double>(++x), 0, 0}));
      }
    }
    ASSERT_EQ(outbox.free_space(), free);
  }
  int wakes = 0;
  std::vector<std::string> stalled;
  Outbox outbox;
};

TEST(Outbox, RefusesInputOnceLessThanTheInputRoomIsFree) {
  for (const std::size_t free : {kInputRoom - 1, kInputRoom}) {
    Fixture f;
    f.fill_until(free);
    const auto result = f.outbox.send(KeyEvent{'b', true, false, 20});
    if (free < kInputRoom) {
      EXPECT_EQ(result, std::unexpected(InputRefusal::Backpressure));
      ASSERT_EQ(f.stalled.size(), 1u);
      EXPECT_EQ(f.stalled.front(), "the server stopped reading; input has nowhere to go");
      // Refused again without translating, and reported once.
      EXPECT_EQ(f.outbox.send(KeyEvent{'b', false, false, 20}), std::unexpected(InputRefusal::Backpressure));
      EXPECT_EQ(f.stalled.size(), 1u);
      EXPECT_EQ(f.outbox.free_space(), free);
    } else {
      EXPECT_TRUE(result);
      EXPECT_TRUE(f.stalled.empty());
      EXPECT_EQ(f.outbox.free_space(), free - 5);
    }
  }
}

TEST(Outbox, TenMovesBecomeOneAheadOfTheNextClick) {
  Fixture f;
  EXPECT_FALSE(f.outbox.has_waiting());
  for (int i = 1; i <= 10; ++i) ASSERT_TRUE(f.outbox.move_pointer(PointerMove{i * 1.0, i * 2.0, 0}));
  EXPECT_EQ(f.wakes, 10);
  // A pending move alone is something to take.
  EXPECT_TRUE(f.outbox.has_waiting());
  EXPECT_EQ(f.take(), std::vector{(InputRecord{InputRecord::Kind::Mouse, kPointerMove, 0, 10, 20})});
  EXPECT_FALSE(f.outbox.has_waiting());
  EXPECT_TRUE(f.take().empty());
  f.outbox.move_pointer(PointerMove{30, 40, 0});
  f.outbox.send(session_core::input::ButtonEvent{30, 40, session_core::input::Button::Left, 0x01, true});
  EXPECT_TRUE(f.outbox.has_waiting());
  EXPECT_EQ(f.take(), (std::vector{InputRecord{InputRecord::Kind::Mouse, kPointerMove, 0, 30, 40},
                                   InputRecord{InputRecord::Kind::Mouse, kPointerDown | kPointerButton1, 0, 30, 40}}));
}

TEST(Outbox, ReleasesAreNeverDropped) {
  // Going view only releases what is held.
  Fixture f;
  f.outbox.send(KeyEvent{'a', true, false, kKeyA});
  f.take();
  f.outbox.set_view_only(true);
  EXPECT_EQ(f.take(), std::vector{(InputRecord{InputRecord::Kind::Keyboard, kKeyRelease, 0x1E, 0, 0})});
  f.outbox.send(KeyEvent{'a', true, false, kKeyA});
  EXPECT_TRUE(f.take().empty());

  // A release during a reactivation goes out after it; the move waits, the press is dropped.
  Fixture g;
  g.outbox.send(KeyEvent{'a', true, false, kKeyA});
  g.take();
  g.outbox.begin_reactivation();
  g.outbox.move_pointer(PointerMove{5, 5, 0});
  g.outbox.send(KeyEvent{'b', true, false, 20});
  g.outbox.send(KeyEvent{'a', false, false, kKeyA});
  EXPECT_TRUE(g.take().empty());
  g.outbox.end_reactivation(host_input::FastPath);
  EXPECT_EQ(g.take(), (std::vector{InputRecord{InputRecord::Kind::Keyboard, kKeyRelease, 0x1E, 0, 0},
                                   InputRecord{InputRecord::Kind::Mouse, kPointerMove, 0, 5, 5}}));

  // Closing hands over what waits and the releases of what is still held; then refuses.
  Fixture h;
  h.outbox.send(KeyEvent{'a', true, false, kKeyA});
  std::vector<InputRecord> last;
  h.outbox.close_and_release(last);
  EXPECT_EQ(last, (std::vector{InputRecord{InputRecord::Kind::Keyboard, 0, 0x1E, 0, 0},
                               InputRecord{InputRecord::Kind::Keyboard, kKeyRelease, 0x1E, 0, 0}}));
  EXPECT_EQ(h.outbox.send(KeyEvent{'a', true, false, kKeyA}), std::unexpected(InputRefusal::Closed));
  EXPECT_EQ(h.outbox.move_pointer(PointerMove{}), std::unexpected(InputRefusal::Closed));
}

}  // namespace outbox_test
}  // namespace rdp_engine::input

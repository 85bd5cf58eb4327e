/*
 * Checks how InputState splits window input between a session and the local UI. The tests feed it
 * shell events in window coordinates; what it forwards travels through an InputRoute to a
 * RecordingSink, and its keyboard grabs go to a FakeCapture. In these tests forward_pointer
 * answers true when the session took the event and false when it stays local. That answer follows
 * from the last pointer position, the picture's place, overlays, held buttons and focus, so the
 * order of calls inside a test matters. GoogleTest builds a new fixture for each test, so counters
 * and recorded input start empty.
 */
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <variant>
#include <vector>

#include "view/input/input_state.hpp"

namespace {

using namespace velmarquin::input;
using session_core::input::Button;
using session_core::input::ButtonEvent;
using session_core::input::GestureEvent;
using session_core::input::InputEvent;
using session_core::input::PointerMove;
using session_core::input::ReleaseAllEvent;
using session_core::input::ScrollEvent;

// Keeps pointer moves apart from the other events, so a test can count or index either list
// without skipping over the other. The order between a move and an event is therefore not
// recorded.
struct RecordingSink : session_core::input::InputSink {
  session_core::input::InputResult move_pointer(const PointerMove& move) override {
    moves.push_back(move);
    return {};
  }
  session_core::input::InputResult send(const InputEvent& event) override {
    events.push_back(event);
    return {};
  }
  std::vector<PointerMove> moves;
  std::vector<InputEvent> events;
};

// Stands in for the system keyboard grab. A refused begin still counts in begun and still stores
// its target; end drops the target, so the fake doesn't keep the route alive after a grab.
struct FakeCapture : KeyboardCapture {
  std::expected<void, std::string> begin(std::shared_ptr<session_core::input::InputRoute> target) override {
    ++begun;
    // The parameter hides the field of the same name, hence the explicit this.
    this->target = std::move(target);
    if (refuse) return std::unexpected(std::string("refused"));
    return {};
  }
  void end(const KeyboardGrab& grab) override {
    ++ended;
    last_hook = grab.hook_installed;
    target.reset();
  }
  bool refuse = false;
  int begun = 0;
  int ended = 0;
  bool last_hook = false;
  std::shared_ptr<session_core::input::InputRoute> target;
};

// A 1000 x 500 framebuffer drawn at half size (500 x 250) at (50, 25) inside a view whose
// origin is (200, 100) in the window: the picture covers window x 250..750, y 125..375.
class SessionInput : public testing::Test {
 protected:
  // The window has to have focus before a pointer over the picture can grab the keyboard, so focus
  // is given here. No pointer position is sent: until a test calls move, wheel and gesture events
  // stay local.
  void SetUp() override {
    route_ = std::make_shared<session_core::input::InputRoute>();
    route_->attach(sink_);
    state_.set_session(route_);
    state_.set_view(ViewGeometry{200, 100, {50, 25, 500, 250, 1000, 500}}, 1.5);
    state_.forward_pointer(FocusChanged{true});
  }

  bool move(double x, double y) { return state_.forward_pointer(PointerMoved{x, y}); }
  bool press(Button b = Button::Left) { return state_.forward_pointer(ButtonInput{b, true}); }
  bool release(Button b = Button::Left) { return state_.forward_pointer(ButtonInput{b, false}); }
  std::size_t release_alls() const {
    std::size_t n = 0;
    // holds_alternative yields a bool, which adds 0 or 1.
    for (const auto& e : sink_->events) n += std::holds_alternative<ReleaseAllEvent>(e);
    return n;
  }

  std::shared_ptr<RecordingSink> sink_ = std::make_shared<RecordingSink>();
  std::shared_ptr<session_core::input::InputRoute> route_;
  // Has to be declared before state_, whose initializer copies this pointer; members are
  // initialized in declaration order.
  std::shared_ptr<FakeCapture> capture_ = std::make_shared<FakeCapture>();
  InputState state_{capture_};
};

// With the fixture's geometry a window point maps to ((x - 250) * 2, (y - 125) * 2), rounded down:
// 250.9 gives 1.8 and so column 1, 749.9 gives 999.8 and so column 999. Points outside still get a
// pixel, clamped to 0..999 and 0..499, which drags out of the picture rely on.
TEST_F(SessionInput, WindowPointsMapToFramebufferPixels) {
  struct Case {
    double x, y;
    bool in_picture;
    double fb_x, fb_y;
  };
  const Case cases[] = {
      {250, 125, true, 0, 0},
      {250.9, 125.9, true, 1, 1},
      {500, 250, true, 500, 250},
      {749.9, 374.9, true, 999, 499},
      {750, 300, false, 999, 350},     // the right edge is outside, clamped to the last column
      {100, 50, false, 0, 0},
      {5000, -5000, false, 999, 0},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(state_.in_picture({c.x, c.y}), c.in_picture) << c.x << "," << c.y;
    const auto fb = state_.framebuffer_point({c.x, c.y});
    EXPECT_EQ(fb.x, c.fb_x) << c.x << "," << c.y;
    EXPECT_EQ(fb.y, c.fb_y) << c.x << "," << c.y;
  }
}

TEST_F(SessionInput, EnteringThePictureGrabsTheKeyboardAndLeavingReleasesIt) {
  EXPECT_FALSE(move(100, 100));
  EXPECT_FALSE(state_.grab());
  EXPECT_TRUE(move(500, 250));
  ASSERT_TRUE(state_.grab());
  EXPECT_TRUE(state_.grab()->hook_installed);
  EXPECT_EQ(capture_->target, route_);
  // One recorded move shows that the earlier one at (100, 100) was not forwarded.
  ASSERT_EQ(sink_->moves.size(), 1u);
  EXPECT_EQ(sink_->moves[0], (PointerMove{500, 250, 0}));
  EXPECT_TRUE(state_.forward_pointer(KeyInput{}));

  EXPECT_FALSE(move(100, 100));
  EXPECT_FALSE(state_.grab());
  EXPECT_EQ(capture_->ended, 1);
  EXPECT_EQ(release_alls(), 1u);
  EXPECT_FALSE(state_.forward_pointer(KeyInput{}));
}

TEST_F(SessionInput, AnOverlayInsideThePictureKeepsThePointerLocal) {
  // Overlay rectangles are in window coordinates: this one covers x 600..700, y 300..350, so (650,
  // 320) is over the overlay and over the picture at once.
  state_.set_overlay(2, {true, 600, 300, 100, 50});
  EXPECT_TRUE(move(500, 250));
  EXPECT_FALSE(move(650, 320));
  EXPECT_FALSE(state_.inside());
  // With the left button held over the overlay, the drag continues without a drag-out.
  EXPECT_TRUE(move(500, 250));
  EXPECT_TRUE(press());
  EXPECT_TRUE(move(650, 320));
  EXPECT_FALSE(state_.take_drag_out_requested());
}

// set_overlay judges the last known pointer position again. The pointer rests at (500, 250),
// within the first overlay's 400..600 by 200..300, so the grab ends and returns with no move in
// between.
TEST_F(SessionInput, AnOverlayComingOrGoingUnderTheRestingPointerMovesTheKeyboard) {
  EXPECT_TRUE(move(500, 250));
  ASSERT_TRUE(state_.grab());
  state_.set_overlay(3, {true, 400, 200, 200, 100});
  EXPECT_FALSE(state_.inside());
  EXPECT_FALSE(state_.grab());
  EXPECT_FALSE(state_.forward_pointer(KeyInput{}));
  state_.set_overlay(3, {});
  EXPECT_TRUE(state_.inside());
  EXPECT_TRUE(state_.grab());
  EXPECT_TRUE(state_.forward_pointer(KeyInput{}));
  // Beside the pointer, an overlay leaves the keyboard where it is.
  state_.set_overlay(3, {true, 600, 300, 100, 50});
  EXPECT_TRUE(state_.grab());
}

// A sign-in card answered with a click closes before the session connects: the session and its
// picture then arrive under the resting pointer, which must take the keys without a move.
TEST_F(SessionInput, ASessionArrivingUnderTheRestingPointerTakesTheKeyboard) {
  state_.set_overlay(3, {true, 400, 200, 200, 100});
  EXPECT_FALSE(move(500, 250));
  EXPECT_FALSE(press());
  // The release matters: a button still held from a local press would keep later input local.
  EXPECT_FALSE(release());
  state_.set_overlay(3, {});
  state_.set_session(nullptr);
  EXPECT_FALSE(state_.grab());
  state_.set_session(route_);
  // Setting a null session also dropped the picture's geometry, so the pointer is over nothing
  // until set_view is called again. Swapping one session directly for another, as at the end of
  // this test, keeps the geometry.
  EXPECT_FALSE(state_.grab()) << "no picture yet";
  state_.set_view(ViewGeometry{200, 100, {50, 25, 500, 250, 1000, 500}}, 1.5);
  EXPECT_TRUE(state_.inside());
  ASSERT_TRUE(state_.grab());
  EXPECT_TRUE(state_.forward_pointer(KeyInput{}));
  // A new session replacing the shown one under the pointer keeps the keys with the session.
  state_.set_session(std::make_shared<session_core::input::InputRoute>());
  EXPECT_TRUE(state_.inside());
  EXPECT_TRUE(state_.grab());
}

TEST_F(SessionInput, ADragThatLeavesThePictureFollowsClampedAndRequestsADragOut) {
  move(500, 250);
  ASSERT_TRUE(press());
  EXPECT_TRUE(move(900, 250));
  // Window x 900 maps to 1300 and is clamped to the last column, 999. The final 1 is the mask of
  // the held left button.
  EXPECT_EQ(sink_->moves.back(), (PointerMove{999, 250, 1}));
  EXPECT_TRUE(state_.take_drag_out_requested());
  // Taking the request clears it, and further moves in the same drag don't raise it again.
  EXPECT_FALSE(state_.take_drag_out_requested());
  // The held button keeps the grab although the pointer is outside; it ends with the release.
  EXPECT_TRUE(state_.grab());
  EXPECT_TRUE(move(950, 260));
  EXPECT_FALSE(state_.take_drag_out_requested());

  EXPECT_TRUE(release());
  EXPECT_TRUE(state_.take_drag_out_released());
  EXPECT_FALSE(state_.grab());
  // Ending the grab appends a ReleaseAllEvent after the button's own release, so the release is
  // second from the end. Its position comes from the last move: y 260 gives (260 - 125) * 2 = 270.
  const auto* up = std::get_if<ButtonEvent>(&sink_->events[sink_->events.size() - 2]);
  ASSERT_NE(up, nullptr);
  EXPECT_EQ(*up, (ButtonEvent{999, 270, Button::Left, 0, false}));
  EXPECT_TRUE(std::holds_alternative<ReleaseAllEvent>(sink_->events.back()));
}

TEST_F(SessionInput, AButtonPressedOverTheLocalUiIsNeverSent) {
  move(100, 100);
  EXPECT_FALSE(press());
  EXPECT_EQ(state_.local_buttons(), 1);
  // The button went down outside the picture, so the whole drag belongs to the local UI, even the
  // part that crosses the picture.
  EXPECT_FALSE(move(500, 250));
  EXPECT_FALSE(release());
  EXPECT_EQ(state_.local_buttons(), 0);
  EXPECT_TRUE(sink_->events.empty());
  EXPECT_TRUE(sink_->moves.empty());
}

TEST_F(SessionInput, ExtraButtonsUseTheirMaskBits) {
  move(500, 250);
  EXPECT_TRUE(press(shell_button(4)));
  EXPECT_EQ(state_.session_buttons(), 1 << 4);
  // Numbers too large for the button type stop at 255, and that button shares the highest mask
  // bit, 7.
  EXPECT_TRUE(press(shell_button(300)));
  EXPECT_EQ(state_.session_buttons(), (1 << 4) | (1 << 7));
  EXPECT_EQ(shell_button(300), Button::Other(255));
}

TEST_F(SessionInput, LosingFocusReleasesAndRegainingItInsideGrabsAgain) {
  move(500, 250);
  ASSERT_TRUE(state_.grab());
  state_.forward_pointer(FocusChanged{false});
  EXPECT_FALSE(state_.grab());
  // The pointer position survives the loss of focus, so no new move is needed.
  state_.forward_pointer(FocusChanged{true});
  EXPECT_TRUE(state_.grab());
}

TEST_F(SessionInput, WheelEvents) {
  struct Case {
    ShellEvent event;
    ScrollEvent expected;
  };
  // Pixel deltas are divided by the scale, and ten logical pixels make a line: 3 / 1.5 = 2 pixels,
  // or 0.2 lines. Line deltas pass through unchanged.
  const Case cases[] = {
      // 30 physical pixels at scale 1.5 are 20 logical pixels, 2 lines.
      {PixelWheel{0, 30, ShellPhase::Moved}, {0, 20, 0, 2, 4, 0, true, false}},
      {PixelWheel{-15, 0, ShellPhase::Started}, {-10, 0, -1, 0, 1, 0, true, false}},
      {PixelWheel{0, 3, ShellPhase::Ended}, {0, 2, 0, 0.2, 8, 0, true, false}},
      {PixelWheel{0, 3, ShellPhase::Cancelled}, {0, 2, 0, 0.2, 16, 0, true, false}},
      {LineWheel{0, 1}, {0, 1, 0, 1, 0, 0, false, false}},
      {LineWheel{0, 0.5f}, {0, 0.5, 0, 0.5, 0, 0, true, false}},
  };
  move(500, 250);
  for (const auto& c : cases) {
    sink_->events.clear();
    EXPECT_TRUE(state_.forward_pointer(c.event));
    ASSERT_EQ(sink_->events.size(), 1u);
    const auto* scroll = std::get_if<ScrollEvent>(&sink_->events[0]);
    ASSERT_NE(scroll, nullptr);
    EXPECT_EQ(scroll->delta_x, c.expected.delta_x);
    EXPECT_EQ(scroll->delta_y, c.expected.delta_y);
    EXPECT_DOUBLE_EQ(scroll->line_x, c.expected.line_x);
    EXPECT_DOUBLE_EQ(scroll->line_y, c.expected.line_y);
    EXPECT_EQ(scroll->phase, c.expected.phase);
    EXPECT_EQ(scroll->precise, c.expected.precise);
  }
}

TEST_F(SessionInput, AScaleOfZeroCountsAsOneAndAWheelOutsideStaysLocal) {
  state_.set_view(ViewGeometry{200, 100, {50, 25, 500, 250, 1000, 500}}, 0);
  EXPECT_FALSE(state_.forward_pointer(PixelWheel{0, 30, ShellPhase::Moved}));
  move(500, 250);
  EXPECT_TRUE(state_.forward_pointer(PixelWheel{0, 30, ShellPhase::Moved}));
  // Treated as scale 1, the 30 physical pixels stay 30.
  EXPECT_EQ(std::get<ScrollEvent>(sink_->events.back()).delta_y, 30);
}

TEST_F(SessionInput, GesturesFillValueAndPhase) {
  EXPECT_FALSE(state_.forward_pointer(Pinch{0.5, ShellPhase::Started}));
  move(500, 250);
  EXPECT_TRUE(state_.forward_pointer(Pinch{0.25, ShellPhase::Moved}));
  EXPECT_TRUE(state_.forward_pointer(Rotation{-3.5f, ShellPhase::Cancelled}));
  EXPECT_TRUE(state_.forward_pointer(DoubleTap{}));
  EXPECT_TRUE(state_.forward_pointer(TouchpadPressure{0.5f, 2}));
  ASSERT_EQ(sink_->events.size(), 4u);
  // The second value is the phase, numbered differently from the wheel's: Moved is 1 here and 4
  // there, Cancelled 2 here and 16 there.
  EXPECT_EQ(std::get<GestureEvent>(sink_->events[0]), (GestureEvent{0, 1, 0, 0.25}));
  EXPECT_EQ(std::get<GestureEvent>(sink_->events[1]), (GestureEvent{1, 2, 0, -3.5}));
  EXPECT_EQ(std::get<GestureEvent>(sink_->events[2]), (GestureEvent{2, 0, 0, 0}));
  EXPECT_EQ(std::get<GestureEvent>(sink_->events[3]), (GestureEvent{4, 0, 2, 0.5}));
}

TEST_F(SessionInput, AGrabWithoutTheSystemGrabStillTakesKeys) {
  // Must be set before the move, because entering the picture is what calls begin.
  capture_->refuse = true;
  move(500, 250);
  ASSERT_TRUE(state_.grab());
  EXPECT_FALSE(state_.grab()->hook_installed);
  EXPECT_TRUE(state_.forward_pointer(KeyInput{}));
  state_.set_session(nullptr);
  EXPECT_FALSE(capture_->last_hook);
  EXPECT_FALSE(state_.forward_pointer(PointerMoved{500, 250}));
}

TEST_F(SessionInput, ReleasingWithNothingHeldSendsNothing) {
  state_.release_keyboard();
  EXPECT_TRUE(sink_->events.empty());
  // Without a grab there is nothing to end, so neither the capture nor the session hears of it.
  EXPECT_EQ(capture_->ended, 0);
}

TEST_F(SessionInput, FileDrags) {
  namespace e = file_drag_event;
  // Files dragged in while a button is held are ignored.
  move(100, 100);
  press();
  EXPECT_EQ(state_.file_drag(FileDragPhase::Enter, Point{500, 250}), FileDragEvent(e::Ignored{}));
  release();

  EXPECT_EQ(state_.file_drag(FileDragPhase::Enter, Point{100, 100}), FileDragEvent(e::Ignored{}));
  // The hover is noted even while the files are outside the picture; entering it is reported by a
  // later Move.
  EXPECT_EQ(state_.file_hover(), 1);
  EXPECT_EQ(state_.file_drag(FileDragPhase::Move, Point{500, 250}), FileDragEvent(e::Entered{{500, 250}}));
  EXPECT_EQ(state_.file_drag(FileDragPhase::Move, Point{502, 250}), FileDragEvent(e::Moved{}));
  EXPECT_EQ(sink_->moves.back(), (PointerMove{504, 250, 0}));
  // A drop without a point uses the last one, window x 502, which is (502 - 250) * 2 = 504 in the
  // framebuffer.
  EXPECT_EQ(state_.file_drag(FileDragPhase::Drop, std::nullopt), FileDragEvent(e::Dropped{{504, 250}}));
  EXPECT_EQ(state_.file_hover(), 0);

  // A drop after the drag moved off the picture is not for the session.
  state_.file_drag(FileDragPhase::Enter, Point{500, 250});
  EXPECT_EQ(state_.file_drag(FileDragPhase::Move, Point{100, 100}), FileDragEvent(e::Left{}));
  EXPECT_EQ(state_.file_drag(FileDragPhase::Drop, Point{100, 100}), FileDragEvent(e::Ignored{}));
}

}  // namespace

#include "vnc_engine/session/input.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>
#include <vector>

namespace input_test {

namespace in = session_core::input;
using namespace vnc_engine::session::input;
using session_core::error::SessionErrorKind;

std::uint16_t u16(const std::uint8_t* p) { return static_cast<std::uint16_t>(p[0] << 8 | p[1]); }
std::uint32_t u32(const std::uint8_t* p) { return static_cast<std::uint32_t>(u16(p)) << 16 | u16(p + 2); }

// Plain key and pointer messages as "K+ffe1" / "K-61" / "P4@10,20".
std::vector<std::string> decode(std::span<const std::uint8_t> bytes) {
  std::vector<std::string> out;
  std::size_t at = 0;
  while (at < bytes.size()) {
    const std::uint8_t* m = bytes.data() + at;
    if (m[0] == 4) {
      out.push_back(fmt::format("K{}{:x}", m[1] ? '+' : '-', u32(m + 4)));
      at += 8;
    } else if (m[0] == 5) {
      out.push_back(fmt::format("P{}@{},{}", m[1], u16(m + 2), u16(m + 4)));
      at += 6;
    } else {
      out.push_back(fmt::format("type {}", m[0]));
      break;
    }
  }
  return out;
}

using Wire = std::vector<std::string>;

class Serializer : public ::testing::Test {
 protected:
  Wire send(const in::InputEvent& event) {
    auto result = serialize_event(state, event, queue, false);
    EXPECT_TRUE(result.has_value()) << result.error().message;
    return take();
  }
  Wire take() {
    auto wire = decode(queue.readable());
    (void)queue.consume(queue.readable_len());
    return wire;
  }
  static in::KeyEvent key(std::uint8_t code, bool pressed, std::uint32_t character = in::no_character) {
    return in::KeyEvent{character, pressed, false, code};
  }

  InputState state;
  FixedBuffer queue{65536};
};

TEST(KeysymForKey, FollowsTheKeyTables) {
  struct Case {
    std::uint8_t code;
    std::uint32_t character;
    bool modifiers;
    bool apple;
    std::optional<std::uint32_t> keysym;
  };
  constexpr auto none = in::no_character;
  const Case cases[] = {
      {key::Enter, 0x0D, false, false, 0xFF0D},
      {key::Home, none, false, true, 0xFF58},
      {key::Home, none, false, false, 0xFF50},
      {key::Insert, none, false, true, 0xFF6A},
      {key::Insert, none, false, false, 0xFF63},
      {key::AltLeft, none, false, true, 0xFFE7},
      {key::AltRight, none, false, false, 0xFFE9},
      {key::MetaLeft, none, false, false, 0xFFEB},
      {key::Fn, none, false, true, 0xFFED},
      {key::Fn, none, false, false, std::nullopt},
      {key::F1, none, false, false, 0xFFBE},
      {key::F24, none, false, false, 0xFFD5},
      {key::Numpad9, '9', false, false, 0xFFB9},
      {key::NumpadEnter, 0x0D, false, false, 0xFF8D},
      {key::Delete, 0x7F, false, false, 0xFFFF},
      {key::KeyC, 0x03, true, false, 0x63},
      {key::Digit0 + 1, '!', true, false, 0x31},
      {key::Space, ' ', false, false, 0x20},
      {key::KeyA, 0xE9, false, false, 0xE9},
      {key::KeyA + 4, 0x20AC, false, false, 0x10020AC},
      {key::KeyA, none, false, false, std::nullopt},
      {key::NumpadComma, none, true, false, std::nullopt},
      {key::IntlBackslash, none, false, false, 0xA7},
      {key::IntlBackslash, '<', true, true, 0xA4},
      {key::IntlBackslash, 0xB1, false, true, 0xA4},
      {key::IntlBackslash, '<', false, true, '<'},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(keysym_for_key(c.code, c.character, c.modifiers, c.apple), c.keysym)
        << "code " << int(c.code) << " character " << c.character;
  }
}

TEST(MacKeyCode, CoversTheTableEdges) {
  EXPECT_EQ(mac_key_code(key::Backquote), 0x32);
  EXPECT_EQ(mac_key_code(key::KeyA), 0x00);
  EXPECT_EQ(mac_key_code(key::CapsLock), 0x39);
  EXPECT_EQ(mac_key_code(65), std::nullopt);  // KanaMode
  EXPECT_EQ(mac_key_code(131), 0x48);         // AudioVolumeUp
  EXPECT_EQ(mac_key_code(149), std::nullopt);
  EXPECT_EQ(mac_key_code(200), std::nullopt);
}

TEST_F(Serializer, ReleaseUsesTheKeysymSentAtPress) {
  EXPECT_EQ(send(key(key::ShiftLeft, true)), Wire{"K+ffe1"});
  EXPECT_EQ(send(key(key::KeyA, true, 'A')), Wire{"K+41"});
  EXPECT_EQ(send(key(key::ShiftLeft, false)), Wire{"K-ffe1"});
  EXPECT_EQ(send(key(key::KeyA, false, 'a')), Wire{"K-41"});
  EXPECT_TRUE(state.held_keysyms.empty());
  EXPECT_TRUE(state.held_keys.empty());
}

TEST_F(Serializer, ControlCombinationsSendThePositionLetter) {
  EXPECT_EQ(send(key(key::ControlLeft, true)), Wire{"K+ffe3"});
  EXPECT_EQ(send(key(key::KeyC, true, 0x03)), Wire{"K+63"});
  EXPECT_EQ(send(key(key::KeyC, false, 0x03)), Wire{"K-63"});
  EXPECT_EQ(send(key(key::ControlLeft, false)), Wire{"K-ffe3"});
  EXPECT_EQ(state.modifier_bits, 0);
  EXPECT_EQ(send(key(key::KeyC, true, 'c')), Wire{"K+63"});
}

TEST_F(Serializer, ModifierRolesRemapKeysAndKeepTheSide) {
  state.alt_role = 0;      // Alt acts as Meta
  state.meta_role = 2;     // Meta acts as Control
  EXPECT_EQ(send(key(key::AltRight, true)), Wire{"K+ffeb"});
  EXPECT_EQ(state.modifier_bits, 1u << 1);
  EXPECT_EQ(send(key(key::MetaLeft, true)), Wire{"K+ffe3"});
  EXPECT_EQ(state.modifier_bits, (1u << 1) | (1u << 2));
  EXPECT_EQ(send(key(key::AltRight, false)), Wire{"K-ffeb"});
  EXPECT_EQ(send(key(key::MetaLeft, false)), Wire{"K-ffe3"});
  EXPECT_EQ(state.modifier_bits, 0);
}

TEST_F(Serializer, AtMost64DifferentKeysymsAreHeld) {
  for (std::uint32_t i = 0; i < 64; ++i) ASSERT_EQ(send(key(key::KeyA, true, 0x100 + i)).size(), 1u);
  // Pressing an already held keysym again does not count twice.
  EXPECT_EQ(send(key(key::KeyA + 1, true, 0x100)), Wire{"K+1000100"});
  const auto refused = serialize_event(state, key(key::KeyC, true, 0x200), queue, false);
  ASSERT_FALSE(refused.has_value());
  EXPECT_EQ(refused.error().kind, SessionErrorKind::InputBackpressure);
  EXPECT_EQ(refused.error().message, "too many simultaneously pressed keys");
  EXPECT_TRUE(queue.empty());
  EXPECT_EQ(state.held_keysyms.size(), 64u);
}

TEST_F(Serializer, CapsLockFollowsTheLockFlag) {
  EXPECT_EQ(send(key(key::CapsLock, true)), (Wire{"K+ffe5", "K-ffe5"}));
  EXPECT_EQ(send(key(key::CapsLock, true)), Wire{});
  EXPECT_EQ(send(key(key::CapsLock, false)), (Wire{"K+ffe5", "K-ffe5"}));
  state.apple_host = true;
  EXPECT_EQ(send(key(key::CapsLock, true)), Wire{"K+ffe5"});
  EXPECT_EQ(send(key(key::CapsLock, false)), Wire{"K-ffe5"});
}

TEST_F(Serializer, TextSendsDownAndUpOfTheCharacterKeysym) {
  EXPECT_EQ(send(in::TextEvent{0x20AC}), (Wire{"K+10020ac", "K-10020ac"}));
  EXPECT_EQ(send(in::TextEvent{0xE9}), (Wire{"K+e9", "K-e9"}));
}

TEST_F(Serializer, WheelScrollSendsClicksAndKeepsTheRemainder) {
  struct Case {
    double delta_x, delta_y;
    std::size_t clicks;
    std::uint8_t bit;
    double remainder_x, remainder_y;
  };
  const Case cases[] = {
      {0, 2.5, 2, 8, 0, 0.5},   // two button-4 clicks, 0.5 kept
      {0, 0.5, 1, 8, 0, 0},     // the kept half completes a click
      {0, -1, 1, 16, 0, 0},
      {1.2, 0, 1, 32, 0.2, 0},
      {-1.2, 0, 1, 64, -0.0, 0},  // 0.2 - 1.2
      {0, 40, 16, 8, -0.0, 24},   // at most 16 clicks per event
  };
  for (const auto& c : cases) {
    in::ScrollEvent scroll;
    scroll.delta_x = c.delta_x;
    scroll.delta_y = c.delta_y;
    const auto wire = send(scroll);
    ASSERT_EQ(wire.size(), 2 * c.clicks) << c.delta_x << "," << c.delta_y;
    EXPECT_EQ(wire[0], fmt::format("P{}@0,0", c.bit));
    EXPECT_EQ(wire[1], "P0@0,0");
    EXPECT_NEAR(state.scroll_remainder_x, c.remainder_x, 1e-9);
    EXPECT_NEAR(state.scroll_remainder_y, c.remainder_y, 1e-9);
  }
}

TEST_F(Serializer, PointerCoordinatesAreClampedRoundedAndScaled) {
  struct Case {
    double x, y;
    std::optional<PointerScale> scale;
    std::string wire;
  };
  const double nan = std::numeric_limits<double>::quiet_NaN();
  const double inf = std::numeric_limits<double>::infinity();
  const Case cases[] = {
      {-3.7, nan, std::nullopt, "P0@0,0"},
      {70000.2, inf, std::nullopt, "P0@65535,0"},
      {10.5, 2.49, std::nullopt, "P0@11,2"},
      {1439, 899, PointerScale{2880, 1800, 1440, 900}, "P0@2879,1799"},
      {720, 450, PointerScale{2880, 1800, 1440, 900}, "P0@1441,901"},
      {5, 5, PointerScale{0, 100, 1, 100}, "P0@0,5"},
  };
  for (const auto& c : cases) {
    state.pointer_scale = c.scale;
    EXPECT_EQ(send(in::PointerMove{c.x, c.y, 0}), Wire{c.wire}) << c.x << "," << c.y;
  }
}

TEST_F(Serializer, AppleHostsSwapMiddleAndRightButtons) {
  state.apple_host = true;
  EXPECT_EQ(send(in::ButtonEvent{1, 2, in::Button::Right, 4, true}), Wire{"P2@1,2"});
  EXPECT_EQ(send(in::ButtonEvent{1, 2, in::Button::Middle, 2 | 4, true}), Wire{"P6@1,2"});
  state.drop_held = true;
  EXPECT_EQ(send(in::PointerMove{1, 2, 2}), Wire{"P5@1,2"});
}

TEST_F(Serializer, ReleaseAllLiftsKeysInPressOrderThenButtons) {
  send(key(key::ShiftLeft, true));
  send(key(key::KeyA, true, 'A'));
  send(in::ButtonEvent{3, 4, in::Button::Left, 1, true});
  EXPECT_EQ(send(in::ReleaseAllEvent{}), (Wire{"K-ffe1", "K-41", "P0@3,4"}));
  EXPECT_EQ(send(in::ReleaseAllEvent{}), Wire{});
}

TEST_F(Serializer, ViewOnlyAndUnsupportedEventsSendNothing) {
  EXPECT_TRUE(serialize_event(state, key(key::KeyA, true, 'a'), queue, true).has_value());
  EXPECT_TRUE(state.held_keysyms.empty());
  EXPECT_EQ(send(in::GestureEvent{0, 0, 1, 1.5}), Wire{});  // no gesture support
  state.gestures = true;
  EXPECT_EQ(send(in::GestureEvent{9, 0, 1, 1.5}), Wire{});
  EXPECT_TRUE(queue.empty());
}

TEST_F(Serializer, AFullQueueIsBackpressure) {
  FixedBuffer tiny(7);
  const auto result = serialize_event(state, key(key::KeyA, true, 'a'), tiny, false);
  ASSERT_FALSE(result.has_value());
  EXPECT_EQ(result.error().kind, SessionErrorKind::InputBackpressure);
  EXPECT_EQ(result.error().message, "fixed I/O buffer is full");
  EXPECT_EQ(state.held_keysyms.size(), 1u);  // state changes before the push stay
}

TEST_F(Serializer, GestureScrollIsOneAppleEvent) {
  state.gestures = true;
  state.last_x = 300;
  state.last_y = 200;
  in::ScrollEvent scroll{1.5, -2.0, 1.0, -0.5, 1 | 4, 8, false, false};
  ASSERT_TRUE(serialize_event(state, scroll, queue, false).has_value());
  const auto m = queue.readable();
  ASSERT_EQ(m.size(), 58u);
  EXPECT_EQ(m[0], 23);
  EXPECT_EQ(u16(&m[8]), 1);                                          // line_x
  EXPECT_EQ(u16(&m[10]), 0xFFFF);                                    // line_y -0.5 rounds away from zero
  EXPECT_EQ(static_cast<std::int32_t>(u32(&m[14])), 65536);          // line_x * 65536
  EXPECT_EQ(static_cast<std::int32_t>(u32(&m[18])), -32768);         // line_y * 65536
  EXPECT_EQ(static_cast<std::int32_t>(u32(&m[26])), 15);             // delta_x * 10
  EXPECT_EQ(static_cast<std::int32_t>(u32(&m[30])), -20);            // delta_y * 10
  EXPECT_EQ(u32(&m[38]), 1u);                                        // phase: began wins
  EXPECT_EQ(u32(&m[42]), 3u);                                        // momentum: ended
  EXPECT_EQ(u32(&m[50]), 0u);                                        // flags
  EXPECT_EQ(u16(&m[54]), 300);
  EXPECT_EQ(u16(&m[56]), 200);
}

Clock::time_point g_now{};
Clock::time_point fake_now() { return g_now; }

TEST_F(Serializer, EncryptedEventsCarryTheElapsedTime) {
  std::array<std::uint8_t, 16> key_bytes{};
  for (std::size_t i = 0; i < key_bytes.size(); ++i) key_bytes[i] = static_cast<std::uint8_t>(0xA0 + i);
  state.encryption.emplace(Encryption{vnc_engine::apple_record::InputCipher(key_bytes), std::nullopt});
  state.now = &fake_now;
  const auto opener = vnc_engine::auth::aes128_cipher(key_bytes);
  auto open = [&](std::size_t at) {
    std::array<std::uint8_t, 16> block{};
    std::copy_n(queue.readable().data() + at + 2, 16, block.begin());
    opener.decrypt_block(block);
    return block;
  };

  g_now = Clock::time_point(std::chrono::seconds(100));
  ASSERT_TRUE(serialize_event(state, key(key::KeyA, true, 'a'), queue, false).has_value());
  g_now += std::chrono::microseconds(2500);
  ASSERT_TRUE(serialize_event(state, in::PointerMove{7, 9, 1}, queue, false).has_value());
  ASSERT_EQ(queue.readable_len(), 36u);
  EXPECT_EQ(queue.readable()[0], 16);
  EXPECT_EQ(queue.readable()[1], 1);  // KeyA has a native code
  const auto k = open(0);
  EXPECT_EQ(k[0], 0xFF);
  EXPECT_EQ(k[1], 1);
  EXPECT_EQ(u32(&k[2]), 0x61u);
  EXPECT_EQ(u32(&k[6]), 0u);  // first event
  EXPECT_EQ(u16(&k[12]), 0x002C);
  EXPECT_EQ(u16(&k[14]), 0x00);
  EXPECT_EQ(queue.readable()[19], 0);
  const auto p = open(18);
  EXPECT_EQ(u32(&p[6]), 2500u);
  EXPECT_EQ(p[10], 0xFF);
  EXPECT_EQ(p[11], 1);
  EXPECT_EQ(u16(&p[12]), 7);
  EXPECT_EQ(u16(&p[14]), 9);
}

}  // namespace input_test

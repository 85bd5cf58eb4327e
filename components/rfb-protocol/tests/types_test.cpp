/*
 * Pins the wire layout of the handshake pieces: version banner, pixel format, Apple prefix,
 * session record, acknowledgement and select message. Small builders make a valid image, which the
 * tests then patch or cut short. Two kinds of failure are kept apart: short input returns
 * need_more_input with the exact number of missing bytes, while complete but wrong input returns
 * an error about its content. The acknowledgement embeds a session record, so its tests reuse
 * session_record and expect the record's errors to come through unchanged.
 */
#include "rfb_protocol/types.hpp"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "test_bytes.hpp"

namespace rfb_protocol::types {
namespace types_test {

using testing::bytes;
using testing::hex;

// Each banner is 12 bytes long, so a rejection comes from its content and not from its length.
// Digits must fill all three places, so a space in place of a leading zero is refused.
TEST(VersionBanner, ParsesDigitsAndRejectsEverythingElse) {
  struct Case {
    std::string_view banner;
    std::optional<RfbVersion> version;
  };
  const Case cases[] = {
      {"RFB 003.008\n", RfbVersion{3, 8}},
      {"RFB 003.889\n", RfbVersion{3, 889}},
      {"RFB 999.000\n", RfbVersion{999, 0}},
      {"RFB 003.00x\n", std::nullopt},
      {"RFB 003.008\r", std::nullopt},
      {"RFB-003.008\n", std::nullopt},
      {"rfb 003.008\n", std::nullopt},
      {"RFB 003,008\n", std::nullopt},
      {"RFB  03.008\n", std::nullopt},
  };
  for (const auto& c : cases) {
    const auto parsed = RfbVersion::parse(bytes(c.banner));
    if (c.version) {
      ASSERT_TRUE(parsed) << c.banner;
      EXPECT_EQ(*parsed, *c.version);
    } else {
      ASSERT_FALSE(parsed) << c.banner;
      EXPECT_EQ(parsed.error().kind(), ProtocolErrorKind::InvalidVersionBanner);
    }
  }
}

TEST(VersionBanner, ShortInputAsksForTheRest) {
  // Tries each shorter prefix, including none at all. After 4 of the 12 bytes, for example, the
  // error must ask for the other 8.
  for (std::size_t n = 0; n < kVersionBannerSize; ++n) {
    const auto parsed = RfbVersion::parse(bytes(std::string_view("RFB 003.008\n").substr(0, n)));
    ASSERT_FALSE(parsed);
    EXPECT_EQ(parsed.error(), ProtocolError::need_more_input(kVersionBannerSize - n));
  }
}

// Capping keeps each number at three digits and so the banner at its fixed size; 65535 is written
// as 999 and not cut to some of its digits.
TEST(VersionBanner, WritesThreeDigitsCappedAt999) {
  EXPECT_EQ(testing::vec(RfbVersion::banner(3, 8)), bytes("RFB 003.008\n"));
  EXPECT_EQ(testing::vec(RfbVersion::banner(3, 1000)), bytes("RFB 003.999\n"));
  EXPECT_EQ(testing::vec(RfbVersion::banner(65535, 889)), bytes("RFB 999.889\n"));
  const auto round = RfbVersion::parse(RfbVersion::banner(3, 7));
  ASSERT_TRUE(round);
  EXPECT_EQ(*round, (RfbVersion{3, 7}));
}

// Only the minor number is padded, unlike the banner, where both are.
TEST(VersionBanner, ShowsMinorWithThreeDigits) {
  EXPECT_EQ(to_string(RfbVersion{3, 8}), "3.008");
  EXPECT_EQ(fmt::format("{}", RfbVersion{3, 889}), "3.889");
}

// 32 bpp, depth 24, little-endian, maxima 255, shifts 16/8/0.
std::vector<std::uint8_t> rgb888() { return hex("20 18 00 01 00ff 00ff 00ff 10 08 00 000000"); }

// The 16 bytes are bits per pixel, depth, two flags, three big-endian 16-bit maxima, three shifts
// and three bytes of padding.
TEST(PixelFormatParse, AcceptsTheCommonFormats) {
  const auto parsed = PixelFormat::parse(rgb888());
  ASSERT_TRUE(parsed);
  // A default PixelFormat equals this layout. Later tests rely on that when they set only the
  // fields that differ.
  EXPECT_EQ(*parsed, PixelFormat{});
  // Any non-zero flag byte reads as true; padding is ignored.
  const auto loose = PixelFormat::parse(hex("10 10 07 ff 001f 003f 001f 0b 05 00 abcdef"));
  ASSERT_TRUE(loose);
  EXPECT_TRUE(loose->big_endian);
  EXPECT_TRUE(loose->true_colour);
  EXPECT_EQ(loose->green_max, 63);
}

// Each case changes one field of a valid format, so the named field is the only possible cause.
// With a maximum of 255 a channel is 8 bits wide, and a red shift of 25 would need 33 bits.
TEST(PixelFormatParse, RejectsInvalidFormats) {
  struct Case {
    const char* what;
    std::size_t offset;
    std::uint8_t value;
  };
  const Case cases[] = {
      {"red shift 25 overflows 32 bits", 10, 25},
      {"depth 0", 1, 0},
      {"depth 33", 1, 33},
      {"12 bits per pixel", 0, 12},
      {"colour map", 3, 0},
      {"zero green maximum", 7, 0},
  };
  for (const auto& c : cases) {
    auto wire = rgb888();
    wire[c.offset] = c.value;
    // The green maximum takes up bytes 6 and 7, so both must be zero for the field to be zero.
    if (c.offset == 7) wire[6] = 0;
    const auto parsed = PixelFormat::parse(wire);
    ASSERT_FALSE(parsed) << c.what;
    EXPECT_EQ(parsed.error().kind(), ProtocolErrorKind::InvalidPixelFormat) << c.what;
  }
  const auto shift_edge = [] {
    auto wire = rgb888();
    wire[10] = 24;  // 8 + 24 = 32 still fits
    return wire;
  }();
  EXPECT_TRUE(PixelFormat::parse(shift_edge));
}

TEST(PixelFormatParse, ShortInputAsksForTheRest) {
  const auto wire = rgb888();
  // 10 of the 16 bytes are given, which leaves 6 to ask for.
  const auto parsed = PixelFormat::parse(std::span(wire).first(10));
  ASSERT_FALSE(parsed);
  EXPECT_EQ(parsed.error(), ProtocolError::need_more_input(6));
}

// Starts from the default format, where true_colour is already set, so both flags should come out
// as 01.
TEST(PixelFormatWrite, WritesFlagsAsOneAndZeroPadding) {
  PixelFormat f;
  f.big_endian = true;
  EXPECT_EQ(testing::vec(f.to_bytes()), hex("20 18 01 01 00ff 00ff 00ff 10 08 00 000000"));
  const auto round = PixelFormat::parse(f.to_bytes());
  ASSERT_TRUE(round);
  EXPECT_EQ(*round, f);
}

// Each channel is shifted down, masked by its maximum and scaled to 0..255 with truncation. Output
// order is blue, green, red, then 255 for alpha, whatever the order on the wire.
TEST(PixelConversion, ScalesEachChannelToBgra) {
  PixelFormat rgb565;
  rgb565.bits_per_pixel = 16;
  rgb565.depth = 16;
  rgb565.red_max = 31;
  rgb565.green_max = 63;
  rgb565.blue_max = 31;
  rgb565.red_shift = 11;
  rgb565.green_shift = 5;
  rgb565.blue_shift = 0;
  PixelFormat rgb565_be = rgb565;
  rgb565_be.big_endian = true;
  // Red sits in the low three bits, green in the next three and blue in the top two. The byte c7
  // is 11 000 111, so blue 3 and red 7 are both full and green is 0.
  PixelFormat bgr233;
  bgr233.bits_per_pixel = 8;
  bgr233.depth = 8;
  bgr233.red_max = 7;
  bgr233.green_max = 7;
  bgr233.blue_max = 3;
  bgr233.red_shift = 0;
  bgr233.green_shift = 3;
  bgr233.blue_shift = 6;
  // Depth and shifts keep their defaults, so the two 24-bit formats differ only in byte order. 12
  // 34 56 reads as 0x123456 or 0x563412, which swaps red and blue.
  PixelFormat rgb24_be;
  rgb24_be.bits_per_pixel = 24;
  rgb24_be.big_endian = true;
  PixelFormat rgb24_le = rgb24_be;
  rgb24_le.big_endian = false;
  PixelFormat argb_be;
  argb_be.big_endian = true;

  struct Case {
    const char* what;
    PixelFormat format;
    std::vector<std::uint8_t> wire;
    std::array<std::uint8_t, 4> bgra;
  };
  // For half blue, 10 00 is 0x0010 in little-endian order, so blue is 16 and 16 * 255 / 31
  // truncates to 131. In the 32-bit cases the ff byte lies outside all three channels.
  const Case cases[] = {
      {"565 little-endian red", rgb565, hex("00 f8"), {0, 0, 255, 255}},
      {"565 big-endian green", rgb565_be, hex("07 e0"), {0, 255, 0, 255}},
      {"565 half blue", rgb565, hex("10 00"), {131, 0, 0, 255}},
      {"233 one byte", bgr233, hex("c7"), {255, 0, 255, 255}},
      {"24-bit big-endian", rgb24_be, hex("12 34 56"), {0x56, 0x34, 0x12, 255}},
      {"24-bit little-endian", rgb24_le, hex("12 34 56"), {0x12, 0x34, 0x56, 255}},
      {"32-bit little-endian", PixelFormat{}, hex("11 22 33 ff"), {0x11, 0x22, 0x33, 255}},
      {"32-bit big-endian", argb_be, hex("ff 33 22 11"), {0x11, 0x22, 0x33, 255}},
  };
  for (const auto& c : cases) {
    const auto pixel = c.format.decode_pixel(c.wire);
    ASSERT_TRUE(pixel) << c.what;
    EXPECT_EQ(*pixel, c.bgra) << c.what;
  }
}

TEST(PixelConversion, ShortAndImpossibleInputs) {
  const auto short_pixel = PixelFormat{}.decode_pixel(hex("01 02"));
  ASSERT_FALSE(short_pixel);
  EXPECT_EQ(short_pixel.error(), ProtocolError::need_more_input(2));

  // Setting the field directly bypasses parse, so decode_pixel has to refuse a zero maximum by
  // itself; scaling would divide by it.
  PixelFormat zero_max;
  zero_max.red_max = 0;
  const auto no_max = zero_max.decode_pixel(hex("01 02 03 04"));
  ASSERT_FALSE(no_max);
  EXPECT_EQ(no_max.error().kind(), ProtocolErrorKind::InvalidPixelFormat);
}

// The prefix is 22 bytes: a 16-bit lead, 32-bit flags and 16 opaque bytes. The opaque bytes count
// up from A0 to AF so that a shifted read is noticed. The name follows without a length and runs
// to the end of the input.
std::vector<std::uint8_t> server_init_name(std::uint16_t lead, std::uint32_t flags, std::string_view name) {
  std::vector<std::uint8_t> out = {static_cast<std::uint8_t>(lead >> 8), static_cast<std::uint8_t>(lead)};
  testing::append_u32(out, flags);
  for (int i = 0; i < 16; ++i) out.push_back(static_cast<std::uint8_t>(0xA0 + i));
  out.insert(out.end(), name.begin(), name.end());
  return out;
}

TEST(AppleServerInitPrefix, SplitsPrefixFromDesktopName) {
  const auto wire = server_init_name(0, 4, "Office Mac");
  const auto parsed = parse_apple_server_init_prefix(wire);
  ASSERT_TRUE(parsed);
  const auto& [prefix, name] = *parsed;
  EXPECT_EQ(prefix.flags, 4u);
  // Flags of 4 announce a session record and flags of 0 do not.
  EXPECT_TRUE(prefix.session_record_follows());
  EXPECT_EQ(prefix.opaque[0], 0xA0);
  EXPECT_EQ(prefix.opaque[15], 0xAF);
  EXPECT_EQ(std::string(name.begin(), name.end()), "Office Mac");

  const auto bare = parse_apple_server_init_prefix(server_init_name(0, 0, ""));
  ASSERT_TRUE(bare);
  EXPECT_TRUE(bare->second.empty());
  EXPECT_FALSE(bare->first.session_record_follows());
}

TEST(AppleServerInitPrefix, RejectsNonZeroLeadAndAsksForShortInput) {
  const auto bad = parse_apple_server_init_prefix(server_init_name(1, 0, "x"));
  ASSERT_FALSE(bad);
  EXPECT_EQ(to_string(bad.error()), "malformed Apple Extra ServerInit prefix encoding");
  const auto wire = server_init_name(0, 0, "");
  // 5 of the 22 prefix bytes are present, so 17 are still needed. The name adds nothing to that
  // number because it may be empty.
  const auto short_prefix = parse_apple_server_init_prefix(std::span(wire).first(5));
  ASSERT_FALSE(short_prefix);
  EXPECT_EQ(short_prefix.error(), ProtocolError::need_more_input(17));
}

// Message n is bit 0x80 >> (n % 8) of byte n / 8. For 28 that is byte 3 and 0x08, for 29 it is
// 0x04, together 0x0C.
TEST(AppleServerInitPrefix, CommandSetCountsBitsFromTheTop) {
  AppleServerInitPrefix prefix;
  prefix.opaque[1] = 0x40;  // number 9
  prefix.opaque[3] = 0x0C;  // numbers 28 and 29
  EXPECT_TRUE(prefix.accepts_message(9));
  EXPECT_TRUE(prefix.accepts_message(28));
  EXPECT_TRUE(prefix.accepts_message(29));
  EXPECT_FALSE(prefix.accepts_message(8));
  EXPECT_FALSE(prefix.accepts_message(30));
  // The 16 bytes cover numbers 0 to 127, so 200 must be answered without indexing past the array.
  EXPECT_FALSE(prefix.accepts_message(200));
}

// The record is 76 bytes, and its length field counts only what follows it, so 74 is the valid
// value. The user name is padded with zeros to 64 bytes or cut there.
std::vector<std::uint8_t> session_record(std::uint16_t length, std::uint32_t allowed, std::string_view user) {
  std::vector<std::uint8_t> out = {static_cast<std::uint8_t>(length >> 8), static_cast<std::uint8_t>(length), 0x12,
                                   0x34};
  testing::append_u32(out, allowed);
  testing::append_u32(out, 0xDEADBEEF);
  std::vector<std::uint8_t> field(64, 0);
  std::copy_n(user.begin(), std::min<std::size_t>(user.size(), 64), field.begin());
  testing::append(out, field);
  return out;
}

TEST(AppleSessionRecord, ReadsValuePermissionsAndUser) {
  const auto parsed = parse_apple_session_record(session_record(74, 3, "anna"));
  ASSERT_TRUE(parsed);
  EXPECT_EQ(parsed->value, 0x1234);
  EXPECT_EQ(parsed->allowed, 3u);
  EXPECT_EQ(parsed->console_user, "anna");

  // A name that fills all 64 bytes has no terminator, so reading must stop at the end of the
  // field.
  const std::string full(64, 'z');
  const auto unterminated = parse_apple_session_record(session_record(74, 1, full));
  ASSERT_TRUE(unterminated);
  EXPECT_EQ(unterminated->console_user, full);

  // Invalid bytes do not fail the record. Here ff and the lone c3 each become U+FFFD, which is EF
  // BF BD in UTF-8.
  const auto broken = parse_apple_session_record(session_record(74, 2, "a\xff\xc3"));
  ASSERT_TRUE(broken);
  EXPECT_EQ(broken->console_user, "a\xEF\xBF\xBD\xEF\xBF\xBD");
  // A character cut short is one replacement, and the byte after it is kept.
  const auto cut = parse_apple_session_record(session_record(74, 1, "\xE2\x82" "A"));
  ASSERT_TRUE(cut);
  EXPECT_EQ(cut->console_user, "\xEF\xBF\xBD" "A");
}

TEST(AppleSessionRecord, RefusesBadLengthNoCommandAndShortInput) {
  // All 76 bytes are present, so only the declared length is wrong.
  const auto bad_length = parse_apple_session_record(session_record(72, 3, "a"));
  ASSERT_FALSE(bad_length);
  EXPECT_EQ(bad_length.error(), ProtocolError::malformed("Apple session info length"));

  // Permission values 1, 2 and 3 are accepted elsewhere, while 4 sets neither of the two low bits
  // and leaves no command to use.
  const auto no_command = parse_apple_session_record(session_record(74, 4, "a"));
  ASSERT_FALSE(no_command);
  EXPECT_EQ(no_command.error(), ProtocolError::malformed("Apple session info permits no console command"));

  const auto wire = session_record(74, 3, "a");
  const auto short_record = parse_apple_session_record(std::span(wire).first(70));
  ASSERT_FALSE(short_record);
  EXPECT_EQ(short_record.error(), ProtocolError::need_more_input(6));
}

// The acknowledgement is 4 bytes, with flags in byte 1 and status in byte 2, followed by an
// optional 76-byte record. Status 0 means accepted. The EE bytes are filler that must not affect
// the result.
TEST(AppleSessionAck, ReadsFlagsAndOptionalRecord) {
  std::vector<std::uint8_t> with_record = {0xEE, 0x01, 0x00, 0xEE};
  testing::append(with_record, session_record(74, 1, "bo"));
  const auto accepted = parse_session_select_ack(with_record);
  ASSERT_TRUE(accepted);
  EXPECT_TRUE(accepted->silent);
  EXPECT_TRUE(accepted->accepted);
  ASSERT_TRUE(accepted->record);
  EXPECT_EQ(accepted->record->console_user, "bo");

  // One byte short of 4 + 76, so the record counts as absent and the 55 filler is not parsed. FE
  // sets every flag bit except the lowest, which shows that silent depends on that bit alone.
  std::vector<std::uint8_t> seventy_nine(79, 0x55);
  seventy_nine[1] = 0xFE;
  seventy_nine[2] = 3;
  const auto refused = parse_session_select_ack(seventy_nine);
  ASSERT_TRUE(refused);
  EXPECT_FALSE(refused->silent);
  EXPECT_EQ(refused->status, 3);
  EXPECT_FALSE(refused->accepted);
  EXPECT_FALSE(refused->record);

  // The full 80 bytes are there, but an all-zero record reads as none, not as one with a bad
  // length.
  std::vector<std::uint8_t> zero_record(80, 0);
  const auto empty = parse_session_select_ack(zero_record);
  ASSERT_TRUE(empty);
  EXPECT_FALSE(empty->record);
}

// A record that is present but invalid fails the whole acknowledgement; it is not reported as a
// missing record.
TEST(AppleSessionAck, RecordFailureIsTheResult) {
  std::vector<std::uint8_t> body = {0, 0, 0, 0};
  testing::append(body, session_record(74, 8, "x"));
  const auto parsed = parse_session_select_ack(body);
  ASSERT_FALSE(parsed);
  EXPECT_EQ(parsed.error(), ProtocolError::malformed("Apple session info permits no console command"));
  const auto short_ack = parse_session_select_ack(hex("00 01"));
  ASSERT_FALSE(short_ack);
  EXPECT_EQ(short_ack.error(), ProtocolError::need_more_input(2));
}

// The command is at byte 8 and the name starts at byte 10. At most 63 name bytes are written, so
// byte 73 stays zero as the terminator.
TEST(SessionSelectMessage, LaysOutCommandAndCutsNameOnCharacterBoundary) {
  const auto m = session_select_message(7, "anna");
  EXPECT_EQ(testing::vec(std::span(m).first(14)), hex("0048 0001 00000000 07 00 616e6e61"));
  EXPECT_TRUE(std::all_of(m.begin() + 14, m.end(), [](std::uint8_t b) { return b == 0; }));

  const auto long_ascii = session_select_message(1, std::string(70, 'q'));
  EXPECT_EQ(std::count(long_ascii.begin() + 10, long_ascii.end(), 'q'), 63);
  EXPECT_EQ(long_ascii[73], 0);

  // 62 ASCII bytes then a two-byte character whose second byte would be the 64th.
  const std::string split = std::string(62, 'a') + "\xC3\xA9";
  // Keeping 63 bytes would leave a lone C3 at the end, so the whole character is dropped and byte
  // 72 is zero.
  const auto cut = session_select_message(1, split);
  EXPECT_EQ(cut[10 + 61], 'a');
  EXPECT_EQ(cut[10 + 62], 0);
}

}  // namespace types_test
}  // namespace rfb_protocol::types

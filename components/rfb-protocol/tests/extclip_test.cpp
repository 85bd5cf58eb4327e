/*
 * Checks the extended clipboard messages in both directions: the bytes built for capabilities,
 * requests and provided text, and what parse makes of flags and a body. The builders return a
 * whole message, while parse takes the flags as a number and only the bytes after them, so the
 * round trip skips the first 12 bytes. Bodies for the parser are built and compressed here from
 * sized items, and provided text is inflated by a separate helper, so a mistake shared by builder
 * and parser would still show.
 */
#include "rfb_protocol/extclip.hpp"

#include <gtest/gtest.h>

#include "test_bytes.hpp"
#include "zlib_support.hpp"

namespace rfb_protocol::extclip {
namespace extclip_test {

using testing::append;
using testing::append_u32;
using testing::bytes;
using testing::hex;

// 10 MiB, the bound on inflated bytes for cases that are not about the limit.
constexpr std::uint64_t kLimit = 10485760;

// Reads bytes 4 to 7, high byte first, as a signed number. Extended messages carry a negative
// length here: fffffff8 is -8.
std::int32_t length_field(const std::vector<std::uint8_t>& m) {
  return static_cast<std::int32_t>((std::uint32_t{m[4]} << 24) | (std::uint32_t{m[5]} << 16) |
                                   (std::uint32_t{m[6]} << 8) | m[7]);
}

// The zlib payload of a client provide message, inflated independently.
std::vector<std::uint8_t> provided_plain(const std::vector<std::uint8_t>& message) {
  // The zlib data follows 4 bytes of type and padding, 4 of length and 4 of flags.
  EXPECT_GE(message.size(), 12u);
  return testing::zlib_inflate(std::span(message).subspan(12));
}

TEST(ExtendedClipboardClient, CapabilitiesAndRequestBytes) {
  // The length -8 covers the flags and one 4-byte size, and 00a00000 is the 10485760 passed in.
  // The request below has flags alone, hence -4.
  EXPECT_EQ(capabilities(10485760), hex("06 000000 fffffff8 1b000001 00a00000"));
  EXPECT_EQ(request(kText), hex("06 000000 fffffffc 02000001"));
  // Only format bits pass into the request.
  EXPECT_EQ(request(0xFFFFFFFF), hex("06 000000 fffffffc 0200001f"));
}

// A lone LF gains a CR, an existing CRLF is not doubled, and a CR without an LF stays as it is.
// The size counts the converted text and its NUL: the first case has 3 letters, two CRLF pairs and
// the NUL, so 8.
TEST(ExtendedClipboardClient, ProvideConvertsLineEndsAndTerminates) {
  struct Case {
    std::string_view text;
    std::vector<std::uint8_t> plain;
  };
  const Case cases[] = {
      {"a\nb\r\nc", hex("00000008 61 0d0a 62 0d0a 63 00")},
      {"", hex("00000001 00")},
      {"\n\n", hex("00000005 0d0a 0d0a 00")},
      {"\r\r\n", hex("00000004 0d 0d0a 00")},
  };
  for (const auto& c : cases) {
    const auto message = provide(c.text);
    ASSERT_TRUE(message) << c.text;
    EXPECT_EQ((*message)[0], 6);
    // The magnitude counts everything after the 8 bytes of type, padding and length, so the flags
    // are included.
    EXPECT_EQ(length_field(*message), -static_cast<std::int32_t>(message->size() - 8)) << c.text;
    EXPECT_EQ(std::vector<std::uint8_t>(message->begin() + 8, message->begin() + 12), hex("10000001"));
    EXPECT_EQ(provided_plain(*message), c.plain) << c.text;
  }
}

// The trip is not an identity: the CRLF in the source comes back as a plain LF, like the other
// line ends. The long tail makes the text far larger than the short cases above.
TEST(ExtendedClipboardClient, ProvideRoundTripsThroughParse) {
  const std::string text = "first line\nsecond line\r\n\xC3\xA9t\xC3\xA9\n" + std::string(40000, 'x');
  const auto message = provide(text);
  ASSERT_TRUE(message);
  const auto parsed = parse(kProvide | kText, std::span(*message).subspan(12), kLimit);
  ASSERT_TRUE(parsed);
  const auto* provided = std::get_if<Provide>(&*parsed);
  ASSERT_NE(provided, nullptr);
  EXPECT_EQ(provided->text, "first line\nsecond line\n\xC3\xA9t\xC3\xA9\n" + std::string(40000, 'x'));
}

// When several action bits are set, capabilities win over provide and request, and request wins
// over notify. Flags with none of these four become Other, which keeps the whole value, format
// bits included.
TEST(ExtendedClipboardParse, ActionBitsDecideInFixedOrder) {
  struct Case {
    std::uint32_t flags;
    ExtendedClipboardMessage expected;
  };
  const Case cases[] = {
      {kCaps | kProvide | kRequest | kText, Capabilities{kText}},
      {kRequest | kNotify | kText | kHtml, Request{kText | kHtml}},
      {kNotify | kFiles, Notify{kFiles}},
      {kPeek, Other{kPeek}},
      {kPeek | kText, Other{kPeek | kText}},
      {0, Other{0}},
  };
  // Room for five sizes, though the capabilities case names one format, so bytes beyond the needed
  // sizes must not cause a refusal.
  const auto sizes = hex("00000010 00000020 00000030 00000040 00000050");
  for (const auto& c : cases) {
    const auto parsed = parse(c.flags, sizes, kLimit);
    ASSERT_TRUE(parsed) << std::hex << c.flags;
    EXPECT_EQ(*parsed, c.expected) << std::hex << c.flags;
  }
}

// Two formats need 8 bytes of sizes, so 7 bytes are refused even though the first size is whole.
TEST(ExtendedClipboardParse, CapabilitiesNeedOneSizePerFormat) {
  const auto eight = hex("00000010 00000020");
  EXPECT_TRUE(parse(kCaps | kText | kRichText, eight, kLimit));
  const auto refused = parse(kCaps | kText | kRichText, std::span(eight).first(7), kLimit);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error(), ProtocolError::malformed("extended clipboard capabilities"));
}

// Compresses each item as a 4-byte size and its data. Items carry no format tag, so their order
// has to match the order in which the parser walks the format bits, with text first.
std::vector<std::uint8_t> provide_body(std::initializer_list<std::vector<std::uint8_t>> items) {
  std::vector<std::uint8_t> plain;
  for (const auto& item : items) {
    append_u32(plain, static_cast<std::uint32_t>(item.size()));
    append(plain, item);
  }
  return testing::zlib_compress(plain);
}

TEST(ExtendedClipboardParse, ProvideKeepsTextAndSkipsOtherFormats) {
  struct Case {
    const char* what;
    std::uint32_t formats;
    std::vector<std::uint8_t> body;
    // Empty when the message has no text format at all, which differs from a text of length zero.
    std::optional<std::string> text;
  };
  const Case cases[] = {
      {"text then files", kText | kFiles, provide_body({bytes("hi\r\nyou\0"), bytes("file list")}), "hi\nyou"},
      {"rich text before text is still skipped", kText | kRichText,
       provide_body({bytes("plain"), bytes("{\\rtf1}")}), "plain"},
      {"no trailing NUL keeps every byte", kText, provide_body({bytes("abc")}), "abc"},
      {"only one NUL is dropped", kText, provide_body({hex("61 00 00")}), std::string("a\0", 2)},
      {"empty text", kText, provide_body({{}}), ""},
      {"no text format", kHtml, provide_body({bytes("<b>x</b>")}), std::nullopt},
  };
  for (const auto& c : cases) {
    const auto parsed = parse(kProvide | c.formats, c.body, kLimit);
    ASSERT_TRUE(parsed) << c.what << ": " << to_string(parsed.error());
    EXPECT_EQ(*parsed, ExtendedClipboardMessage{Provide{c.text}}) << c.what;
  }
}

TEST(ExtendedClipboardParse, ProvideFailures) {
  std::vector<std::uint8_t> announced_too_much;
  append_u32(announced_too_much, 10);
  append(announced_too_much, bytes("short"));
  std::vector<std::uint8_t> missing_second_size;
  append_u32(missing_second_size, 1);
  announced_too_much.push_back('x');
  missing_second_size.push_back('x');
  // The first byte of the second format's 4-byte size, so that size is begun but not complete.
  missing_second_size.push_back(0);

  struct Case {
    const char* what;
    std::uint32_t formats;
    std::vector<std::uint8_t> body;
    std::uint64_t limit;
    ProtocolError error;
  };
  const Case cases[] = {
      {"invalid UTF-8", kText, provide_body({hex("61 ff 00")}), kLimit, ProtocolError::invalid_utf8()},
      {"data shorter than its size", kText, testing::zlib_compress(announced_too_much), kLimit,
       ProtocolError::malformed("extended clipboard provide")},
      {"size of a later format missing", kText | kHtml, testing::zlib_compress(missing_second_size), kLimit,
       ProtocolError::malformed("extended clipboard provide")},
      {"not a zlib stream", kText, hex("00 01 02 03 04 05"), kLimit, ProtocolError::malformed("extended clipboard zlib")},
      {"one byte past the limit", kText, provide_body({std::vector<std::uint8_t>(96, 'a')}), 99,
       ProtocolError::limit_exceeded("clipboard bytes")},
  };
  for (const auto& c : cases) {
    const auto parsed = parse(kProvide | c.formats, c.body, c.limit);
    ASSERT_FALSE(parsed) << c.what;
    EXPECT_EQ(parsed.error(), c.error) << c.what << ": " << to_string(parsed.error());
  }
  // Exactly at the limit (4-byte size + 96 bytes) is accepted.
  EXPECT_TRUE(parse(kProvide | kText, provide_body({std::vector<std::uint8_t>(96, 'a')}), 100));
}

TEST(ExtendedClipboardParse, ProvideLimitStopsAHugeStreamEarly) {
  // 64 MiB of zeros compress to about 64 KiB; the inflater must stop at the limit.
  const std::vector<std::uint8_t> zeros(64u << 20, 0);
  std::vector<std::uint8_t> plain;
  append_u32(plain, static_cast<std::uint32_t>(zeros.size()));
  append(plain, zeros);
  const auto body = testing::zlib_compress(plain);
  // The body is complete and its size field is true, so the 1 MiB limit is the only reason to
  // refuse it.
  const auto parsed = parse(kProvide | kText, body, 1 << 20);
  ASSERT_FALSE(parsed);
  EXPECT_EQ(parsed.error(), ProtocolError::limit_exceeded("clipboard bytes"));
}

TEST(ExtendedClipboardParse, TruncatedStreamUsesWhatArrived) {
  const auto full = provide_body({bytes(std::string(3000, 'q'))});
  // The stream is cut short; the data it did produce is shorter than its size.
  const auto cut = parse(kProvide | kText, std::span(full).first(full.size() / 2), kLimit);
  // The cut is reported as a short item, not as a zlib error, because the half that arrived is
  // still a valid beginning of a stream.
  ASSERT_FALSE(cut);
  EXPECT_EQ(cut.error(), ProtocolError::malformed("extended clipboard provide"));

  // Cut after the last data byte but before the stream's end: still a whole text.
  std::vector<std::uint8_t> plain;
  append_u32(plain, 2);
  append(plain, bytes("ok"));
  z_stream zs{};
  ASSERT_EQ(deflateInit(&zs, 6), Z_OK);
  std::vector<std::uint8_t> flushed(256);
  zs.next_in = plain.data();
  zs.avail_in = static_cast<uInt>(plain.size());
  zs.next_out = flushed.data();
  zs.avail_out = static_cast<uInt>(flushed.size());
  // A sync flush writes out all input taken so far but no final block or checksum, so the text is
  // whole while the stream is not finished.
  ASSERT_EQ(deflate(&zs, Z_SYNC_FLUSH), Z_OK);
  flushed.resize(flushed.size() - zs.avail_out);
  // Frees the state without Z_FINISH; zlib returns an error for a stream dropped this way, so the
  // result is not checked.
  deflateEnd(&zs);
  const auto unfinished = parse(kProvide | kText, flushed, kLimit);
  ASSERT_TRUE(unfinished);
  EXPECT_EQ(*unfinished, ExtendedClipboardMessage{Provide{"ok"}});
}

}  // namespace extclip_test
}  // namespace rfb_protocol::extclip

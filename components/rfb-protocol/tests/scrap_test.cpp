/*
 * Checks the scrap codec in both directions, flavors to bytes and bytes to flavors, and then the
 * clipboard and drop messages that carry a compressed body. The parser tests assemble wire bytes
 * by hand with flavor_record and group, so they do not lean on encode_scrap, while the lookup
 * tests send flavors through encode_scrap and parse_scrap first. Parse failures are compared with
 * exact ProtocolError values, which pins the reason as well as the rejection. Message payloads are
 * inflated with plain zlib too, so a mistake shared by compress and inflate_exact would still
 * show.
 */
#include "rfb_protocol/scrap.hpp"

#include <gtest/gtest.h>

#include "test_bytes.hpp"
#include "zlib_support.hpp"

namespace rfb_protocol::scrap {
namespace scrap_test {

using testing::append;
using testing::append_string;
using testing::append_u32;
using testing::bytes;
using testing::hex;

// One raw flavor record as a host would send it.
std::vector<std::uint8_t> flavor_record(std::string_view name, std::uint32_t tag_count,
                                        std::span<const std::uint8_t> data) {
  // The order is name, reserved word, tag count, key and value pairs, data length, data. tag_count
  // sets both the written count and the number of pairs, so the record is consistent; tests that
  // need a torn one edit the bytes afterwards.
  std::vector<std::uint8_t> out;
  append_string(out, name);
  append_u32(out, 0xFFFFFFFF);  // reserved, ignored
  append_u32(out, tag_count);
  for (std::uint32_t i = 0; i < tag_count; ++i) {
    append_string(out, "k");
    append_string(out, "v");
  }
  append_u32(out, static_cast<std::uint32_t>(data.size()));
  append(out, data);
  return out;
}

// A body is a run of such groups, each a count followed by that many records. Appending two
// results therefore gives a valid two-group body.
std::vector<std::uint8_t> group(std::uint32_t count, std::string_view name = "public.html") {
  std::vector<std::uint8_t> out;
  append_u32(out, count);
  for (std::uint32_t i = 0; i < count; ++i) append(out, flavor_record(name, 0, bytes("d")));
  return out;
}

// Builds the expected bytes field by field, so a change in field order, tag order or length width
// shows up even if the parser changed along with the encoder.
TEST(ScrapEncode, TextFlavorKnownAnswer) {
  const auto data = bytes("hi");
  const FlavorData flavors[] = {{"public.utf8-plain-text", data}};
  std::vector<std::uint8_t> expected = hex("00000001");
  append_string(expected, "public.utf8-plain-text");
  // The reserved word is written as zero, followed by a tag count of 2.
  append(expected, hex("00000000 00000002"));
  append_string(expected, "com.apple.ostype");
  append_string(expected, "utf8");
  append_string(expected, "com.apple.nspboard-type");
  append_string(expected, "NSStringPboardType");
  append_string(expected, "hi");
  EXPECT_EQ(encode_scrap(flavors), expected);
  // Bytes 0 to 3 hold the flavor count and 4 to 7 the big-endian name length, so byte 7 is its low
  // byte: 22 characters, 0x16.
  EXPECT_EQ(expected[7], 0x16);
}

// The caller gives only a name and data; the tags come from the encoder. public.html has no tags,
// and public.tiff keeps its tags although it carries no data.
TEST(ScrapEncode, TagsFollowTheFlavorTableAndRoundTrip) {
  const auto png = hex("89 50 4e 47");
  const auto rtf = bytes("{\\rtf1}");
  const auto html = bytes("<p>");
  const auto url = bytes("file://localhost/tmp/x");
  const FlavorData flavors[] = {
      {"public.png", png}, {"public.rtf", rtf}, {"public.html", html}, {"public.file-url", url}, {"public.tiff", {}}};
  const auto parsed = parse_scrap(encode_scrap(flavors));
  ASSERT_TRUE(parsed);
  ASSERT_EQ(parsed->size(), 5u);
  const auto& p = (*parsed)[0];
  EXPECT_EQ(p.name, "public.png");
  EXPECT_EQ(p.tags, (std::vector<Tag>{{"com.apple.ostype", "PNGf"},
                                      {"com.apple.nspboard-type", "Apple PNG pasteboard type"},
                                      {"public.filename-extension", "png"},
                                      {"public.mime-type", "image/png"}}));
  EXPECT_EQ(p.data, png);
  EXPECT_EQ((*parsed)[1].tags.at(0).value, "RTF ");
  EXPECT_EQ((*parsed)[1].tags.at(1).value, "NeXT Rich Text Format v1.0 pasteboard type");
  EXPECT_TRUE((*parsed)[2].tags.empty());
  EXPECT_EQ((*parsed)[3].tags, (std::vector<Tag>{{"com.apple.ostype", "furl"}}));
  EXPECT_EQ((*parsed)[4].tags.at(2).value, "tif");
  // Empty data is sent as length zero and reads back as absent, so find_flavor reports nothing
  // even though the flavor itself is in the list.
  EXPECT_FALSE((*parsed)[4].data);
  EXPECT_FALSE(find_flavor(*parsed, "public.tiff"));
  const auto found = find_flavor(*parsed, "public.rtf");
  ASSERT_TRUE(found);
  EXPECT_EQ(std::vector<std::uint8_t>(found->begin(), found->end()), rtf);
}

// A zero length means different things by field: a name or data becomes an absent optional, while
// a tag key becomes an empty string. The second group follows the first with no separator.
TEST(ScrapParse, ReadsSeveralGroupsAndAbsentStrings) {
  std::vector<std::uint8_t> body = group(1);
  append_u32(body, 1);
  append_u32(body, 0);  // no name
  append_u32(body, 0);
  append_u32(body, 1);
  append_u32(body, 0);  // absent key
  append_string(body, "value");
  append_u32(body, 0);  // no data
  const auto parsed = parse_scrap(body);
  ASSERT_TRUE(parsed);
  ASSERT_EQ(parsed->size(), 2u);
  EXPECT_EQ((*parsed)[0].name, "public.html");
  EXPECT_FALSE((*parsed)[1].name);
  EXPECT_EQ((*parsed)[1].tags, (std::vector<Tag>{{"", "value"}}));
  EXPECT_FALSE((*parsed)[1].data);
  // A body with no groups is valid and yields no flavors.
  EXPECT_TRUE(parse_scrap({}).value().empty());
}

// Pairs each limit with the largest input that must still pass: 4096 name bytes, 16 tags and 64
// flavors. This catches a comparison that is off by one in either direction.
TEST(ScrapParse, HostileBodiesFailWithTheirNames) {
  std::vector<std::uint8_t> long_name;
  append_u32(long_name, 1);
  // The record stops right after the name, so the limit has to be reported before the absent
  // fields are noticed.
  append_string(long_name, std::string(4097, 'n'));
  std::vector<std::uint8_t> long_name_ok;
  append_u32(long_name_ok, 1);
  append(long_name_ok, flavor_record(std::string(4096, 'n'), 0, {}));

  std::vector<std::uint8_t> seventeen_tags;
  append_u32(seventeen_tags, 1);
  append(seventeen_tags, flavor_record("a", 17, {}));
  std::vector<std::uint8_t> sixteen_tags;
  append_u32(sixteen_tags, 1);
  append(sixteen_tags, flavor_record("a", 16, {}));

  // Each group of 40 is under the limit of 64 by itself, so only a total kept across groups (80)
  // can reject this body. Two groups of 32 reach exactly 64 and pass.
  auto two_groups = group(40);
  append(two_groups, group(40));
  auto sixty_four = group(32);
  append(sixty_four, group(32));

  std::vector<std::uint8_t> data_past_end;
  append_u32(data_past_end, 1);
  append(data_past_end, flavor_record("a", 0, {}));
  // Replaces the zero data length with one near the top of the 32-bit range. The data would start
  // at offset 21, and 21 + 0xFFFFFFF0 wraps to 5 in 32 bits, so a bounds check done by 32-bit
  // addition would wrongly accept it.
  data_past_end.resize(data_past_end.size() - 4);
  append_u32(data_past_end, 0xFFFFFFF0);

  std::vector<std::uint8_t> name_past_end;
  append_u32(name_past_end, 1);
  // The name claims 100 bytes but only 5 follow.
  append_u32(name_past_end, 100);
  append(name_past_end, bytes("short"));

  std::vector<std::uint8_t> bad_utf8;
  append_u32(bad_utf8, 1);
  append_string(bad_utf8, "\xED\xA0\x80");  // an encoded surrogate

  auto trailing = group(1);
  trailing.push_back(0);

  struct Case {
    const char* what;
    std::vector<std::uint8_t> body;
    std::optional<ProtocolError> error;
  };
  // The bodies for 65 and ffffffff hold a count and nothing else, yet expect limit_exceeded, so
  // the count must be checked before any record is read. A count of 1 is within the limit and
  // fails as malformed instead.
  const Case cases[] = {
      {"name of 4097 bytes", long_name, ProtocolError::limit_exceeded("scrap string")},
      {"name of 4096 bytes", long_name_ok, std::nullopt},
      {"17 tags", seventeen_tags, ProtocolError::limit_exceeded("scrap tags")},
      {"16 tags", sixteen_tags, std::nullopt},
      {"two groups of 40", two_groups, ProtocolError::limit_exceeded("scrap flavors")},
      {"two groups of 32", sixty_four, std::nullopt},
      {"count of 65", hex("00000041"), ProtocolError::limit_exceeded("scrap flavors")},
      {"huge count", hex("ffffffff"), ProtocolError::limit_exceeded("scrap flavors")},
      {"count without flavors", hex("00000001"), ProtocolError::malformed("scrap")},
      {"data past the end", data_past_end, ProtocolError::malformed("scrap")},
      {"name past the end", name_past_end, ProtocolError::malformed("scrap")},
      {"torn count", hex("0000"), ProtocolError::malformed("scrap")},
      {"trailing byte", trailing, ProtocolError::malformed("scrap")},
      {"invalid UTF-8 name", bad_utf8, ProtocolError::invalid_utf8()},
  };
  for (const auto& c : cases) {
    const auto parsed = parse_scrap(c.body);
    // No expected error means the body must parse. The streamed text is evaluated only when the
    // expectation fails, so error() is not called on a success.
    if (!c.error) {
      EXPECT_TRUE(parsed) << c.what << ": " << to_string(parsed.error());
      continue;
    }
    ASSERT_FALSE(parsed) << c.what;
    EXPECT_EQ(parsed.error(), *c.error) << c.what << ": " << to_string(parsed.error());
  }
}

// Covers the edges of the encoding: shortest form, the surrogate range, the U+10FFFF ceiling and
// incomplete sequences.
TEST(ScrapParse, StringsMustBeStrictUtf8) {
  struct Case {
    std::string_view name;
    bool valid;
  };
  const Case cases[] = {
      {"\xF0\x9F\x98\x80", true},   // four-byte character
      {"\xEF\xBF\xBF", true},        // highest three-byte value
      {"\xC0\xAF", false},            // overlong slash
      {"\xE0\x80\xAF", false},       // overlong, three bytes
      {"\xED\xBF\xBF", false},       // surrogate
      {"\xF4\x90\x80\x80", false},  // above U+10FFFF
      {"\xE2\x82", false},            // cut short
      {"\x80", false},                 // lone continuation
  };
  for (const auto& c : cases) {
    std::vector<std::uint8_t> body;
    append_u32(body, 1);
    // The rest of the record is well formed, so only the name can cause a failure.
    append(body, flavor_record(c.name, 0, {}));
    const auto parsed = parse_scrap(body);
    if (c.valid) {
      EXPECT_TRUE(parsed) << testing::vec(c.name).size();
    } else {
      ASSERT_FALSE(parsed) << testing::vec(c.name).size();
      EXPECT_EQ(parsed.error(), ProtocolError::invalid_utf8());
    }
  }
}

// Text and file lookups treat bad entries differently. scrap_text stops at the first text flavor,
// whatever its content, while file_paths walks all file URLs, skips those that do not decode and
// keeps the order of the rest.
TEST(ScrapLookup, FirstMatchingFlavorDecides) {
  const auto good = bytes("h\xC3\xA9llo");
  const auto bad = hex("68 ff");
  const auto url1 = bytes("file://localhost/tmp/a%20b");
  const auto url2 = bytes("file:///C%3A/x");
  const auto url_bad = bytes("file:///a%2");
  const auto http = bytes("http://x/y");
  const FlavorData flavors[] = {{"public.file-url", url1}, {"public.utf8-plain-text", good},
                                {"public.file-url", url_bad}, {"public.utf8-plain-text", bad},
                                {"public.file-url", http},    {"public.file-url", url2}};
  const auto parsed = parse_scrap(encode_scrap(flavors)).value();
  EXPECT_EQ(scrap_text(parsed), "h\xC3\xA9llo");
  EXPECT_EQ(text_scrap(parsed), scrap_text(parsed));
  // Of the four URLs, the cut escape a%2 and the http scheme drop out, leaving two paths.
  EXPECT_EQ(file_paths(parsed), (std::vector<std::string>{"/tmp/a b", "/C:/x"}));
  EXPECT_EQ(collect_flavors(parsed), file_paths(parsed));

  // With the invalid text first, the result is empty even though a good one follows; there is no
  // fallback to the second.
  const FlavorData bad_first[] = {{"public.utf8-plain-text", bad}, {"public.utf8-plain-text", good}};
  EXPECT_FALSE(scrap_text(parse_scrap(encode_scrap(bad_first)).value()));
  const FlavorData empty_text[] = {{"public.utf8-plain-text", {}}};
  const auto empty = parse_scrap(encode_scrap(empty_text)).value();
  EXPECT_FALSE(scrap_text(empty));
  EXPECT_FALSE(find_flavor(empty, "public.utf8-plain-text"));
  EXPECT_FALSE(find_flavor(empty, "public.png"));
}

TEST(FileUrl, EncodesPathsAndDecodesThemBack) {
  struct Case {
    std::string_view path;
    std::string_view url;
  };
  const Case cases[] = {
      {"C:\\Users\\a b\\x.txt", "file://localhost/C%3A/Users/a%20b/x.txt"},
      {"/tmp/x", "file://localhost/tmp/x"},
      {"\\\\server\\share", "file://localhost//server/share"},
      {"/a\\b", "file://localhost/a%5Cb"},
      {"/caf\xC3\xA9~_-.", "file://localhost/caf%C3%A9~_-."},
      {"rel", "file://localhost/rel"},
  };
  for (const auto& c : cases) EXPECT_EQ(file_url(c.path), c.url) << c.path;
  // The path ends in a literal percent sign, which has to be escaped on the way out or the decoder
  // would see a cut escape.
  EXPECT_EQ(path_from_file_url(file_url(std::string_view("/caf\xC3\xA9 x%"))), "/caf\xC3\xA9 x%");
}

// Decoding needs a lower-case file scheme, a slash after the host, complete two-digit escapes in
// either case, and a result that is valid UTF-8. %ff is a well-formed escape but fails the last
// rule.
TEST(FileUrl, DecodingRejectsWhatIsNotAFilePath) {
  struct Case {
    std::string_view url;
    std::optional<std::string> path;
  };
  const Case cases[] = {
      {"file://localhost/C%3A/x", "/C:/x"},
      {"file:///tmp/%e2%82%ac", "/tmp/\xE2\x82\xAC"},
      {"file://host", std::nullopt},
      {"file:///a%2", std::nullopt},
      {"file:///a%zz", std::nullopt},
      {"file:///%ff", std::nullopt},
      {"http://localhost/x", std::nullopt},
      {"FILE:///x", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(path_from_file_url(c.url), c.path) << c.url;
}

// Reads a big-endian word; the caller must make sure that at + 3 is inside the message. Widening
// each byte first keeps the shifts unsigned, since a bare byte would promote to int.
std::uint32_t u32_at(const std::vector<std::uint8_t>& m, std::size_t at) {
  return (std::uint32_t{m[at]} << 24) | (std::uint32_t{m[at + 1]} << 16) | (std::uint32_t{m[at + 2]} << 8) | m[at + 3];
}

// Both messages have a 16-byte header: 8 bytes specific to the type, the plain size at 8 and the
// compressed size at 12. The zlib payload follows.
TEST(ScrapMessages, ClipboardAndDropCarryTheCompressedBody) {
  // The 5003 bytes of text exceed the 4096-byte chunk in zlib_inflate, so the helper needs more
  // than one pass.
  const auto data = bytes(std::string(5000, 'z') + "end");
  const FlavorData flavors[] = {{"public.utf8-plain-text", data}};
  const auto body = encode_scrap(flavors);

  const auto clip = encode_clipboard(body, 1);
  ASSERT_TRUE(clip);
  EXPECT_EQ(std::vector<std::uint8_t>(clip->begin(), clip->begin() + 8), hex("1f 00 01 0000000000"));
  EXPECT_EQ(u32_at(*clip, 8), body.size());
  EXPECT_EQ(u32_at(*clip, 12), clip->size() - 16);
  const std::span payload = std::span(*clip).subspan(16);
  EXPECT_EQ(testing::zlib_inflate(payload), body);
  // Our own inflater reads it back, and so does the decoder's exact-size path.
  const auto exact = inflate_exact(payload, body.size(), "clipboard zlib");
  ASSERT_TRUE(exact);
  EXPECT_EQ(*exact, body);

  const auto drop = encode_drop(0x01020304, body);
  ASSERT_TRUE(drop);
  EXPECT_EQ(std::vector<std::uint8_t>(drop->begin(), drop->begin() + 8), hex("20 000000 01020304"));
  EXPECT_EQ(u32_at(*drop, 8), body.size());
  EXPECT_EQ(u32_at(*drop, 12), drop->size() - 16);
  EXPECT_EQ(testing::zlib_inflate(std::span(*drop).subspan(16)), body);

  // An empty body sends both sizes as zero and no payload at all, not a compressed empty stream.
  const auto empty = encode_drop(7, {});
  ASSERT_TRUE(empty);
  EXPECT_EQ(*empty, hex("20 000000 00000007 00000000 00000000"));
}

// Equal input must give equal bytes. A stream shared between calls would refer back to the first
// body and leave out the header the second time.
TEST(ScrapCompression, EachMessageIsAFreshUnfinishedStream) {
  const auto body = bytes("same body");
  const auto a = compress(body);
  const auto b = compress(body);
  ASSERT_TRUE(a && b);
  EXPECT_EQ(*a, *b);
  EXPECT_EQ((*a)[0], 0x78);  // zlib header
  // A sync flush ends with an empty stored block.
  ASSERT_GE(a->size(), 4u);
  EXPECT_EQ(std::vector<std::uint8_t>(a->end() - 4, a->end()), hex("0000ffff"));
  // Incompressible input larger than the first output guess still comes out whole.
  std::vector<std::uint8_t> noise(100000);
  std::uint32_t x = 12345;
  // A fixed seed makes the noise repeatable. The top byte is taken because the low bits of such a
  // generator repeat after short cycles.
  for (auto& v : noise) v = static_cast<std::uint8_t>((x = x * 1103515245 + 12345) >> 24);
  const auto packed = compress(noise);
  ASSERT_TRUE(packed);
  EXPECT_EQ(testing::zlib_inflate(*packed), noise);
}

// The body is 12 bytes long, so claims of 11 and 13 sit on either side of the true size and both
// must fail. The label passed in comes back in the error, which tells callers apart.
TEST(ScrapCompression, InflateExactNeedsTheExactSize) {
  const auto body = bytes("twelve bytes");
  const auto packed = compress(body).value();
  EXPECT_TRUE(inflate_exact(packed, 12, "clipboard zlib"));
  const auto over = inflate_exact(packed, 11, "clipboard zlib");
  ASSERT_FALSE(over);
  EXPECT_EQ(over.error(), ProtocolError::malformed("clipboard zlib"));
  const auto under = inflate_exact(packed, 13, "Apple UserInfo zlib");
  ASSERT_FALSE(under);
  EXPECT_EQ(under.error(), ProtocolError::malformed("Apple UserInfo zlib"));
  EXPECT_FALSE(inflate_exact(hex("01 02 03"), 3, "clipboard zlib"));
  // A claim no deflate stream of this size can meet fails without trying to allocate it.
  EXPECT_FALSE(inflate_exact(packed, std::uint64_t{1} << 40, "clipboard zlib"));
  // Compressing nothing still gives a stream that inflates to exactly zero bytes.
  EXPECT_TRUE(inflate_exact(compress({}).value(), 0, "clipboard zlib"));
}

}  // namespace scrap_test
}  // namespace rfb_protocol::scrap

/*
 * Checks file copy messages byte for byte as they are built, then feeds payloads to the parsers,
 * both good ones and ones damaged at a chosen offset. Built messages start with 14 bytes of header
 * that the parsers do not take, so the tests strip it first. Compressed chunks belong to one zlib
 * stream per transfer, so they must reach the same inflater in the order they were deflated. Fixed
 * offsets in the tests follow the wire layout and have to change with it.
 */
#include "rfb_protocol/filecopy.hpp"

#include <gtest/gtest.h>
#include <zlib.h>

#include "test_bytes.hpp"

namespace rfb_protocol::filecopy {
namespace filecopy_test {

using testing::bytes;
using testing::hex;

// Skips the type, a padding byte, the 4-byte length, two 2-byte fields and the 4-byte number given
// by the caller. The result is a view, so the message must outlive it.
std::span<const std::uint8_t> payload_of(const Bytes& message) { return std::span(message).subspan(14); }

ProtocolError limit(ProtocolLimit l) { return ProtocolError::limit_exceeded(l); }
ProtocolError malformed(MalformedElement e) { return ProtocolError::malformed(e); }

// A sync-flushed deflate stream with a zlib header, cut into one piece per input.
std::vector<Bytes> deflate_pieces(const std::vector<Bytes>& inputs) {
  // One deflate state serves all inputs: only the first piece has the zlib header, and later
  // pieces may refer back to earlier input.
  z_stream zs{};
  EXPECT_EQ(deflateInit(&zs, 6), Z_OK);
  std::vector<Bytes> pieces;
  for (const auto& input : inputs) {
    // The extra 16 bytes leave room for the marker a sync flush adds.
    Bytes out(deflateBound(&zs, static_cast<uLong>(input.size())) + 16);
    // Without ZLIB_CONST, next_in is not a pointer to const; deflate only reads through it.
    zs.next_in = const_cast<Bytef*>(input.data());
    zs.avail_in = static_cast<uInt>(input.size());
    zs.next_out = out.data();
    zs.avail_out = static_cast<uInt>(out.size());
    EXPECT_EQ(deflate(&zs, Z_SYNC_FLUSH), Z_OK);
    out.resize(out.size() - zs.avail_out);
    pieces.push_back(std::move(out));
  }
  deflateEnd(&zs);
  return pieces;
}

TEST(FileCopyMessages, KnownBytes) {
  // The length field counts what follows the first six bytes: 2 + 2 + 4 is 8 here.
  EXPECT_EQ(cancel_message(7), hex("22 00 00000008 0001 0005 00000007"));
  EXPECT_EQ(end_message(1), hex("22 00 00000008 0001 0068 00000001"));
  EXPECT_EQ(chunk_message(2, bytes("ab")).value(), hex("22 00 0000000e 0001 0066 00000002  00000002 6162"));

  const auto download = download_request(1, bytes("/a"));
  ASSERT_TRUE(download);
  // The path's length of 2 leaves out the NUL that follows it, though the message length of 0x15
  // includes it.
  EXPECT_EQ(*download, hex("22 00 00000015 0001 0001 00000001  00000001 00000000 0002 2f61 00"));
  const auto upload = upload_request(9, bytes("/a"));
  ASSERT_TRUE(upload);
  // Byte 3 is the low byte of the first 4-byte field, which is 1 in the download above.
  EXPECT_EQ(payload_of(*upload)[3], 0) << "an upload's path record carries flag 0";

  const auto info = session_info_message(3, {5000, 1, 1, 2});
  ASSERT_EQ(info.size(), 14u + kSessionInfoSize);
  // The size appears twice: 5000 as given (0x1388) and rounded up to a multiple of 4096, 8192
  // (0x2000).
  EXPECT_EQ(Bytes(info.begin() + 14, info.end()),
            hex("00000001 00000000 0000000000001388 0000000000002000 0000000000000001 0000000000000001"
                "0000000000000002 00000000"));
  // Rounding this size up would pass 64 bits, so the rounded field, 16 bytes into the payload,
  // stays at the largest value.
  const auto huge = session_info_message(3, {~std::uint64_t{0} - 10, 0, 0, 0});
  EXPECT_EQ(Bytes(huge.begin() + 30, huge.begin() + 38), hex("ffffffffffffffff"));
}

TEST(FileCopyMessages, LimitsOfWhatTheWireCarries) {
  EXPECT_TRUE(chunk_message(1, Bytes(65536, 7)));
  EXPECT_EQ(chunk_message(1, Bytes(65537, 7)).error(), limit(ProtocolLimit::FileCopyChunk));
  // Paths have a 2-byte length, so 65535 is the longest. A chunk has a 4-byte length, and its
  // bound of 65536 is a rule of its own.
  EXPECT_TRUE(download_request(1, Bytes(65535, 'a')));
  EXPECT_EQ(download_request(1, Bytes(65536, 'a')).error(), limit(ProtocolLimit::FileCopyPath));
  NewItem item;
  item.name = std::string(65536, 'n');
  EXPECT_EQ(item_message(1, item).error(), limit(ProtocolLimit::FileCopyItemName));
  item.name = "l";
  item.kind = ItemKind::Symlink;
  item.target = std::string(65536, 't');
  EXPECT_EQ(item_message(1, item).error(), limit(ProtocolLimit::FileCopySymlinkTarget));
}

TEST(FileCopyItems, SymlinkLayoutAndRoundTrip) {
  NewItem link;
  link.kind = ItemKind::Symlink;
  link.name = "l";
  link.target = "t";
  link.dates = {10, 20, 30};
  link.depth = 2;
  link.permissions = 0644;
  const auto message = item_message(4, link);
  ASSERT_TRUE(message);
  const auto payload = payload_of(*message);
  // 104 fixed bytes, then the name and the target, each one letter and a NUL.
  ASSERT_EQ(payload.size(), 108u);
  EXPECT_EQ(Bytes(payload.begin() + 2, payload.begin() + 18), hex("736c6e6b72686170 8000000000000000"));
  // Five slots of 8 bytes, each a 6-byte number and two zero bytes. The third date fills both the
  // third and fourth slots, and the fifth stays zero.
  EXPECT_EQ(Bytes(payload.begin() + 50, payload.begin() + 90),
            hex("0000 0000000a 0000  0000 00000014 0000  0000 0000001e 0000  0000 0000001e 0000  0000 00000000 0000"));
  EXPECT_EQ(Bytes(payload.begin() + 100, payload.end()), hex("0001 0001 6c00 7400"));

  const auto parsed = parse_item(payload);
  ASSERT_TRUE(parsed);
  EXPECT_EQ(parsed->name, "l");
  EXPECT_EQ(parsed->target, "t");
  EXPECT_EQ(parsed->dates, link.dates);
  EXPECT_EQ(parsed->depth, 2u);

  NewItem file;
  file.name = "report.pdf";
  file.size = 1234567;
  // The low 32 bits of this date are all zero, so only the ones of the high part remain after the
  // trip.
  file.dates = {1, std::uint64_t{1} << 50, 3};
  file.permissions = 0644;
  const auto file_message = item_message(4, file);
  ASSERT_TRUE(file_message);
  const auto back = parse_item(payload_of(*file_message));
  ASSERT_TRUE(back);
  EXPECT_EQ(back->target, std::nullopt);
  EXPECT_EQ(back->size, file.size);
  // A date past 48 bits keeps its low 32 bits under an all-ones high part.
  EXPECT_EQ(back->dates[1], 0xFFFF00000000ull);
}

TEST(FileCopyItems, RefusedPayloads) {
  NewItem item;
  item.name = "x";
  auto good = item_message(1, item).value();
  // The good payload is 106 bytes: the 104-byte head, the letter x and its NUL. The cases below
  // each damage a copy of it.
  Bytes payload(good.begin() + 14, good.end());

  Bytes short_head(payload.begin(), payload.begin() + 103);
  Bytes kind0 = payload;
  kind0[0] = 0;
  Bytes kind4 = payload;
  kind4[0] = 4;
  Bytes no_nul(payload.begin(), payload.end() - 1);
  Bytes bad_name = payload;
  // Offset 104 is the first byte of the name, right after the fixed head.
  bad_name[104] = 0xFF;
  Bytes link_short = payload;
  link_short[0] = 3;
  // The target's length sits in bytes 102 and 103, high byte first, so this sets it to 1.
  link_short[103] = 1;  // a target of one byte that is not there

  const struct {
    const char* what;
    Bytes payload;
    ProtocolError error;
  } cases[] = {
      {"103 bytes", short_head, malformed(MalformedElement::FileCopyItem)},
      {"kind 0", kind0, malformed(MalformedElement::FileCopyItemKind)},
      {"kind 4", kind4, malformed(MalformedElement::FileCopyItemKind)},
      {"name without its NUL", no_nul, malformed(MalformedElement::FileCopyItem)},
      {"name not UTF-8", bad_name, ProtocolError::invalid_utf8()},
      {"target missing", link_short, malformed(MalformedElement::FileCopyItem)},
  };
  for (const auto& c : cases) EXPECT_EQ(parse_item(c.payload).error(), c.error) << c.what;

  // A target whose NUL is missing keeps the byte that stands in its place.
  Bytes link = payload;
  // Kind 3 is a symlink. The announced target is one byte, a, and b stands where its NUL would be,
  // so both are kept; a name without its NUL is refused instead.
  link[0] = 3;
  link[103] = 1;
  link.push_back('a');
  link.push_back('b');
  EXPECT_EQ(parse_item(link)->target, "ab");
}

TEST(FileCopyPayloads, ChunksEndStatusAndSessionInfo) {
  // The announced size is 2, so the byte cc after the data is ignored.
  const Bytes plain = hex("00000002 aabb cc");
  const auto data = parse_chunk(plain).value();
  EXPECT_EQ(Bytes(data.begin(), data.end()), hex("aabb"));
  EXPECT_EQ(parse_chunk(hex("000000")).error(), malformed(MalformedElement::FileCopyChunk));
  EXPECT_EQ(parse_chunk(hex("00000003 aabb")).error(), malformed(MalformedElement::FileCopyChunk));

  // A compressed chunk starts with a 2-byte kind, a 4-byte inflated size and a 4-byte compressed
  // size. 0x01000001 is one past the largest inflated size, which the accepted chunk below reaches
  // exactly.
  EXPECT_EQ(parse_compressed_chunk(hex("0000 01000001 00000000")).error(), limit(ProtocolLimit::FileCopyChunk));
  EXPECT_EQ(parse_compressed_chunk(hex("0000 00000001 000000")).error(), malformed(MalformedElement::FileCopyChunk));
  EXPECT_EQ(parse_compressed_chunk(hex("0000 00000001 00000002 aa")).error(),
            malformed(MalformedElement::FileCopyChunk));
  const auto chunk = parse_compressed_chunk(hex("0007 01000000 00000001 aa"));
  ASSERT_TRUE(chunk);
  EXPECT_EQ(chunk->kind, 7);
  EXPECT_EQ(chunk->inflated_size, kMaxInflatedChunk);

  // A text length of zero gives no text at all, not an empty string.
  EXPECT_EQ(parse_end_status(hex("0000 0000")).value(), (EndStatus{0, std::nullopt}));
  EXPECT_EQ(parse_end_status(hex("0003 0002 6f6b")).value(), (EndStatus{3, "ok"}));
  EXPECT_EQ(parse_end_status(hex("0000 0002 6f")).error(), malformed(MalformedElement::FileCopyEndStatus));
  EXPECT_EQ(parse_end_status(hex("0000 0001 ff")).error(), ProtocolError::invalid_utf8());

  // The record is 52 bytes, so 51 is one short.
  EXPECT_EQ(parse_session_info(Bytes(51, 0)).error(), malformed(MalformedElement::FileCopySessionInfo));
  const auto info = session_info_message(0, {5000, 4, 5, 6});
  // The rounded size on the wire is not returned: 5000 comes back, not 8192.
  EXPECT_EQ(parse_session_info(payload_of(info)).value(), (Totals{5000, 4, 5, 6}));

  // The explicit length of 5 keeps the NUL in the input, and the parsed path drops it.
  EXPECT_EQ(parse_file_request_path(2, bytes(std::string_view("/a/b\0", 5))).value(), (FileRequestPath{2, "/a/b"}));
  EXPECT_EQ(parse_file_request_path(2, hex("c3")).error(), ProtocolError::invalid_utf8());
}

TEST(FileCopyInflater, OneStreamAcrossChunks) {
  const Bytes first(5000, 'a');
  Bytes second = bytes("second piece refers back to aaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaa");
  const auto pieces = deflate_pieces({first, second});

  auto stream = inflater();
  EXPECT_EQ(inflate_chunk(stream, 5000, pieces[0]).value(), first);
  EXPECT_EQ(inflate_chunk(stream, static_cast<std::uint32_t>(second.size()), pieces[1]).value(), second);

  // A new inflater expects a zlib header, which the second piece does not have, so it cannot start
  // there.
  auto alone = inflater();
  EXPECT_FALSE(inflate_chunk(alone, static_cast<std::uint32_t>(second.size()), pieces[1]));

  // A wrong announced size breaks the stream for every later chunk.
  const auto again = deflate_pieces({first, second});
  auto broken = inflater();
  EXPECT_EQ(inflate_chunk(broken, 4999, again[0]).error(), malformed(MalformedElement::FileCopyZlib));
  EXPECT_FALSE(inflate_chunk(broken, static_cast<std::uint32_t>(second.size()), again[1]));
}

}  // namespace filecopy_test
}  // namespace rfb_protocol::filecopy

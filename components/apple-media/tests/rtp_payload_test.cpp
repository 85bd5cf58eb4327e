#include "apple_media/h264.hpp"
#include "apple_media/hevc.hpp"
#include "apple_media/rtp.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace rtp_payload_test {

using Bytes = std::vector<std::uint8_t>;
using apple_media::MediaErrorKind;

template <class T>
std::string outcome(const apple_media::MediaResult<T>& result) {
  return result ? std::string("ok") : result.error().text();
}

Bytes header_bytes(std::uint8_t first, std::size_t total) {
  Bytes packet(total, 0);
  packet[0] = first;
  return packet;
}

TEST(RtpHeader, ChecksInOrder) {
  Bytes extension = header_bytes(0x90, 20);  // X set, one extension word
  extension[15] = 1;
  Bytes short_extension = extension;
  short_extension.resize(19);
  Bytes csrcs = header_bytes(0x8F, 72);
  const struct {
    const char* name;
    Bytes packet;
    std::string expected;
    std::uint64_t offset;
  } rows[] = {
      {"eleven bytes", Bytes(11, 0x80), "truncated rtp header", 0},
      {"bare header", header_bytes(0x80, 12), "ok", 12},
      {"version 3", header_bytes(0xC0, 40), "malformed rtp version", 0},
      {"version 1", header_bytes(0x40, 40), "malformed rtp version", 0},
      {"15 csrcs short", header_bytes(0x8F, 71), "truncated rtp csrc list", 0},
      {"15 csrcs", csrcs, "ok", 72},
      {"extension header cut", header_bytes(0x90, 15), "truncated rtp extension header", 0},
      {"empty extension", header_bytes(0x91, 20), "ok", 20},
      {"extension body cut", short_extension, "truncated rtp extension body", 0},
      {"one extension word", extension, "ok", 20},
  };
  for (const auto& row : rows) {
    const auto header = apple_media::rtp::parse_header(row.packet);
    EXPECT_EQ(outcome(header), row.expected) << row.name;
    if (header) {
      EXPECT_EQ(header->payload_offset, row.offset) << row.name;
    }
  }
}

TEST(RtpHeader, ReadsTheFixedFields) {
  const Bytes packet{0xA0, 0xE4, 0x12, 0x34, 0xDE, 0xAD, 0xBE, 0xEF, 0x01, 0x02, 0x03, 0x04};
  const auto header = apple_media::rtp::parse_header(packet);
  ASSERT_TRUE(header);
  EXPECT_EQ(*header, (apple_media::rtp::RtpHeader{12, 0xDEADBEEF, 0x01020304, 0x1234, 100, true, true}));
}

TEST(RtpPadding, StripsTheCountedTail) {
  apple_media::rtp::RtpHeader padded{.padding = true};
  const Bytes three{9, 9, 3};
  EXPECT_EQ(apple_media::rtp::strip_padding(padded, three)->size(), 0u);
  const Bytes two{9, 9, 2};
  EXPECT_EQ(apple_media::rtp::strip_padding(padded, two)->size(), 1u);
  EXPECT_EQ(outcome(apple_media::rtp::strip_padding(padded, Bytes{})), "truncated rtp padding");
  EXPECT_EQ(outcome(apple_media::rtp::strip_padding(padded, Bytes{1, 0})), "malformed rtp padding length");
  EXPECT_EQ(outcome(apple_media::rtp::strip_padding(padded, Bytes{1, 3})), "malformed rtp padding length");
  EXPECT_EQ(apple_media::rtp::strip_padding({}, two)->size(), 3u);
}

TEST(H264Payload, ClassifiesTheHostsForms) {
  const struct {
    Bytes payload;
    std::string expected;
    std::size_t index;
  } rows[] = {
      {{}, "truncated h264 payload header", 0},
      {Bytes(11, 0x12), "truncated h264 config packet", 0},
      {Bytes(12, 0x12), "ok", 0},
      {{0x7D, 0x85, 0}, "truncated h264 fragmentation unit", 0},
      {{0xFD, 0x85, 0, 7}, "ok", 2},
      {{0x7C, 0x85, 0, 7}, "malformed h264 payload type", 0},  // FU-A
      {{0x78, 0, 0, 0}, "malformed h264 payload type", 0},     // STAP-A
      {{0x60, 0, 0, 0}, "malformed h264 payload type", 0},
      {{0x65, 0}, "truncated h264 single nal", 0},
      {{0x65, 0x01, 0x02}, "ok", 1},
  };
  for (const auto& row : rows) {
    const auto parsed = apple_media::h264::parse_payload(row.payload);
    ASSERT_EQ(outcome(parsed), row.expected) << row.payload.size();
    if (parsed) {
      EXPECT_EQ(parsed->index(), row.index);
    }
  }
  const Bytes fragment{0xFD, 0x85, 0x01, 0x02, 0xAA};
  const auto fu = std::get<apple_media::h264::Fragment>(*apple_media::h264::parse_payload(fragment));
  EXPECT_EQ(fu.nal_header, 0x65);
  EXPECT_TRUE(fu.start);
  EXPECT_FALSE(fu.end);
  EXPECT_EQ(fu.don, 0x0102);
  EXPECT_EQ(fu.body.size(), 1u);
  const Bytes single{0x65, 0x01, 0x02};
  const auto nal = std::get<apple_media::h264::Single>(*apple_media::h264::parse_payload(single));
  EXPECT_EQ(nal.don, 0x0102);
  EXPECT_TRUE(nal.body.empty());
}

Bytes box(const char* type, const Bytes& content) {
  Bytes out{0, 0, 0, 0, static_cast<std::uint8_t>(type[0]), static_cast<std::uint8_t>(type[1]),
            static_cast<std::uint8_t>(type[2]), static_cast<std::uint8_t>(type[3])};
  out.insert(out.end(), content.begin(), content.end());
  const auto size = out.size();
  out[2] = static_cast<std::uint8_t>(size >> 8);
  out[3] = static_cast<std::uint8_t>(size);
  return out;
}

Bytes avc1(const Bytes& children) {
  Bytes content(78, 0);
  content.insert(content.end(), children.begin(), children.end());
  return box("avc1", content);
}

Bytes avcc(std::uint8_t sps_count, const Bytes& sets) {
  Bytes content{1, 0x64, 0, 0x28, 0xFF, sps_count};
  content.insert(content.end(), sets.begin(), sets.end());
  return box("avcC", content);
}

Bytes concat(Bytes a, const Bytes& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

TEST(H264SampleEntry, ReadsTheParameterSetsOrSaysWhy) {
  const Bytes sps{0, 3, 0x67, 1, 2};
  const Bytes pps{1, 0, 2, 0x68, 9};
  const Bytes other_child = box("pasp", Bytes(8, 0));
  const auto good = apple_media::h264::parse_sample_entry(avc1(concat(other_child, avcc(0xE1, concat(sps, pps)))));
  ASSERT_TRUE(good) << good.error().text();
  EXPECT_EQ(*good, (apple_media::h264::ParameterSets{{{0x67, 1, 2}}, {{0x68, 9}}}));

  Bytes wrong_type = avc1({});
  wrong_type[4] = 'b';
  Bytes oversized = avc1({});
  oversized[3] = 200;
  Bytes short_entry = box("avc1", Bytes(77, 0));
  Bytes bad_version = avcc(1, concat(sps, pps));
  bad_version[8] = 2;
  const struct {
    const char* name;
    Bytes body;
    std::string expected;
  } rows[] = {
      {"seven bytes", Bytes(7, 0), "truncated iso box header"},
      {"size past the input", oversized, "malformed iso box size"},
      {"not avc1", wrong_type, "malformed avc1 sample entry"},
      {"85 bytes", short_entry, "truncated avc1 sample entry"},
      {"86 bytes", avc1({}), "malformed missing avcC box"},
      {"child header cut", avc1(Bytes(4, 0)), "truncated iso box header"},
      {"child size zero", avc1(Bytes(8, 0)), "malformed iso box size"},
      {"no avcC among children", avc1(other_child), "malformed missing avcC box"},
      {"version 2", avc1(bad_version), "malformed avcC record"},
      {"set length cut", avc1(avcc(1, {0})), "truncated avcC set length"},
      {"set body cut", avc1(avcc(1, {0, 3, 0x67})), "truncated avcC set body"},
      {"sps of type 8", avc1(avcc(1, {0, 1, 0x68})), "malformed avcC set type"},
      {"empty sps", avc1(avcc(1, {0, 0})), "malformed avcC set type"},
      {"no pps count", avc1(avcc(1, sps)), "truncated avcC count"},
      {"pps count 0", avc1(avcc(1, concat(sps, {0}))), "malformed avcC without parameter sets"},
      {"no sps", avc1(avcc(0, pps)), "malformed avcC without parameter sets"},
  };
  for (const auto& row : rows)
    EXPECT_EQ(outcome(apple_media::h264::parse_sample_entry(row.body)), row.expected) << row.name;
}

TEST(HevcPayload, ClassifiesTheHostsForms) {
  EXPECT_EQ(outcome(apple_media::hevc::parse_payload(Bytes{0x40, 1, 0})), "truncated hevc payload header");
  EXPECT_EQ(outcome(apple_media::hevc::parse_payload(Bytes{0x62, 1, 0, 0})), "truncated hevc fragmentation unit");
  const auto aggregation = apple_media::hevc::parse_payload(Bytes{0x60, 1, 0x12, 0x34});
  ASSERT_TRUE(aggregation);
  EXPECT_EQ(std::get<apple_media::hevc::Aggregation>(*aggregation).donl, 0x1234);
  EXPECT_TRUE(std::get<apple_media::hevc::Aggregation>(*aggregation).body.empty());

  // Forbidden bit and layer id's high bit kept from the payload header, type 19 from the FU header.
  const auto fragment = apple_media::hevc::parse_payload(Bytes{0xE3, 0x01, 0x53, 0x00, 0x07});
  ASSERT_TRUE(fragment);
  const auto& fu = std::get<apple_media::hevc::Fragment>(*fragment);
  EXPECT_FALSE(fu.start);
  EXPECT_TRUE(fu.end);
  EXPECT_EQ(fu.donl, 7);
  EXPECT_EQ(fu.nal_header, (std::array<std::uint8_t, 2>{0xA7, 0x01}));
  EXPECT_TRUE(fu.body.empty());

  const auto single = apple_media::hevc::parse_payload(Bytes{0x26, 0x01, 0, 9, 0xAF});
  ASSERT_TRUE(single);
  EXPECT_EQ(std::get<apple_media::hevc::Single>(*single).nal_header, (std::array<std::uint8_t, 2>{0x26, 0x01}));
  EXPECT_EQ(std::get<apple_media::hevc::Single>(*single).body.size(), 1u);
}

TEST(HevcPpsId, ReadsTheFirstExpGolombCode) {
  const struct {
    Bytes rbsp;
    std::optional<std::uint64_t> id;
  } rows[] = {
      {{0x80}, 0},
      {{0x40}, 1},
      {{0x60}, 2},
      {{0x20}, 3},
      {{0x00, 0x00, 0x03, 0x80, 0x00, 0x00}, 65535},  // the 0x03 is emulation prevention
      {{}, std::nullopt},
      {{0, 0, 0, 0, 0, 0, 0, 0, 0x80}, std::nullopt},  // ends past the eighth byte
      {{0, 0, 0, 0, 0x80, 0, 0, 0}, std::nullopt},     // 32 leading zeros
      {{0, 0, 0, 1, 0xFF, 0xFF, 0xFF, 0xFE}, 4294967294u},
  };
  for (const auto& row : rows) {
    Bytes pps{0x44, 0x01};
    pps.insert(pps.end(), row.rbsp.begin(), row.rbsp.end());
    EXPECT_EQ(apple_media::hevc::pps_id(pps), row.id) << row.rbsp.size();
  }
}

}  // namespace rtp_payload_test

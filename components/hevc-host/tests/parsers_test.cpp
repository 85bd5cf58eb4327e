#include <gtest/gtest.h>

#include <functional>

#include "annex_b_file.hpp"
#include "bit_writer.hpp"
#include "hevc_host/gate.hpp"
#include "hevc_host/nalu.hpp"
#include "hevc_host/pps.hpp"
#include "hevc_host/slice.hpp"
#include "hevc_host/sps.hpp"

namespace {

using bitstream_test::BitWriter;
using namespace hevc_host;
using Bytes = std::vector<std::uint8_t>;

struct SpsShape {
  unsigned max_sub_layers_minus1 = 0;
  bool ordering_info = false;
  unsigned log2_min_cb_minus3 = 0;
  unsigned log2_diff_cb = 3;
  std::uint32_t width = 64;
  std::uint32_t height = 64;
  std::function<void(BitWriter&)> scaling;  // set: scaling_list_enabled_flag 1 and this after the data flag
  std::function<void(BitWriter&)> short_term_sets = [](BitWriter& w) { w.ue(0); };
  unsigned long_term_candidates = 0;
};

template <class Set>
SpsShape sps_with(Set set) {
  SpsShape shape;
  set(shape);
  return shape;
}

Bytes sps_unit(const SpsShape& s) {
  BitWriter w;
  w.bits(0, 4).bits(s.max_sub_layers_minus1, 3).flag(true);
  w.bits(0, 2).flag(false).bits(1, 5).bits(0x60000000, 32).bits(0, 48).bits(93, 8);
  for (unsigned i = 0; i < s.max_sub_layers_minus1; ++i) w.flag(false).flag(false);
  if (s.max_sub_layers_minus1 > 0) {
    for (unsigned i = s.max_sub_layers_minus1; i < 8; ++i) w.bits(0, 2);
  }
  w.ue(0).ue(1).ue(s.width).ue(s.height).flag(false).ue(0).ue(0).ue(4);
  w.flag(s.ordering_info);
  for (unsigned i = s.ordering_info ? 0 : s.max_sub_layers_minus1; i <= s.max_sub_layers_minus1; ++i) w.ue(4).ue(i).ue(0);
  w.ue(s.log2_min_cb_minus3).ue(s.log2_diff_cb).ue(0).ue(3).ue(1).ue(1);
  w.flag(static_cast<bool>(s.scaling));
  if (s.scaling) s.scaling(w);
  w.flag(false).flag(true).flag(false);  // amp, sao, pcm
  s.short_term_sets(w);
  w.flag(s.long_term_candidates > 0);
  if (s.long_term_candidates) {
    w.ue(s.long_term_candidates);
    for (unsigned i = 0; i < s.long_term_candidates; ++i) w.bits(i + 1, 8).flag(true);
  }
  w.flag(true).flag(true).flag(false).flag(false);  // temporal mvp, strong intra, no VUI, no extension
  return w.stop().nal({0x42, 0x01});
}

Bytes pps_unit(std::int32_t init_qp_minus26, bool output_flag_present = false) {
  BitWriter w;
  w.ue(0).ue(0).flag(false).flag(output_flag_present).bits(0, 3).flag(false).flag(false).ue(0).ue(0).se(init_qp_minus26);
  w.flag(false).flag(false).flag(false).se(0).se(0).flag(false).flag(false).flag(false).flag(false).flag(false).flag(false);
  w.flag(true).flag(false).flag(false).flag(false).ue(0).flag(false).flag(false);
  return w.stop().nal({0x44, 0x01});
}

TEST(HevcNalu, SplittingEscapesAndHeaders) {
  const Bytes stream = {0, 0, 0, 1, 0xAA, 0, 0, 1, 0, 0, 1, 0xBB, 0, 0};
  const auto units = nalu::split_annex_b(stream);
  ASSERT_EQ(units.size(), 2u);
  EXPECT_EQ(Bytes(units[0].begin(), units[0].end()), Bytes{0xAA});
  EXPECT_EQ(Bytes(units[1].begin(), units[1].end()), (Bytes{0xBB, 0, 0}));
  EXPECT_TRUE(nalu::split_annex_b(Bytes{1, 2, 3}).empty());

  EXPECT_EQ(nalu::remove_emulation_prevention(Bytes{0, 0, 3, 0, 0, 3, 1}), (Bytes{0, 0, 0, 0, 1}));
  EXPECT_EQ(nalu::parse_nal_header(Bytes{0x80, 0x01}).error().text(), "forbidden_zero_bit = 1 is outside its legal range");
  EXPECT_EQ(nalu::parse_nal_header(Bytes{0x40, 0x00}).error().text(), "nuh_temporal_id_plus1 = 0 is outside its legal range");
  EXPECT_EQ(nalu::parse_nal_header(Bytes{0x40}).error().text(), "bitstream ended inside a syntax element");
  const auto sps = nalu::parse_nal_header(Bytes{0x43, 0x0a});
  EXPECT_EQ(sps->kind, nalu::NalKind::Sps);
  EXPECT_EQ(sps->nuh_layer_id, 33);
  EXPECT_EQ(sps->temporal_id, 1);
}

TEST(HevcSps, LimitsAndRefusals) {
  struct Case {
    SpsShape shape;
    const char* error;
  };
  const Case cases[] = {
      {sps_with([](auto& s) { s.max_sub_layers_minus1 = 7; }), "sps_max_sub_layers_minus1 = 7 is outside its legal range"},
      {sps_with([](auto& s) { s.log2_min_cb_minus3 = 3; s.log2_diff_cb = 3; }), "CtbLog2SizeY = 9 is outside its legal range"},
      {sps_with([](auto& s) { s.width = 0; }), "pic_size_in_luma_samples = 0 is outside its legal range"},
      {sps_with([](auto& s) { s.height = 16385; }), "pic_height_in_luma_samples = 16385 is outside its legal range"},
  };
  for (const Case& c : cases) {
    auto sps = sps::parse_sps(sps_unit(c.shape));
    ASSERT_FALSE(sps) << c.error;
    EXPECT_EQ(sps.error().text(), c.error);
  }
  auto smallest_ctb = sps::parse_sps(sps_unit(sps_with([](auto& s) { s.log2_diff_cb = 0; })));
  ASSERT_TRUE(smallest_ctb);
  EXPECT_EQ(smallest_ctb->pic_size_in_ctbs(), 64u);
  // Three sub-layers with ordering info: the third pass's values remain.
  auto layers = sps::parse_sps(sps_unit(sps_with([](auto& s) { s.max_sub_layers_minus1 = 2; s.ordering_info = true; })));
  ASSERT_TRUE(layers) << layers.error().text();
  EXPECT_EQ(layers->sps_max_num_reorder_pics, 2);
  EXPECT_EQ(sps::parse_sps(Bytes{0x42}).error().text(), "bitstream ended inside a syntax element");
}

TEST(HevcSps, ScalingLists) {
  auto defaults = sps::parse_sps(sps_unit(sps_with([](auto& s) { s.scaling = [](BitWriter& w) { w.flag(false); }; })));
  ASSERT_TRUE(defaults);
  EXPECT_EQ(*defaults->scaling_lists, sps::ScalingLists::defaults());
  EXPECT_EQ(defaults->scaling_lists->lists_8x8[0][63], 115);
  EXPECT_EQ(defaults->scaling_lists->lists_8x8[3][63], 91);

  // The first 4x4 list coded with deltas 0 and 1 (then 0s); the rest predicted with delta 0.
  auto coded = sps::parse_sps(sps_unit(sps_with([](auto& s) {
    s.scaling = [](BitWriter& w) {
      w.flag(true).flag(true).se(0).se(1);
      for (int i = 2; i < 16; ++i) w.se(0);
      for (int size = 0; size < 4; ++size) {
        for (int m = size == 0 ? 1 : 0; m < 6; m += size == 3 ? 3 : 1) w.flag(false).ue(0);
      }
    };
  })));
  ASSERT_TRUE(coded) << coded.error().text();
  EXPECT_EQ(coded->scaling_lists->lists_4x4[0][0], 8);
  EXPECT_EQ(coded->scaling_lists->lists_4x4[0][1], 9);
  EXPECT_EQ(coded->scaling_lists->lists_4x4[1][0], 16);
  EXPECT_EQ(coded->scaling_lists->lists_16x16[4], sps::ScalingLists::defaults().lists_16x16[4]);
}

TEST(HevcPps, InitQpRange) {
  EXPECT_EQ(pps::parse_pps(pps_unit(-63)).error().text(), "init_qp_minus26 = -63 is outside its legal range");
  auto pps = pps::parse_pps(pps_unit(-62));
  ASSERT_TRUE(pps) << pps.error().text();
  EXPECT_EQ(pps->init_qp_minus26, -62);
  EXPECT_TRUE(pps->uniform_spacing_flag);
}

// Two explicit sets in the SPS: {-1} and {-1, -2}.
void two_sets(BitWriter& w) { w.ue(2).ue(1).ue(0).ue(0).flag(true).flag(false).ue(2).ue(0).ue(0).flag(true).ue(0).flag(true); }

TEST(HevcSlice, HeadersAgainstTheirParameterSets) {
  const auto sps = *sps::parse_sps(sps_unit(sps_with([](auto& s) {
    s.short_term_sets = two_sets;
    s.long_term_candidates = 2;
  })));
  const auto pps = *pps::parse_pps(pps_unit(0));

  const Bytes idr = BitWriter().flag(true).flag(false).ue(0).ue(2).stop().nal({0x26, 0x01});
  auto idr_header = slice::parse_slice_header(idr, sps, pps);
  ASSERT_TRUE(idr_header) << idr_header.error().text();
  EXPECT_EQ(idr_header->slice_type, 2);
  EXPECT_EQ(idr_header->slice_pic_order_cnt_lsb, 0u);
  EXPECT_TRUE(idr_header->short_term_rps.delta_poc_s0.empty());

  // Selected set 1 (one index bit), then three long-term entries: one from the SPS candidates,
  // two coded, with msb cycles 2, 3 and 4.
  const Bytes trail = BitWriter()
                          .flag(true).ue(0).ue(1).bits(5, 8).flag(true).bits(1, 1)
                          .ue(1).ue(2)
                          .bits(1, 1).flag(true).ue(2)
                          .bits(9, 8).flag(true).flag(true).ue(3)
                          .bits(10, 8).flag(false).flag(true).ue(4)
                          .flag(true).stop().nal({0x02, 0x01});
  auto trail_header = slice::parse_slice_header(trail, sps, pps);
  ASSERT_TRUE(trail_header) << trail_header.error().text();
  EXPECT_EQ(trail_header->slice_pic_order_cnt_lsb, 5u);
  EXPECT_EQ(trail_header->short_term_rps.delta_poc_s0, (std::vector<std::int32_t>{-1, -2}));
  EXPECT_EQ(trail_header->st_rps_bits, 0);
  ASSERT_EQ(trail_header->long_term.size(), 3u);
  EXPECT_EQ(trail_header->long_term[0].poc_lsb_lt, 2u);
  EXPECT_EQ(trail_header->long_term[0].delta_poc_msb_cycle_lt, 2u);
  EXPECT_EQ(trail_header->long_term[1].delta_poc_msb_cycle_lt, 3u);
  EXPECT_EQ(trail_header->long_term[2].delta_poc_msb_cycle_lt, 7u);

  // An explicit set in the header: predicted from set 1 (delta_idx_minus1 0).
  BitWriter rps;
  rps.flag(true).ue(0).flag(false).ue(0).flag(true).flag(true).flag(true);
  const Bytes explicit_set = BitWriter().flag(true).ue(0).ue(1).bits(5, 8).flag(false)
                                 .flag(true).ue(0).flag(false).ue(0).flag(true).flag(true).flag(true)
                                 .ue(0).ue(0).flag(true).stop().nal({0x02, 0x01});
  auto explicit_header = slice::parse_slice_header(explicit_set, sps, pps);
  ASSERT_TRUE(explicit_header) << explicit_header.error().text();
  EXPECT_EQ(explicit_header->st_rps_bits, rps.size_bits());
  EXPECT_EQ(explicit_header->num_delta_pocs_ref_rps, 2);
  // deltaRps +1 over {-1, -2}: -1 + 1 drops out, -2 + 1 stays, and deltaRps itself joins S1.
  EXPECT_EQ(explicit_header->short_term_rps.delta_poc_s0, (std::vector<std::int32_t>{-1}));
  EXPECT_EQ(explicit_header->short_term_rps.delta_poc_s1, (std::vector<std::int32_t>{1}));

  const Bytes too_many = BitWriter().flag(true).ue(0).ue(1).bits(5, 8).flag(true).bits(0, 1).ue(2).ue(15).stop().nal({0x02, 0x01});
  EXPECT_EQ(slice::parse_slice_header(too_many, sps, pps).error().text(), "num_long_term_pics = 15 is outside its legal range");
  const Bytes other_pps = BitWriter().flag(true).ue(3).stop().nal({0x02, 0x01});
  EXPECT_EQ(slice::parse_slice_header(other_pps, sps, pps).error().text(), "slice references pps id 3 that was never received");
  const Bytes pps_64 = BitWriter().flag(true).ue(64).stop().nal({0x02, 0x01});
  EXPECT_EQ(slice::peek_pps_id(pps_64).error().text(), "slice_pic_parameter_set_id = 64 is outside its legal range");
}

TEST(HevcSlice, SegmentAddresses) {
  const auto pps = *pps::parse_pps(pps_unit(0));
  // 64x64 at CTB 64 is one CTB and takes no address bits; 320x128 at CTB 32 is 10 x 4.
  const auto one_ctb = *sps::parse_sps(sps_unit(sps_with([](auto& s) { s.log2_diff_cb = 3; })));
  EXPECT_EQ(one_ctb.pic_size_in_ctbs(), 1u);
  auto zero = slice::parse_slice_header(BitWriter().flag(false).ue(0).ue(2).bits(0, 8).flag(false).ue(0).ue(0).flag(true).stop().nal({0x02, 0x01}), one_ctb, pps);
  ASSERT_TRUE(zero) << zero.error().text();
  EXPECT_EQ(zero->slice_segment_address, 0u);

  const auto forty = *sps::parse_sps(sps_unit(sps_with([](auto& s) { s.width = 320; s.height = 128; s.log2_diff_cb = 2; })));
  ASSERT_EQ(forty.pic_size_in_ctbs(), 40u);
  auto bad = slice::parse_slice_header(BitWriter().flag(false).ue(0).bits(40, 6).ue(2).stop().nal({0x02, 0x01}), forty, pps);
  EXPECT_EQ(bad.error().text(), "slice_segment_address = 40 is outside its legal range");
}

// Streams made with ffmpeg's libx265; the sizes, range, primaries and formats agree with ffprobe.
TEST(HevcStreams, EncodedStreamsAgreeWithFfprobe) {
  struct Case {
    const char* file;
    std::uint32_t width, height;
    std::uint8_t chroma, bit_depth_minus8;
    bool full_range, p3;
  };
  const Case cases[] = {
      {"y420_full.hevc", 200, 90, 1, 0, true, false},
      {"y444_p3.hevc", 64, 64, 3, 0, false, true},
      {"y420_10bit.hevc", 64, 64, 1, 2, false, false},
      {"y422.hevc", 64, 64, 2, 0, false, false},
  };
  for (const Case& c : cases) {
    const auto units = bitstream_test::split_units(bitstream_test::read_file(std::string(HEVC_HOST_TEST_DATA_DIR) + "/" + c.file));
    gate::StreamGate gate;
    int decoded = 0;
    for (const auto& au : bitstream_test::access_units(units, true)) {
      auto admission = gate.admit(au);
      ASSERT_TRUE(admission) << c.file << ": " << admission.error().text();
      if (admission->verdict != gate::Admission::Verdict::Decode) continue;
      ++decoded;
      EXPECT_EQ(admission->sps.visible_width(), c.width) << c.file;
      EXPECT_EQ(admission->sps.visible_height(), c.height) << c.file;
      EXPECT_EQ(admission->sps.chroma_format_idc, c.chroma) << c.file;
      EXPECT_EQ(admission->sps.bit_depth_luma_minus8, c.bit_depth_minus8) << c.file;
      EXPECT_EQ(admission->sps.full_range(), c.full_range) << c.file;
      EXPECT_EQ(admission->sps.display_p3(), c.p3) << c.file;
    }
    EXPECT_EQ(decoded, 6) << c.file;
  }
}

TEST(HevcGate, WaitsForAnIrapPicture) {
  const auto units = bitstream_test::split_units(bitstream_test::read_file(std::string(HEVC_HOST_TEST_DATA_DIR) + "/y420_full.hevc"));
  const auto aus = bitstream_test::access_units(units, true);
  gate::StreamGate gate;
  // Parameter sets out of band, then the stream from its second picture: nothing until an IRAP.
  Bytes annex_b;
  for (const auto& unit : aus[0]) {
    if (((unit[0] >> 1) & 0x3f) >= 32 && ((unit[0] >> 1) & 0x3f) <= 34) {
      annex_b.insert(annex_b.end(), {0, 0, 0, 1});
      annex_b.insert(annex_b.end(), unit.begin(), unit.end());
    }
  }
  ASSERT_TRUE(gate.configure(annex_b));
  EXPECT_EQ(gate.admit(aus[1])->verdict, gate::Admission::Verdict::Waiting);
  EXPECT_EQ(gate.admit(aus[0])->verdict, gate::Admission::Verdict::Decode);
  EXPECT_EQ(gate.admit(aus[1])->verdict, gate::Admission::Verdict::Decode);
}

}  // namespace

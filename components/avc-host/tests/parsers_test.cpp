#include <gtest/gtest.h>

#include <functional>

#include "annex_b_file.hpp"
#include "avc_host/bits.hpp"
#include "avc_host/gate.hpp"
#include "avc_host/nal.hpp"
#include "avc_host/pps.hpp"
#include "avc_host/slice.hpp"
#include "avc_host/sps.hpp"
#include "bit_writer.hpp"

namespace {

using bitstream_test::BitWriter;
using namespace avc_host;

std::string text_of(const Error& error) { return error.text(); }

// An SPS written element by element; each knob changes one element.
struct SpsShape {
  std::uint8_t profile_idc = 100;
  std::uint32_t chroma_format_idc = 1;
  bool separate_colour_plane = false;
  bool scaling_matrix = false;
  std::uint32_t poc_type = 0;
  std::uint32_t width_minus1 = 3;
  bool frame_mbs_only = true;
  std::function<void(BitWriter&)> vui;  // absent: no VUI
};

// Designated initialisers would leave members unnamed; a setter keeps each case one line.
template <class Shape, class Set>
Shape with(Set set) {
  Shape shape;
  set(shape);
  return shape;
}

std::vector<std::uint8_t> sps_unit(const SpsShape& s) {
  BitWriter w;
  w.bits(s.profile_idc, 8).bits(0, 8).bits(31, 8).ue(0);
  const bool high = s.profile_idc == 100 || s.profile_idc == 244;
  if (high) {
    w.ue(s.chroma_format_idc);
    if (s.chroma_format_idc == 3) w.flag(s.separate_colour_plane);
    w.ue(0).ue(0).flag(false).flag(s.scaling_matrix);
    if (s.scaling_matrix) {
      const int lists = s.chroma_format_idc == 3 ? 12 : 8;
      for (int i = 0; i < lists; ++i) w.flag(false);
    }
  }
  w.ue(0).ue(s.poc_type);
  if (s.poc_type == 0) w.ue(2);
  w.ue(1).flag(false).ue(s.width_minus1).ue(2).flag(s.frame_mbs_only);
  if (!s.frame_mbs_only) w.flag(false);
  w.flag(true).flag(false);  // direct_8x8_inference_flag, no cropping
  w.flag(static_cast<bool>(s.vui));
  if (s.vui) s.vui(w);
  return w.stop().nal({0x67});
}

TEST(AvcBits, ExpGolombAndEscapes) {
  const std::vector<std::uint8_t> zeros32 = {0, 0, 0, 0, 0x80};
  bits::BitReader malformed(zeros32);
  EXPECT_EQ(text_of(malformed.read_ue().error()), "malformed Exp-Golomb code");
  const std::vector<std::uint8_t> cut = {0x00, 0x01};  // 15 zeros, a 1, then no bits
  bits::BitReader truncated(cut);
  EXPECT_EQ(text_of(truncated.read_ue().error()), "bitstream ended inside a syntax element");

  const std::vector<std::uint8_t> codes = BitWriter().se(-3).se(4).ue(254).rbsp();
  bits::BitReader reader(codes);
  EXPECT_EQ(*reader.read_se(), -3);
  EXPECT_EQ(*reader.read_se(), 4);
  EXPECT_EQ(text_of(reader.read_ue_max("x", 253).error()), "x = 254 is outside its legal range");

  EXPECT_EQ(bits::unescape(std::vector<std::uint8_t>{0, 0, 3, 0, 0, 3, 1}), (std::vector<std::uint8_t>{0, 0, 0, 0, 1}));
  EXPECT_EQ(bits::unescape(std::vector<std::uint8_t>{0, 0, 3, 3}), (std::vector<std::uint8_t>{0, 0, 3}));
}

TEST(AvcSps, RefusalsAndLimits) {
  struct Case {
    const char* name;
    SpsShape shape;
    const char* error;
  };
  const auto vui_cut = [](BitWriter& w) { w.flag(false).flag(false).flag(true).bits(5, 3); };
  const Case cases[] = {
      {"separate planes", with<SpsShape>([](auto& s) { s.chroma_format_idc = 3; s.separate_colour_plane = true; }), "unsupported stream feature: separate_colour_plane_flag"},
      {"poc type 1", with<SpsShape>([](auto& s) { s.poc_type = 1; }), "unsupported stream feature: pic_order_cnt_type 1"},
      {"interlaced", with<SpsShape>([](auto& s) { s.frame_mbs_only = false; }), "unsupported stream feature: interlaced coding"},
      {"width", with<SpsShape>([](auto& s) { s.width_minus1 = 1024; }), "pic_width_in_mbs_minus1 = 1024 is outside its legal range"},
      {"vui cut before full range", with<SpsShape>([&](auto& s) { s.vui = vui_cut; }), "bitstream ended inside a syntax element"},
  };
  for (const Case& c : cases) {
    std::vector<std::uint8_t> unit = sps_unit(c.shape);
    if (std::string(c.name) == "vui cut before full range") unit.pop_back();  // drop the stop bit byte
    auto sps = sps::parse_sps(unit);
    ASSERT_FALSE(sps) << c.name;
    EXPECT_EQ(sps.error().text(), c.error) << c.name;
  }
  const std::vector<std::uint8_t> three = {0x67, 100, 0, 31};
  EXPECT_EQ(sps::parse_sps(three).error().text(), "bitstream ended inside a syntax element");
}

TEST(AvcSps, ProfilesMatricesAndVui) {
  auto main = sps::parse_sps(sps_unit(with<SpsShape>([](auto& s) { s.profile_idc = 77; })));
  ASSERT_TRUE(main);
  EXPECT_EQ(main->chroma_format_idc, 1);
  EXPECT_EQ(main->bit_depth_luma_minus8, 0);
  EXPECT_FALSE(main->scaling_matrix);
  EXPECT_EQ(main->width_in_mbs, 4u);
  EXPECT_EQ(main->log2_max_pic_order_cnt_lsb, 6u);

  auto full = sps::parse_sps(sps_unit(with<SpsShape>([](auto& s) { s.chroma_format_idc = 3; s.scaling_matrix = true; })));
  ASSERT_TRUE(full);
  EXPECT_EQ(full->scaling_matrix->lists_4x4.size(), 6u);
  EXPECT_EQ(full->scaling_matrix->lists_8x8.size(), 6u);
  EXPECT_EQ(full->scaling_matrix->lists_8x8[0].values, std::vector<std::uint8_t>(64, 16));

  // Extended SAR: 32 bits of sar_width and sar_height skipped before overscan.
  auto sar = sps::parse_sps(sps_unit(with<SpsShape>([](auto& s) {
    s.vui = [](BitWriter& w) {
      w.flag(true).bits(255, 8).bits(0xFFFF, 16).bits(0xFFFF, 16).flag(false).flag(true).bits(5, 3).flag(true);
    };
  })));
  ASSERT_TRUE(sar);
  EXPECT_TRUE(sar->video_full_range_flag);
}

TEST(AvcSps, ScalingListUseDefault) {
  // delta_scale -8 makes nextScale 0 at position 0.
  const std::vector<std::uint8_t> rbsp = BitWriter().flag(true).se(-8).bits(0, 5).stop().rbsp();
  bits::Fields fields(rbsp);
  const auto matrix = sps::parse_scaling_lists(fields, 0);
  ASSERT_TRUE(fields.ok());
  EXPECT_TRUE(matrix.lists_4x4[0].use_default);
  EXPECT_EQ(matrix.lists_4x4[0].values, std::vector<std::uint8_t>(16, 8));
  const std::vector<std::uint8_t> bad = BitWriter().flag(true).se(128).rbsp();
  bits::Fields bad_fields(bad);
  sps::parse_scaling_lists(bad_fields, 0);
  EXPECT_EQ(bad_fields.error().text(), "delta_scale = 128 is outside its legal range");
}

BitWriter pps_head(std::uint32_t pps_id, std::int32_t chroma_qp_offset) {
  BitWriter w;
  w.ue(pps_id).ue(0).flag(false).flag(false).ue(0).ue(0).ue(0).flag(false).bits(0, 2).se(0).se(0).se(chroma_qp_offset);
  w.flag(true).flag(false).flag(false);
  return w;
}

TEST(AvcPps, MoreDataRuleAndRefusals) {
  std::vector<std::uint8_t> unit = pps_head(0, -3).stop().nal({0x68});
  unit.push_back(0);
  unit.push_back(0);
  auto short_pps = pps::parse_pps(unit, 1);
  ASSERT_TRUE(short_pps);
  EXPECT_FALSE(short_pps->transform_8x8_mode_flag);
  EXPECT_EQ(short_pps->second_chroma_qp_index_offset, -3);

  auto long_pps = pps::parse_pps(pps_head(1, 2).flag(true).flag(false).se(5).stop().nal({0x68}), 1);
  ASSERT_TRUE(long_pps);
  EXPECT_TRUE(long_pps->transform_8x8_mode_flag);
  EXPECT_EQ(long_pps->second_chroma_qp_index_offset, 5);

  const std::vector<std::uint8_t> fmo = BitWriter().ue(0).ue(0).flag(false).flag(false).ue(1).stop().nal({0x68});
  EXPECT_EQ(pps::parse_pps(fmo, 1).error().text(), "unsupported stream feature: slice groups (FMO)");
  EXPECT_EQ(pps::parse_pps(std::vector<std::uint8_t>{0x68}, 1).error().text(), "bitstream ended inside a syntax element");
}

// A P or I slice against the SPS and PPS above (log2_max_frame_num 4, poc lsb 6 bits).
struct SliceShape {
  std::uint8_t nal = 0x41;
  std::uint32_t slice_type = 0;
  std::uint32_t modifications = 0;
  std::uint32_t mmcos = 0;
};

std::vector<std::uint8_t> slice_unit(const SliceShape& s) {
  BitWriter w;
  w.ue(0).ue(s.slice_type).ue(0).bits(1, 4);
  if ((s.nal & 0x1f) == 5) w.ue(0);
  w.bits(2, 6);
  if (s.slice_type % 5 == 0) {
    w.flag(false).flag(s.modifications > 0);
    if (s.modifications) {
      for (std::uint32_t i = 0; i < s.modifications; ++i) w.ue(0).ue(i);
      w.ue(3);
    }
  }
  if (s.nal & 0x60) {
    if ((s.nal & 0x1f) == 5) {
      w.flag(false).flag(false);
    } else {
      w.flag(s.mmcos > 0);
      if (s.mmcos) {
        for (std::uint32_t i = 0; i < s.mmcos; ++i) w.ue(1).ue(i);
        w.ue(0);
      }
    }
  }
  return w.se(-2).stop().nal({s.nal});
}

TEST(AvcSlice, TypesAndCounts) {
  const auto sps = *sps::parse_sps(sps_unit(SpsShape{}));
  const auto pps = *pps::parse_pps(pps_head(0, 0).stop().nal({0x68}), 1);
  struct Case {
    SliceShape shape;
    const char* error;  // nullptr: parses
  };
  const Case cases[] = {
      {with<SliceShape>([](auto& s) { s.slice_type = 1; }), "unsupported stream feature: B/SP/SI slices"},
      {with<SliceShape>([](auto& s) { s.slice_type = 6; }), "unsupported stream feature: B/SP/SI slices"},
      {with<SliceShape>([](auto& s) { s.slice_type = 10; }), "slice_type = 10 is outside its legal range"},
      {with<SliceShape>([](auto& s) { s.modifications = 32; }), nullptr},
      {with<SliceShape>([](auto& s) { s.modifications = 33; }), "ref_pic_list_modification count = 33 is outside its legal range"},
      {with<SliceShape>([](auto& s) { s.mmcos = 32; }), nullptr},
      {with<SliceShape>([](auto& s) { s.mmcos = 33; }), "mmco count = 33 is outside its legal range"},
      {with<SliceShape>([](auto& s) { s.nal = 0x06; }), "nal_unit_type = 6 is outside its legal range"},
  };
  for (const Case& c : cases) {
    auto header = slice::parse_slice_header(slice_unit(c.shape), sps, pps);
    if (c.error) {
      ASSERT_FALSE(header) << c.error;
      EXPECT_EQ(header.error().text(), c.error);
    } else {
      ASSERT_TRUE(header) << header.error().text();
      EXPECT_EQ(header->ref_pic_list_modification_l0.size(), c.shape.modifications);
      EXPECT_EQ(header->memory_management.size(), c.shape.mmcos);
      EXPECT_EQ(header->slice_qp, 24);
      EXPECT_EQ(header->frame_num, 1u);
      EXPECT_EQ(header->pic_order_cnt_lsb, 2u);
    }
  }
}

TEST(AvcGate, ActiveSetsAndTheFirstPicture) {
  const auto sps = sps_unit(SpsShape{});
  const auto pps0 = pps_head(0, 0).stop().nal({0x68});
  const auto pps1 = pps_head(1, 0).stop().nal({0x68});
  auto p_slice_on = [](std::uint32_t pps_id) {
    return BitWriter().ue(0).ue(5).ue(pps_id).bits(1, 4).bits(2, 6).flag(false).flag(false).flag(false).se(0).stop().nal({0x41});
  };
  auto i_slice_on = [](std::uint32_t pps_id) {
    return BitWriter().ue(0).ue(7).ue(pps_id).bits(1, 4).bits(2, 6).flag(false).se(0).stop().nal({0x41});
  };
  gate::StreamGate gate;
  using Units = std::vector<std::vector<std::uint8_t>>;
  EXPECT_EQ(gate.admit(Units{sps, pps0, pps1})->verdict, gate::Admission::Verdict::ParameterSetsOnly);
  EXPECT_EQ(gate.admit(Units{p_slice_on(1)})->verdict, gate::Admission::Verdict::Waiting);
  EXPECT_EQ(gate.admit(Units{p_slice_on(7)}).error().text(), "no active parameter sets; decode before configure");
  auto intra = gate.admit(Units{i_slice_on(1)});
  ASSERT_TRUE(intra);
  EXPECT_EQ(intra->verdict, gate::Admission::Verdict::Decode);
  EXPECT_EQ(intra->header.pic_parameter_set_id, 1);
  EXPECT_EQ(gate.admit(Units{p_slice_on(1)})->verdict, gate::Admission::Verdict::Decode);
}

// Streams made with ffmpeg's libx264; the sizes, range and refusals agree with ffprobe.
TEST(AvcStreams, EncodedStreamsAgreeWithFfprobe) {
  struct Case {
    const char* file;
    std::uint32_t width, height;
    std::uint8_t chroma;
    bool full_range;
    const char* refusal;  // nullptr: every picture admitted
  };
  const Case cases[] = {
      {"y420_full.h264", 200, 90, 1, true, nullptr},
      {"y444.h264", 64, 64, 3, false, nullptr},
      {"bframes.h264", 64, 64, 1, false, "unsupported stream feature: B/SP/SI slices"},
      {"interlaced.h264", 64, 64, 1, false, "unsupported stream feature: interlaced coding"},
  };
  for (const Case& c : cases) {
    const auto units = bitstream_test::split_units(bitstream_test::read_file(std::string(AVC_HOST_TEST_DATA_DIR) + "/" + c.file));
    gate::StreamGate gate;
    int decoded = 0;
    std::string refusal;
    for (const auto& au : bitstream_test::access_units(units, false)) {
      auto admission = gate.admit(au);
      if (!admission) {
        if (refusal.empty()) refusal = admission.error().text();
        continue;
      }
      if (admission->verdict != gate::Admission::Verdict::Decode) continue;
      ++decoded;
      EXPECT_EQ(admission->sps.visible_width(), c.width) << c.file;
      EXPECT_EQ(admission->sps.visible_height(), c.height) << c.file;
      EXPECT_EQ(admission->sps.chroma_format_idc, c.chroma) << c.file;
      EXPECT_EQ(admission->sps.video_full_range_flag, c.full_range) << c.file;
    }
    if (c.refusal) {
      EXPECT_EQ(refusal, c.refusal) << c.file;
    } else {
      EXPECT_EQ(refusal, "") << c.file;
      EXPECT_EQ(decoded, 6) << c.file;
    }
  }
}

}  // namespace

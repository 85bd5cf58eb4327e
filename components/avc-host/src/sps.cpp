#include "avc_host/sps.hpp"

#include <algorithm>

namespace avc_host::sps {
namespace {

bool reads_chroma_elements(std::uint8_t profile_idc) {
  constexpr std::uint8_t profiles[] = {44, 83, 86, 100, 110, 118, 122, 128, 134, 135, 138, 139, 244};
  return std::ranges::find(profiles, profile_idc) != std::end(profiles);
}

ScalingList scaling_list(bits::Fields& fields, unsigned size) {
  ScalingList list;
  list.values.assign(size, 16);
  if (!fields.flag()) return list;
  unsigned last_scale = 8;
  unsigned next_scale = 8;
  for (unsigned j = 0; j < size && fields.ok(); ++j) {
    if (next_scale != 0) {
      const std::int32_t delta = fields.se_in("delta_scale", -128, 127);
      next_scale = (last_scale + static_cast<unsigned>(delta + 256)) % 256;
      if (j == 0 && next_scale == 0) list.use_default = true;
    }
    list.values[j] = static_cast<std::uint8_t>(next_scale == 0 ? last_scale : next_scale);
    last_scale = list.values[j];
  }
  return list;
}

}  // namespace

std::uint32_t Sps::visible_width() const {
  const std::uint32_t crop_x = chroma_format_idc == 1 || chroma_format_idc == 2 ? 2 : 1;
  const std::uint64_t crop = std::uint64_t{crop_x} * (frame_crop_left_offset + frame_crop_right_offset);
  return crop >= coded_width() ? 0 : static_cast<std::uint32_t>(coded_width() - crop);
}

std::uint32_t Sps::visible_height() const {
  const std::uint32_t crop_y = chroma_format_idc == 1 ? 2 : 1;
  const std::uint64_t crop = std::uint64_t{crop_y} * (frame_crop_top_offset + frame_crop_bottom_offset);
  return crop >= coded_height() ? 0 : static_cast<std::uint32_t>(coded_height() - crop);
}

ScalingMatrix parse_scaling_lists(bits::Fields& fields, unsigned count_8x8) {
  ScalingMatrix matrix;
  for (unsigned i = 0; i < 6 + count_8x8 && fields.ok(); ++i) {
    if (i < 6) {
      matrix.lists_4x4.push_back(scaling_list(fields, 16));
    } else {
      matrix.lists_8x8.push_back(scaling_list(fields, 64));
    }
  }
  return matrix;
}

bool parse_vui(bits::Fields& fields) {
  if (fields.flag()) {  // aspect_ratio_info_present_flag
    if (fields.bits(8) == 255) fields.skip(32);
  }
  if (fields.flag()) fields.skip(1);  // overscan_appropriate_flag
  if (!fields.flag()) return false;   // video_signal_type_present_flag
  fields.skip(3);                      // video_format
  return fields.flag();
}

Result<Sps> parse_sps(std::span<const std::uint8_t> unit) {
  if (unit.empty()) return fail(Error::truncated());
  const std::vector<std::uint8_t> rbsp = bits::unescape(unit.subspan(1));
  if (rbsp.size() < 4) return fail(Error::truncated());
  Sps sps;
  sps.profile_idc = rbsp[0];
  sps.constraint_flags = rbsp[1];
  sps.level_idc = rbsp[2];
  bits::Fields f(std::span<const std::uint8_t>(rbsp).subspan(3));
  sps.seq_parameter_set_id = static_cast<std::uint8_t>(f.ue_max("seq_parameter_set_id", 31));
  if (reads_chroma_elements(sps.profile_idc)) {
    sps.chroma_format_idc = static_cast<std::uint8_t>(f.ue_max("chroma_format_idc", 3));
    if (f.ok() && sps.chroma_format_idc == 3 && f.flag() && f.ok()) {
      return fail(Error::unsupported("separate_colour_plane_flag"));
    }
    sps.bit_depth_luma_minus8 = static_cast<std::uint8_t>(f.ue_max("bit_depth_luma_minus8", 6));
    sps.bit_depth_chroma_minus8 = static_cast<std::uint8_t>(f.ue_max("bit_depth_chroma_minus8", 6));
    sps.qpprime_y_zero_transform_bypass_flag = f.flag();
    if (f.flag()) sps.scaling_matrix = parse_scaling_lists(f, sps.chroma_format_idc == 3 ? 6 : 2);
  }
  sps.log2_max_frame_num = f.ue_max("log2_max_frame_num_minus4", 12) + 4;
  const std::uint32_t poc_type = f.ue_max("pic_order_cnt_type", 2);
  if (!f.ok()) return fail(f.error());
  if (poc_type == 1) return fail(Error::unsupported("pic_order_cnt_type 1"));
  if (poc_type == 0) {
    sps.poc_type = PocType::Type0;
    sps.log2_max_pic_order_cnt_lsb = f.ue_max("log2_max_pic_order_cnt_lsb_minus4", 12) + 4;
  } else {
    sps.poc_type = PocType::Type2;
  }
  sps.max_num_ref_frames = f.ue_max("max_num_ref_frames", 16);
  sps.gaps_in_frame_num_value_allowed_flag = f.flag();
  sps.width_in_mbs = f.ue_max("pic_width_in_mbs_minus1", 1023) + 1;
  sps.height_in_map_units = f.ue_max("pic_height_in_map_units_minus1", 1023) + 1;
  const bool frame_mbs_only = f.flag();
  if (!f.ok()) return fail(f.error());
  if (!frame_mbs_only) return fail(Error::unsupported("interlaced coding"));
  sps.direct_8x8_inference_flag = f.flag();
  if (f.flag()) {
    sps.frame_crop_left_offset = f.ue_max("frame_crop_offset", 8192);
    sps.frame_crop_right_offset = f.ue_max("frame_crop_offset", 8192);
    sps.frame_crop_top_offset = f.ue_max("frame_crop_offset", 8192);
    sps.frame_crop_bottom_offset = f.ue_max("frame_crop_offset", 8192);
  }
  if (f.flag()) sps.video_full_range_flag = parse_vui(f);
  if (!f.ok()) return fail(f.error());
  return sps;
}

}  // namespace avc_host::sps

#include "hevc_host/sps.hpp"

#include <algorithm>

#include "hevc_host/nalu.hpp"

namespace hevc_host::sps {
namespace {

using avc_host::bits::Fields;

// H.265 Table 7-6, in up-right diagonal order.
constexpr std::array<std::uint8_t, 64> default_intra = {
    16, 16, 16, 16, 16, 16, 16, 16, 16, 16, 17, 16, 17, 16, 17, 18, 17, 18, 18, 17, 18, 21,
    19, 20, 21, 20, 19, 21, 24, 22, 22, 24, 24, 22, 22, 24, 25, 25, 27, 30, 27, 25, 25, 29,
    31, 35, 35, 31, 29, 36, 41, 44, 41, 36, 47, 54, 54, 47, 65, 70, 65, 88, 88, 115};
constexpr std::array<std::uint8_t, 64> default_inter = {
    16, 16, 16, 16, 16, 16, 16, 16, 16, 16, 17, 17, 17, 17, 17, 18, 18, 18, 18, 18, 18, 20,
    20, 20, 20, 20, 20, 20, 24, 24, 24, 24, 24, 24, 24, 24, 25, 25, 25, 25, 25, 25, 25, 28,
    28, 28, 28, 28, 28, 33, 33, 33, 33, 33, 41, 41, 41, 41, 54, 54, 54, 71, 71, 91};

std::span<std::uint8_t> list_of(ScalingLists& lists, unsigned size_id, unsigned matrix_id) {
  switch (size_id) {
    case 0: return lists.lists_4x4[matrix_id];
    case 1: return lists.lists_8x8[matrix_id];
    case 2: return lists.lists_16x16[matrix_id];
    default: return lists.lists_32x32[matrix_id / 3];
  }
}

std::uint8_t* dc_of(ScalingLists& lists, unsigned size_id, unsigned matrix_id) {
  if (size_id == 2) return &lists.dc_16x16[matrix_id];
  if (size_id == 3) return &lists.dc_32x32[matrix_id / 3];
  return nullptr;
}

void default_list(ScalingLists& lists, unsigned size_id, unsigned matrix_id) {
  auto list = list_of(lists, size_id, matrix_id);
  if (size_id == 0) {
    std::ranges::fill(list, 16);
  } else {
    std::ranges::copy(matrix_id < 3 ? default_intra : default_inter, list.begin());
  }
  if (auto* dc = dc_of(lists, size_id, matrix_id)) *dc = 16;
}

ProfileTierLevel profile_tier_level(Fields& f, unsigned max_sub_layers_minus1) {
  ProfileTierLevel ptl;
  ptl.general_profile_space = static_cast<std::uint8_t>(f.bits(2));
  ptl.general_tier_flag = f.flag();
  ptl.general_profile_idc = static_cast<std::uint8_t>(f.bits(5));
  ptl.general_profile_compatibility_flags = f.bits(32);
  f.skip(48);
  ptl.general_level_idc = static_cast<std::uint8_t>(f.bits(8));
  bool profile_present[8] = {};
  bool level_present[8] = {};
  for (unsigned i = 0; i < max_sub_layers_minus1; ++i) {
    profile_present[i] = f.flag();
    level_present[i] = f.flag();
  }
  if (max_sub_layers_minus1 > 0) {
    for (unsigned i = max_sub_layers_minus1; i < 8; ++i) f.skip(2);
  }
  for (unsigned i = 0; i < max_sub_layers_minus1; ++i) {
    if (profile_present[i]) f.skip(88);
    if (level_present[i]) f.skip(8);
  }
  return ptl;
}

void sub_layer_hrd(Fields& f, std::uint32_t cpb_cnt_minus1, bool sub_pic) {
  for (std::uint32_t i = 0; i <= cpb_cnt_minus1 && f.ok(); ++i) {
    f.ue();
    f.ue();
    if (sub_pic) {
      f.ue();
      f.ue();
    }
    f.skip(1);
  }
}

void hrd_parameters(Fields& f, unsigned max_sub_layers_minus1) {
  const bool nal = f.flag();
  const bool vcl = f.flag();
  bool sub_pic = false;
  if (nal || vcl) {
    sub_pic = f.flag();
    if (sub_pic) f.skip(8 + 5 + 1 + 5);
    f.skip(8);
    if (sub_pic) f.skip(4);
    f.skip(15);
  }
  for (unsigned i = 0; i <= max_sub_layers_minus1 && f.ok(); ++i) {
    const bool fixed_general = f.flag();
    const bool fixed_within_cvs = fixed_general ? true : f.flag();
    bool low_delay = false;
    if (fixed_within_cvs) {
      f.ue();
    } else {
      low_delay = f.flag();
    }
    std::uint32_t cpb_cnt_minus1 = 0;
    if (!low_delay) cpb_cnt_minus1 = f.ue_max("cpb_cnt_minus1", 31);
    if (nal) sub_layer_hrd(f, cpb_cnt_minus1, sub_pic);
    if (vcl) sub_layer_hrd(f, cpb_cnt_minus1, sub_pic);
  }
}

std::optional<VideoSignal> vui_parameters(Fields& f, unsigned max_sub_layers_minus1) {
  std::optional<VideoSignal> signal;
  if (f.flag() && f.bits(8) == 255) f.skip(32);
  if (f.flag()) f.skip(1);
  if (f.flag()) {
    f.skip(3);
    signal.emplace();
    signal->video_full_range_flag = f.flag();
    if (f.flag()) {
      ColourDescription colour;
      colour.colour_primaries = static_cast<std::uint8_t>(f.bits(8));
      colour.transfer_characteristics = static_cast<std::uint8_t>(f.bits(8));
      colour.matrix_coeffs = static_cast<std::uint8_t>(f.bits(8));
      signal->colour_description = colour;
    }
  }
  if (f.flag()) {
    f.ue();
    f.ue();
  }
  f.skip(3);
  if (f.flag()) {
    for (int i = 0; i < 4; ++i) f.ue();
  }
  if (f.flag()) {
    f.skip(64);
    if (f.flag()) f.ue();
    if (f.flag()) hrd_parameters(f, max_sub_layers_minus1);
  }
  if (f.flag()) {
    f.skip(3);
    for (int i = 0; i < 5; ++i) f.ue();
  }
  return signal;
}

}  // namespace

ScalingLists ScalingLists::defaults() {
  ScalingLists lists;
  for (unsigned size_id = 0; size_id < 4; ++size_id) {
    for (unsigned matrix_id = 0; matrix_id < 6; matrix_id += size_id == 3 ? 3 : 1) default_list(lists, size_id, matrix_id);
  }
  return lists;
}

ExtensionFlags parse_extension_flags(avc_host::bits::Fields& f) {
  ExtensionFlags flags;
  flags.range = f.flag();
  flags.multilayer = f.flag();
  flags.three_d = f.flag();
  flags.scc = f.flag();
  f.skip(4);
  return flags;
}

ScalingLists parse_scaling_list_data(Fields& f) {
  ScalingLists lists = ScalingLists::defaults();
  for (unsigned size_id = 0; size_id < 4; ++size_id) {
    const unsigned step = size_id == 3 ? 3 : 1;
    for (unsigned matrix_id = 0; matrix_id < 6 && f.ok(); matrix_id += step) {
      if (!f.flag()) {
        const std::uint32_t delta = f.ue_max("scaling_list_pred_matrix_id_delta", matrix_id / step);
        if (!f.ok() || delta == 0) continue;
        const unsigned ref = matrix_id - delta * step;
        std::ranges::copy(list_of(lists, size_id, ref), list_of(lists, size_id, matrix_id).begin());
        if (auto* dc = dc_of(lists, size_id, matrix_id)) *dc = *dc_of(lists, size_id, ref);
        continue;
      }
      int next = 8;
      if (size_id > 1) {
        next = f.se_in("scaling_list_dc_coef_minus8", -7, 247) + 8;
        *dc_of(lists, size_id, matrix_id) = static_cast<std::uint8_t>(next);
      }
      auto list = list_of(lists, size_id, matrix_id);
      for (auto& entry : list) {
        const int delta = f.se_in("scaling_list_delta_coef", -128, 127);
        if (!f.ok()) break;
        next = (next + delta + 256) % 256;
        entry = static_cast<std::uint8_t>(next);
      }
    }
  }
  return lists;
}

ShortTermRps parse_short_term_rps(Fields& f, std::span<const ShortTermRps> sets, std::uint32_t st_rps_idx, bool slice_header,
                                  std::size_t* num_delta_pocs_ref) {
  ShortTermRps rps;
  if (num_delta_pocs_ref) *num_delta_pocs_ref = 0;
  const bool predicted = st_rps_idx != 0 && f.flag();
  if (predicted) {
    const std::uint32_t delta_idx_minus1 = slice_header ? f.ue_max("delta_idx_minus1", st_rps_idx - 1) : 0;
    if (!f.ok()) return rps;
    const std::int64_t ref_idx = std::int64_t{st_rps_idx} - (std::int64_t{delta_idx_minus1} + 1);
    if (ref_idx < 0 || static_cast<std::uint64_t>(ref_idx) >= sets.size()) {
      f.refuse(avc_host::Error::out_of_range("RefRpsIdx", ref_idx));
      return rps;
    }
    const ShortTermRps& ref = sets[static_cast<std::size_t>(ref_idx)];
    const bool sign = f.flag();
    const std::int32_t abs_delta = static_cast<std::int32_t>(f.ue_max("abs_delta_rps_minus1", 32767)) + 1;
    const std::int32_t delta_rps = sign ? -abs_delta : abs_delta;
    const std::size_t count = ref.num_delta_pocs();
    if (num_delta_pocs_ref) *num_delta_pocs_ref = count;
    std::vector<bool> used(count + 1), use_delta(count + 1);
    for (std::size_t j = 0; j <= count && f.ok(); ++j) {
      used[j] = f.flag();
      use_delta[j] = used[j] ? true : f.flag();
    }
    if (!f.ok()) return rps;
    const std::size_t negatives = ref.delta_poc_s0.size();
    const std::size_t positives = ref.delta_poc_s1.size();
    for (std::size_t j = positives; j-- > 0;) {
      const std::int32_t d = ref.delta_poc_s1[j] + delta_rps;
      if (d < 0 && use_delta[negatives + j]) {
        rps.delta_poc_s0.push_back(d);
        rps.used_by_curr_pic_s0.push_back(used[negatives + j]);
      }
    }
    if (delta_rps < 0 && use_delta[count]) {
      rps.delta_poc_s0.push_back(delta_rps);
      rps.used_by_curr_pic_s0.push_back(used[count]);
    }
    for (std::size_t j = 0; j < negatives; ++j) {
      const std::int32_t d = ref.delta_poc_s0[j] + delta_rps;
      if (d < 0 && use_delta[j]) {
        rps.delta_poc_s0.push_back(d);
        rps.used_by_curr_pic_s0.push_back(used[j]);
      }
    }
    for (std::size_t j = negatives; j-- > 0;) {
      const std::int32_t d = ref.delta_poc_s0[j] + delta_rps;
      if (d > 0 && use_delta[j]) {
        rps.delta_poc_s1.push_back(d);
        rps.used_by_curr_pic_s1.push_back(used[j]);
      }
    }
    if (delta_rps > 0 && use_delta[count]) {
      rps.delta_poc_s1.push_back(delta_rps);
      rps.used_by_curr_pic_s1.push_back(used[count]);
    }
    for (std::size_t j = 0; j < positives; ++j) {
      const std::int32_t d = ref.delta_poc_s1[j] + delta_rps;
      if (d > 0 && use_delta[negatives + j]) {
        rps.delta_poc_s1.push_back(d);
        rps.used_by_curr_pic_s1.push_back(used[negatives + j]);
      }
    }
    return rps;
  }
  const std::uint32_t negatives = f.ue_max("num_negative_pics", 16);
  const std::uint32_t positives = f.ue_max("num_positive_pics", 16 - std::min<std::uint32_t>(negatives, 16));
  std::int32_t poc = 0;
  for (std::uint32_t i = 0; i < negatives && f.ok(); ++i) {
    poc -= static_cast<std::int32_t>(f.ue_max("delta_poc_s0_minus1", 32767)) + 1;
    rps.delta_poc_s0.push_back(poc);
    rps.used_by_curr_pic_s0.push_back(f.flag());
  }
  poc = 0;
  for (std::uint32_t i = 0; i < positives && f.ok(); ++i) {
    poc += static_cast<std::int32_t>(f.ue_max("delta_poc_s1_minus1", 32767)) + 1;
    rps.delta_poc_s1.push_back(poc);
    rps.used_by_curr_pic_s1.push_back(f.flag());
  }
  return rps;
}

std::uint32_t Sps::pic_size_in_ctbs() const {
  const unsigned log2_ctb = log2_min_luma_coding_block_size_minus3 + 3u + log2_diff_max_min_luma_coding_block_size;
  const std::uint32_t ctb = 1u << log2_ctb;
  return ((pic_width_in_luma_samples + ctb - 1) / ctb) * ((pic_height_in_luma_samples + ctb - 1) / ctb);
}

std::uint32_t Sps::visible_width() const {
  const std::uint32_t sub_width = chroma_format_idc == 1 || chroma_format_idc == 2 ? 2 : 1;
  const std::uint64_t crop = std::uint64_t{sub_width} * (std::uint64_t{conf_win_left_offset} + conf_win_right_offset);
  return crop >= pic_width_in_luma_samples ? 0 : static_cast<std::uint32_t>(pic_width_in_luma_samples - crop);
}

std::uint32_t Sps::visible_height() const {
  const std::uint32_t sub_height = chroma_format_idc == 1 ? 2 : 1;
  const std::uint64_t crop = std::uint64_t{sub_height} * (std::uint64_t{conf_win_top_offset} + conf_win_bottom_offset);
  return crop >= pic_height_in_luma_samples ? 0 : static_cast<std::uint32_t>(pic_height_in_luma_samples - crop);
}

Result<Sps> parse_sps(std::span<const std::uint8_t> unit) {
  if (unit.size() < 2) return fail(Error::truncated());
  const std::vector<std::uint8_t> rbsp = nalu::remove_emulation_prevention(unit.subspan(2));
  Fields f(rbsp);
  Sps sps;
  f.skip(4);
  const unsigned max_sub_layers_minus1 = f.bits(3);
  if (f.ok() && max_sub_layers_minus1 == 7) return fail(Error::out_of_range("sps_max_sub_layers_minus1", 7));
  f.skip(1);
  sps.profile_tier_level = profile_tier_level(f, max_sub_layers_minus1);
  sps.sps_seq_parameter_set_id = f.ue_max("sps_seq_parameter_set_id", 15);
  sps.chroma_format_idc = static_cast<std::uint8_t>(f.ue_max("chroma_format_idc", 3));
  if (f.ok() && sps.chroma_format_idc == 3 && f.flag() && f.ok()) return fail(Error::unsupported("separate_colour_plane_flag"));
  sps.pic_width_in_luma_samples = f.ue_max("pic_width_in_luma_samples", 16384);
  sps.pic_height_in_luma_samples = f.ue_max("pic_height_in_luma_samples", 16384);
  if (!f.ok()) return fail(Error::from_bits(f.error()));
  if (sps.pic_width_in_luma_samples == 0 || sps.pic_height_in_luma_samples == 0) {
    return fail(Error::out_of_range("pic_size_in_luma_samples", 0));
  }
  if (f.flag()) {
    sps.conf_win_left_offset = f.ue_max("conf_win_left_offset", 16384);
    sps.conf_win_right_offset = f.ue_max("conf_win_right_offset", 16384);
    sps.conf_win_top_offset = f.ue_max("conf_win_top_offset", 16384);
    sps.conf_win_bottom_offset = f.ue_max("conf_win_bottom_offset", 16384);
  }
  sps.bit_depth_luma_minus8 = static_cast<std::uint8_t>(f.ue_max("bit_depth_luma_minus8", 8));
  sps.bit_depth_chroma_minus8 = static_cast<std::uint8_t>(f.ue_max("bit_depth_chroma_minus8", 8));
  sps.log2_max_pic_order_cnt_lsb_minus4 = static_cast<std::uint8_t>(f.ue_max("log2_max_pic_order_cnt_lsb_minus4", 12));
  const bool ordering_info = f.flag();
  for (unsigned i = ordering_info ? 0 : max_sub_layers_minus1; i <= max_sub_layers_minus1 && f.ok(); ++i) {
    sps.sps_max_dec_pic_buffering_minus1 = static_cast<std::uint8_t>(f.ue_max("sps_max_dec_pic_buffering_minus1", 15));
    sps.sps_max_num_reorder_pics = static_cast<std::uint8_t>(f.ue_max("sps_max_num_reorder_pics", sps.sps_max_dec_pic_buffering_minus1));
    sps.sps_max_latency_increase_plus1 = f.ue();
  }
  sps.log2_min_luma_coding_block_size_minus3 = static_cast<std::uint8_t>(f.ue_max("log2_min_luma_coding_block_size_minus3", 3));
  sps.log2_diff_max_min_luma_coding_block_size = static_cast<std::uint8_t>(f.ue_max("log2_diff_max_min_luma_coding_block_size", 3));
  if (!f.ok()) return fail(Error::from_bits(f.error()));
  const int ctb_log2 = sps.log2_min_luma_coding_block_size_minus3 + 3 + sps.log2_diff_max_min_luma_coding_block_size;
  if (ctb_log2 > 6) return fail(Error::out_of_range("CtbLog2SizeY", ctb_log2));
  sps.log2_min_luma_transform_block_size_minus2 = static_cast<std::uint8_t>(f.ue_max("log2_min_luma_transform_block_size_minus2", 3));
  sps.log2_diff_max_min_luma_transform_block_size = static_cast<std::uint8_t>(f.ue_max("log2_diff_max_min_luma_transform_block_size", 3));
  sps.max_transform_hierarchy_depth_inter = static_cast<std::uint8_t>(f.ue_max("max_transform_hierarchy_depth_inter", 4));
  sps.max_transform_hierarchy_depth_intra = static_cast<std::uint8_t>(f.ue_max("max_transform_hierarchy_depth_intra", 4));
  sps.scaling_list_enabled_flag = f.flag();
  if (sps.scaling_list_enabled_flag) sps.scaling_lists = f.flag() ? parse_scaling_list_data(f) : ScalingLists::defaults();
  sps.amp_enabled_flag = f.flag();
  sps.sample_adaptive_offset_enabled_flag = f.flag();
  sps.pcm_enabled_flag = f.flag();
  if (sps.pcm_enabled_flag) {
    sps.pcm_sample_bit_depth_luma_minus1 = static_cast<std::uint8_t>(f.bits(4));
    sps.pcm_sample_bit_depth_chroma_minus1 = static_cast<std::uint8_t>(f.bits(4));
    sps.log2_min_pcm_luma_coding_block_size_minus3 = static_cast<std::uint8_t>(f.ue_max("log2_min_pcm_luma_coding_block_size_minus3", 2));
    sps.log2_diff_max_min_pcm_luma_coding_block_size = static_cast<std::uint8_t>(f.ue_max("log2_diff_max_min_pcm_luma_coding_block_size", 2));
    sps.pcm_loop_filter_disabled_flag = f.flag();
  }
  const std::uint32_t sets = f.ue_max("num_short_term_ref_pic_sets", 64);
  for (std::uint32_t i = 0; i < sets && f.ok(); ++i) {
    ShortTermRps rps = parse_short_term_rps(f, sps.short_term_rps, i, false);
    sps.short_term_rps.push_back(std::move(rps));
  }
  sps.long_term_ref_pics_present_flag = f.flag();
  if (sps.long_term_ref_pics_present_flag) {
    const std::uint32_t count = f.ue_max("num_long_term_ref_pics_sps", 32);
    for (std::uint32_t i = 0; i < count && f.ok(); ++i) {
      LongTermRefPicSps lt;
      lt.lt_ref_pic_poc_lsb_sps = f.bits(sps.log2_max_pic_order_cnt_lsb_minus4 + 4u);
      lt.used_by_curr_pic_lt_sps_flag = f.flag();
      sps.long_term_ref_pics.push_back(lt);
    }
  }
  sps.sps_temporal_mvp_enabled_flag = f.flag();
  sps.strong_intra_smoothing_enabled_flag = f.flag();
  if (f.flag()) sps.video_signal = vui_parameters(f, max_sub_layers_minus1);
  if (f.flag()) {
    const auto extensions = parse_extension_flags(f);
    if (!f.ok()) return fail(Error::from_bits(f.error()));
    if (extensions.multilayer || extensions.three_d) return fail(Error::unsupported("multilayer/3D SPS extension"));
    if (extensions.scc) return fail(Error::unsupported("screen content coding extension"));
    if (extensions.range) {
      auto& x = sps.range_extension;
      x.transform_skip_rotation_enabled_flag = f.flag();
      x.transform_skip_context_enabled_flag = f.flag();
      x.implicit_rdpcm_enabled_flag = f.flag();
      x.explicit_rdpcm_enabled_flag = f.flag();
      x.extended_precision_processing_flag = f.flag();
      x.intra_smoothing_disabled_flag = f.flag();
      x.high_precision_offsets_enabled_flag = f.flag();
      x.persistent_rice_adaptation_enabled_flag = f.flag();
      x.cabac_bypass_alignment_enabled_flag = f.flag();
    }
  }
  if (!f.ok()) return fail(Error::from_bits(f.error()));
  return sps;
}

}  // namespace hevc_host::sps

#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "avc_host/bits.hpp"
#include "hevc_host/error.hpp"

namespace hevc_host::sps {

struct ShortTermRps {
  std::vector<std::int32_t> delta_poc_s0;
  std::vector<bool> used_by_curr_pic_s0;
  std::vector<std::int32_t> delta_poc_s1;
  std::vector<bool> used_by_curr_pic_s1;
  std::size_t num_delta_pocs() const { return delta_poc_s0.size() + delta_poc_s1.size(); }
  friend bool operator==(const ShortTermRps&, const ShortTermRps&) = default;
};

struct LongTermRefPicSps {
  std::uint32_t lt_ref_pic_poc_lsb_sps = 0;
  bool used_by_curr_pic_lt_sps_flag = false;
};

struct ProfileTierLevel {
  std::uint32_t general_profile_compatibility_flags = 0;
  std::uint8_t general_profile_space = 0;
  std::uint8_t general_profile_idc = 0;
  std::uint8_t general_level_idc = 0;
  bool general_tier_flag = false;
};

// Every list in coded (up-right diagonal) order.
struct ScalingLists {
  std::array<std::array<std::uint8_t, 64>, 6> lists_8x8{};
  std::array<std::array<std::uint8_t, 64>, 6> lists_16x16{};
  std::array<std::array<std::uint8_t, 64>, 2> lists_32x32{};
  std::array<std::array<std::uint8_t, 16>, 6> lists_4x4{};
  std::array<std::uint8_t, 6> dc_16x16{};
  std::array<std::uint8_t, 2> dc_32x32{};
  static ScalingLists defaults();
  friend bool operator==(const ScalingLists&, const ScalingLists&) = default;
};

struct SpsRangeExtension {
  bool transform_skip_rotation_enabled_flag = false;
  bool transform_skip_context_enabled_flag = false;
  bool implicit_rdpcm_enabled_flag = false;
  bool explicit_rdpcm_enabled_flag = false;
  bool extended_precision_processing_flag = false;
  bool intra_smoothing_disabled_flag = false;
  bool high_precision_offsets_enabled_flag = false;
  bool persistent_rice_adaptation_enabled_flag = false;
  bool cabac_bypass_alignment_enabled_flag = false;
};

struct ColourDescription {
  std::uint8_t colour_primaries = 0;
  std::uint8_t transfer_characteristics = 0;
  std::uint8_t matrix_coeffs = 0;
};

struct VideoSignal {
  bool video_full_range_flag = false;
  std::optional<ColourDescription> colour_description;
};

struct Sps {
  std::vector<ShortTermRps> short_term_rps;
  std::vector<LongTermRefPicSps> long_term_ref_pics;
  ProfileTierLevel profile_tier_level;
  std::uint32_t sps_seq_parameter_set_id = 0;
  std::uint32_t pic_width_in_luma_samples = 0;
  std::uint32_t pic_height_in_luma_samples = 0;
  std::uint32_t conf_win_left_offset = 0;
  std::uint32_t conf_win_right_offset = 0;
  std::uint32_t conf_win_top_offset = 0;
  std::uint32_t conf_win_bottom_offset = 0;
  std::uint32_t sps_max_latency_increase_plus1 = 0;
  std::uint8_t chroma_format_idc = 0;
  std::uint8_t bit_depth_luma_minus8 = 0;
  std::uint8_t bit_depth_chroma_minus8 = 0;
  std::uint8_t log2_max_pic_order_cnt_lsb_minus4 = 0;
  std::uint8_t sps_max_dec_pic_buffering_minus1 = 0;
  std::uint8_t sps_max_num_reorder_pics = 0;
  std::uint8_t log2_min_luma_coding_block_size_minus3 = 0;
  std::uint8_t log2_diff_max_min_luma_coding_block_size = 0;
  std::uint8_t log2_min_luma_transform_block_size_minus2 = 0;
  std::uint8_t log2_diff_max_min_luma_transform_block_size = 0;
  std::uint8_t max_transform_hierarchy_depth_inter = 0;
  std::uint8_t max_transform_hierarchy_depth_intra = 0;
  std::uint8_t pcm_sample_bit_depth_luma_minus1 = 0;
  std::uint8_t pcm_sample_bit_depth_chroma_minus1 = 0;
  std::uint8_t log2_min_pcm_luma_coding_block_size_minus3 = 0;
  std::uint8_t log2_diff_max_min_pcm_luma_coding_block_size = 0;
  bool separate_colour_plane_flag = false;
  bool scaling_list_enabled_flag = false;
  bool amp_enabled_flag = false;
  bool sample_adaptive_offset_enabled_flag = false;
  bool pcm_enabled_flag = false;
  bool pcm_loop_filter_disabled_flag = false;
  bool long_term_ref_pics_present_flag = false;
  bool sps_temporal_mvp_enabled_flag = false;
  bool strong_intra_smoothing_enabled_flag = false;
  std::optional<ScalingLists> scaling_lists;
  SpsRangeExtension range_extension;
  std::optional<VideoSignal> video_signal;

  std::uint32_t pic_size_in_ctbs() const;
  // The conformance window in luma samples.
  std::uint32_t visible_width() const;
  std::uint32_t visible_height() const;
  bool full_range() const { return video_signal && video_signal->video_full_range_flag; }
  bool display_p3() const {
    return video_signal && video_signal->colour_description && video_signal->colour_description->colour_primaries == 12;
  }
};

Result<Sps> parse_sps(std::span<const std::uint8_t> unit);

// In a slice header (slice_header true) delta_idx_minus1 is coded; num_delta_pocs_ref, when
// given, receives NumDeltaPocs of the reference set of a predicted set (0 otherwise).
ShortTermRps parse_short_term_rps(avc_host::bits::Fields& fields, std::span<const ShortTermRps> sets,
                                  std::uint32_t st_rps_idx, bool slice_header, std::size_t* num_delta_pocs_ref = nullptr);
ScalingLists parse_scaling_list_data(avc_host::bits::Fields& fields);

// The extension flags that open an SPS's or PPS's extensions, the four reserved bits skipped.
struct ExtensionFlags {
  bool range = false;
  bool multilayer = false;
  bool three_d = false;
  bool scc = false;
};
ExtensionFlags parse_extension_flags(avc_host::bits::Fields& fields);

}  // namespace hevc_host::sps

#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "hevc_host/error.hpp"
#include "hevc_host/sps.hpp"

namespace hevc_host::pps {

struct PpsRangeExtension {
  std::vector<std::int8_t> cb_qp_offset_list;
  std::vector<std::int8_t> cr_qp_offset_list;
  bool cross_component_prediction_enabled_flag = false;
  bool chroma_qp_offset_list_enabled_flag = false;
  std::uint8_t log2_max_transform_skip_block_size_minus2 = 0;
  std::uint8_t diff_cu_chroma_qp_offset_depth = 0;
  std::uint8_t log2_sao_offset_scale_luma = 0;
  std::uint8_t log2_sao_offset_scale_chroma = 0;
};

struct Pps {
  std::uint32_t pps_pic_parameter_set_id = 0;
  std::uint32_t pps_seq_parameter_set_id = 0;
  std::vector<std::uint16_t> column_width_minus1;
  std::vector<std::uint16_t> row_height_minus1;
  bool dependent_slice_segments_enabled_flag = false;
  bool output_flag_present_flag = false;
  bool sign_data_hiding_enabled_flag = false;
  bool cabac_init_present_flag = false;
  bool constrained_intra_pred_flag = false;
  bool transform_skip_enabled_flag = false;
  bool cu_qp_delta_enabled_flag = false;
  bool pps_slice_chroma_qp_offsets_present_flag = false;
  bool weighted_pred_flag = false;
  bool weighted_bipred_flag = false;
  bool transquant_bypass_enabled_flag = false;
  bool tiles_enabled_flag = false;
  bool entropy_coding_sync_enabled_flag = false;
  bool uniform_spacing_flag = true;
  bool loop_filter_across_tiles_enabled_flag = true;
  bool pps_loop_filter_across_slices_enabled_flag = false;
  bool deblocking_filter_override_enabled_flag = false;
  bool pps_deblocking_filter_disabled_flag = false;
  bool lists_modification_present_flag = false;
  bool slice_segment_header_extension_present_flag = false;
  std::uint8_t num_extra_slice_header_bits = 0;
  std::uint8_t num_ref_idx_l0_default_active_minus1 = 0;
  std::uint8_t num_ref_idx_l1_default_active_minus1 = 0;
  std::uint8_t diff_cu_qp_delta_depth = 0;
  std::uint8_t num_tile_columns_minus1 = 0;
  std::uint8_t num_tile_rows_minus1 = 0;
  std::uint8_t log2_parallel_merge_level_minus2 = 0;
  std::int8_t init_qp_minus26 = 0;
  std::int8_t pps_cb_qp_offset = 0;
  std::int8_t pps_cr_qp_offset = 0;
  std::int8_t pps_beta_offset_div2 = 0;
  std::int8_t pps_tc_offset_div2 = 0;
  std::optional<sps::ScalingLists> scaling_lists;
  std::optional<PpsRangeExtension> range_extension;
};

Result<Pps> parse_pps(std::span<const std::uint8_t> unit);

}  // namespace hevc_host::pps

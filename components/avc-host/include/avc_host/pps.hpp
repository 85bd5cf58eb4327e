#pragma once

#include <cstdint>
#include <optional>
#include <span>

#include "avc_host/error.hpp"
#include "avc_host/sps.hpp"

namespace avc_host::pps {

struct Pps {
  std::optional<sps::ScalingMatrix> scaling_matrix;
  std::uint8_t pic_parameter_set_id = 0;
  std::uint8_t seq_parameter_set_id = 0;
  std::uint8_t num_ref_idx_l0_default_active_minus1 = 0;
  std::uint8_t num_ref_idx_l1_default_active_minus1 = 0;
  std::uint8_t weighted_bipred_idc = 0;
  std::int8_t pic_init_qp_minus26 = 0;
  std::int8_t pic_init_qs_minus26 = 0;
  std::int8_t chroma_qp_index_offset = 0;
  std::int8_t second_chroma_qp_index_offset = 0;
  bool entropy_coding_mode_flag = false;
  bool bottom_field_pic_order_in_frame_present_flag = false;
  bool weighted_pred_flag = false;
  bool deblocking_filter_control_present_flag = false;
  bool constrained_intra_pred_flag = false;
  bool redundant_pic_cnt_present_flag = false;
  bool transform_8x8_mode_flag = false;
};

// chroma_format_idc decides only how many 8x8 lists a PPS scaling matrix holds.
Result<Pps> parse_pps(std::span<const std::uint8_t> unit, std::uint8_t chroma_format_idc);

}  // namespace avc_host::pps

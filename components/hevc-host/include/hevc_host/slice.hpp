#pragma once

#include <cstdint>
#include <span>
#include <vector>

#include "hevc_host/error.hpp"
#include "hevc_host/nalu.hpp"
#include "hevc_host/pps.hpp"
#include "hevc_host/sps.hpp"

namespace hevc_host::slice {

struct LongTermRef {
  std::uint32_t poc_lsb_lt = 0;
  std::uint32_t delta_poc_msb_cycle_lt = 0;
  bool used_by_curr_pic_lt = false;
  bool delta_poc_msb_present_flag = false;
};

struct SliceHeader {
  sps::ShortTermRps short_term_rps;
  std::vector<LongTermRef> long_term;
  nalu::NalKind kind = nalu::NalKind::Other;
  std::uint8_t nal_unit_type = 0;
  std::uint8_t nuh_layer_id = 0;
  std::uint8_t temporal_id = 0;
  std::uint32_t slice_pic_parameter_set_id = 0;
  std::uint32_t slice_segment_address = 0;
  std::uint32_t slice_pic_order_cnt_lsb = 0;
  std::uint16_t st_rps_bits = 0;
  bool first_slice_segment_in_pic_flag = false;
  bool no_output_of_prior_pics_flag = false;
  bool dependent_slice_segment_flag = false;
  bool pic_output_flag = true;
  bool short_term_ref_pic_set_sps_flag = false;
  bool slice_temporal_mvp_enabled_flag = false;
  std::uint8_t slice_type = 1;
  std::uint8_t num_delta_pocs_ref_rps = 0;
};

Result<std::uint32_t> peek_pps_id(std::span<const std::uint8_t> unit);
Result<SliceHeader> parse_slice_header(std::span<const std::uint8_t> unit, const sps::Sps& sps, const pps::Pps& pps);

}  // namespace hevc_host::slice

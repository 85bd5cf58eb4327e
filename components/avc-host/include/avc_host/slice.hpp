#pragma once

#include <cstdint>
#include <span>
#include <vector>

#include "avc_host/error.hpp"
#include "avc_host/pps.hpp"
#include "avc_host/sps.hpp"

namespace avc_host::slice {

struct RefPicListModification {
  enum class Kind : std::uint8_t { ShortTermSubtract, ShortTermAdd, LongTerm };
  Kind kind = Kind::ShortTermSubtract;
  std::uint32_t value = 0;  // abs_diff_pic_num_minus1, or long_term_pic_num
  friend bool operator==(const RefPicListModification&, const RefPicListModification&) = default;
};

struct MemoryManagementOperation {
  std::uint8_t operation = 0;  // 1 to 6
  std::uint32_t difference_of_pic_nums_minus1 = 0;
  std::uint32_t long_term_pic_num = 0;
  std::uint32_t long_term_frame_idx = 0;
  std::uint32_t max_long_term_frame_idx_plus1 = 0;
  friend bool operator==(const MemoryManagementOperation&, const MemoryManagementOperation&) = default;
};

enum class SliceType : std::uint8_t { P, I };

struct SliceHeader {
  std::vector<RefPicListModification> ref_pic_list_modification_l0;
  std::vector<MemoryManagementOperation> memory_management;
  std::uint32_t first_mb_in_slice = 0;
  std::uint8_t pic_parameter_set_id = 0;
  std::uint32_t frame_num = 0;
  std::uint32_t idr_pic_id = 0;
  std::uint32_t pic_order_cnt_lsb = 0;
  std::uint32_t redundant_pic_cnt = 0;
  std::uint32_t num_ref_idx_l0_active_minus1 = 0;
  std::int32_t slice_qp = 0;
  bool idr_pic_flag = false;
  bool long_term_reference_flag = false;
  bool no_output_of_prior_pics_flag = false;
  SliceType slice_type = SliceType::P;
  std::uint8_t nal_ref_idc = 0;
};

Result<SliceHeader> parse_slice_header(std::span<const std::uint8_t> unit, const sps::Sps& sps, const pps::Pps& pps);

}  // namespace avc_host::slice

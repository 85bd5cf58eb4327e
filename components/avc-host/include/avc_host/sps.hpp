#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "avc_host/bits.hpp"
#include "avc_host/error.hpp"

namespace avc_host::sps {

struct ScalingList {
  std::vector<std::uint8_t> values;  // coded (zigzag) order
  bool use_default = false;
  friend bool operator==(const ScalingList&, const ScalingList&) = default;
};

struct ScalingMatrix {
  std::vector<ScalingList> lists_4x4;
  std::vector<ScalingList> lists_8x8;
  friend bool operator==(const ScalingMatrix&, const ScalingMatrix&) = default;
};

enum class PocType : std::uint8_t { Type0, Type2 };

struct Sps {
  std::optional<ScalingMatrix> scaling_matrix;
  PocType poc_type = PocType::Type0;
  std::uint32_t log2_max_pic_order_cnt_lsb = 0;  // type 0 only
  std::uint8_t seq_parameter_set_id = 0;
  std::uint8_t chroma_format_idc = 1;
  std::uint8_t bit_depth_luma_minus8 = 0;
  std::uint8_t bit_depth_chroma_minus8 = 0;
  std::uint32_t log2_max_frame_num = 4;
  std::uint32_t max_num_ref_frames = 0;
  std::uint32_t width_in_mbs = 1;
  std::uint32_t height_in_map_units = 1;
  std::uint32_t frame_crop_left_offset = 0;
  std::uint32_t frame_crop_right_offset = 0;
  std::uint32_t frame_crop_top_offset = 0;
  std::uint32_t frame_crop_bottom_offset = 0;
  bool qpprime_y_zero_transform_bypass_flag = false;
  bool gaps_in_frame_num_value_allowed_flag = false;
  bool frame_mbs_only_flag = true;
  bool direct_8x8_inference_flag = false;
  bool video_full_range_flag = false;
  std::uint8_t profile_idc = 0;
  std::uint8_t constraint_flags = 0;
  std::uint8_t level_idc = 0;

  std::uint32_t coded_width() const { return width_in_mbs * 16; }
  std::uint32_t coded_height() const { return height_in_map_units * 16; }
  // The picture after frame cropping, in luma samples.
  std::uint32_t visible_width() const;
  std::uint32_t visible_height() const;
};

Result<Sps> parse_sps(std::span<const std::uint8_t> unit);
// Used inside the parameter-set parsers; the first failure stays in `fields`.
// Lists 0-5 are 4x4, the count_8x8 after them 8x8.
ScalingMatrix parse_scaling_lists(bits::Fields& fields, unsigned count_8x8);
// The VUI head as far as video_full_range_flag.
bool parse_vui(bits::Fields& fields);

}  // namespace avc_host::sps

#include "avc_host/pps.hpp"

namespace avc_host::pps {

Result<Pps> parse_pps(std::span<const std::uint8_t> unit, std::uint8_t chroma_format_idc) {
  if (unit.empty()) return fail(Error::truncated());
  const std::vector<std::uint8_t> rbsp = bits::unescape(unit.subspan(1));
  if (rbsp.empty()) return fail(Error::truncated());
  bits::Fields f(rbsp);
  Pps pps;
  pps.pic_parameter_set_id = static_cast<std::uint8_t>(f.ue_max("pic_parameter_set_id", 255));
  pps.seq_parameter_set_id = static_cast<std::uint8_t>(f.ue_max("seq_parameter_set_id", 31));
  pps.entropy_coding_mode_flag = f.flag();
  pps.bottom_field_pic_order_in_frame_present_flag = f.flag();
  const std::uint32_t slice_groups = f.ue_max("num_slice_groups_minus1", 7);
  if (!f.ok()) return fail(f.error());
  if (slice_groups != 0) return fail(Error::unsupported("slice groups (FMO)"));
  pps.num_ref_idx_l0_default_active_minus1 = static_cast<std::uint8_t>(f.ue_max("num_ref_idx_l0_default_active_minus1", 31));
  pps.num_ref_idx_l1_default_active_minus1 = static_cast<std::uint8_t>(f.ue_max("num_ref_idx_l1_default_active_minus1", 31));
  pps.weighted_pred_flag = f.flag();
  pps.weighted_bipred_idc = static_cast<std::uint8_t>(f.bits(2));
  pps.pic_init_qp_minus26 = static_cast<std::int8_t>(f.se_in("pic_init_qp_minus26", -62, 25));
  pps.pic_init_qs_minus26 = static_cast<std::int8_t>(f.se_in("pic_init_qs_minus26", -26, 25));
  pps.chroma_qp_index_offset = static_cast<std::int8_t>(f.se_in("chroma_qp_index_offset", -12, 12));
  pps.deblocking_filter_control_present_flag = f.flag();
  pps.constrained_intra_pred_flag = f.flag();
  pps.redundant_pic_cnt_present_flag = f.flag();
  if (!f.ok()) return fail(f.error());
  pps.second_chroma_qp_index_offset = pps.chroma_qp_index_offset;
  if (f.more_rbsp_data()) {
    pps.transform_8x8_mode_flag = f.flag();
    if (f.flag()) {
      const unsigned count_8x8 = !pps.transform_8x8_mode_flag ? 0 : chroma_format_idc == 3 ? 6 : 2;
      pps.scaling_matrix = sps::parse_scaling_lists(f, count_8x8);
    }
    pps.second_chroma_qp_index_offset = static_cast<std::int8_t>(f.se_in("second_chroma_qp_index_offset", -12, 12));
  }
  if (!f.ok()) return fail(f.error());
  return pps;
}

}  // namespace avc_host::pps

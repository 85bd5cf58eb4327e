#include "hevc_host/pps.hpp"

#include "hevc_host/nalu.hpp"

namespace hevc_host::pps {

Result<Pps> parse_pps(std::span<const std::uint8_t> unit) {
  if (unit.size() < 2) return fail(Error::truncated());
  const std::vector<std::uint8_t> rbsp = nalu::remove_emulation_prevention(unit.subspan(2));
  avc_host::bits::Fields f(rbsp);
  Pps p;
  auto s8 = [](std::int32_t v) { return static_cast<std::int8_t>(v); };
  auto u8 = [](std::uint32_t v) { return static_cast<std::uint8_t>(v); };
  p.pps_pic_parameter_set_id = f.ue_max("pps_pic_parameter_set_id", 63);
  p.pps_seq_parameter_set_id = f.ue_max("pps_seq_parameter_set_id", 15);
  p.dependent_slice_segments_enabled_flag = f.flag();
  p.output_flag_present_flag = f.flag();
  p.num_extra_slice_header_bits = u8(f.bits(3));
  p.sign_data_hiding_enabled_flag = f.flag();
  p.cabac_init_present_flag = f.flag();
  p.num_ref_idx_l0_default_active_minus1 = u8(f.ue_max("num_ref_idx_l0_default_active_minus1", 14));
  p.num_ref_idx_l1_default_active_minus1 = u8(f.ue_max("num_ref_idx_l1_default_active_minus1", 14));
  p.init_qp_minus26 = s8(f.se_in("init_qp_minus26", -62, 25));
  p.constrained_intra_pred_flag = f.flag();
  p.transform_skip_enabled_flag = f.flag();
  p.cu_qp_delta_enabled_flag = f.flag();
  if (p.cu_qp_delta_enabled_flag) p.diff_cu_qp_delta_depth = u8(f.ue_max("diff_cu_qp_delta_depth", 3));
  p.pps_cb_qp_offset = s8(f.se_in("pps_cb_qp_offset", -12, 12));
  p.pps_cr_qp_offset = s8(f.se_in("pps_cr_qp_offset", -12, 12));
  p.pps_slice_chroma_qp_offsets_present_flag = f.flag();
  p.weighted_pred_flag = f.flag();
  p.weighted_bipred_flag = f.flag();
  p.transquant_bypass_enabled_flag = f.flag();
  p.tiles_enabled_flag = f.flag();
  p.entropy_coding_sync_enabled_flag = f.flag();
  if (p.tiles_enabled_flag) {
    p.num_tile_columns_minus1 = u8(f.ue_max("num_tile_columns_minus1", 19));
    p.num_tile_rows_minus1 = u8(f.ue_max("num_tile_rows_minus1", 21));
    p.uniform_spacing_flag = f.flag();
    if (!p.uniform_spacing_flag) {
      for (unsigned i = 0; i < p.num_tile_columns_minus1 && f.ok(); ++i) {
        p.column_width_minus1.push_back(static_cast<std::uint16_t>(f.ue_max("column_width_minus1", 65535)));
      }
      for (unsigned i = 0; i < p.num_tile_rows_minus1 && f.ok(); ++i) {
        p.row_height_minus1.push_back(static_cast<std::uint16_t>(f.ue_max("row_height_minus1", 65535)));
      }
    }
    p.loop_filter_across_tiles_enabled_flag = f.flag();
  }
  p.pps_loop_filter_across_slices_enabled_flag = f.flag();
  if (f.flag()) {  // deblocking_filter_control_present_flag
    p.deblocking_filter_override_enabled_flag = f.flag();
    p.pps_deblocking_filter_disabled_flag = f.flag();
    if (!p.pps_deblocking_filter_disabled_flag) {
      p.pps_beta_offset_div2 = s8(f.se_in("pps_beta_offset_div2", -6, 6));
      p.pps_tc_offset_div2 = s8(f.se_in("pps_tc_offset_div2", -6, 6));
    }
  }
  if (f.flag()) p.scaling_lists = sps::parse_scaling_list_data(f);
  p.lists_modification_present_flag = f.flag();
  p.log2_parallel_merge_level_minus2 = u8(f.ue_max("log2_parallel_merge_level_minus2", 4));
  p.slice_segment_header_extension_present_flag = f.flag();
  if (f.flag()) {  // pps_extension_present_flag
    const auto extensions = sps::parse_extension_flags(f);
    if (!f.ok()) return fail(Error::from_bits(f.error()));
    if (extensions.multilayer || extensions.three_d || extensions.scc)
      return fail(Error::unsupported("multilayer/3D/SCC PPS extension"));
    if (extensions.range) {
      PpsRangeExtension x;
      if (p.transform_skip_enabled_flag) {
        x.log2_max_transform_skip_block_size_minus2 = u8(f.ue_max("log2_max_transform_skip_block_size_minus2", 3));
      }
      x.cross_component_prediction_enabled_flag = f.flag();
      x.chroma_qp_offset_list_enabled_flag = f.flag();
      if (x.chroma_qp_offset_list_enabled_flag) {
        x.diff_cu_chroma_qp_offset_depth = u8(f.ue_max("diff_cu_chroma_qp_offset_depth", 3));
        const std::uint32_t length = f.ue_max("chroma_qp_offset_list_len_minus1", 5) + 1;
        for (std::uint32_t i = 0; i < length && f.ok(); ++i) {
          x.cb_qp_offset_list.push_back(s8(f.se_in("cb_qp_offset_list", -12, 12)));
          x.cr_qp_offset_list.push_back(s8(f.se_in("cr_qp_offset_list", -12, 12)));
        }
      }
      x.log2_sao_offset_scale_luma = u8(f.ue_max("log2_sao_offset_scale_luma", 6));
      x.log2_sao_offset_scale_chroma = u8(f.ue_max("log2_sao_offset_scale_chroma", 6));
      p.range_extension = std::move(x);
    }
  }
  if (!f.ok()) return fail(Error::from_bits(f.error()));
  return p;
}

}  // namespace hevc_host::pps

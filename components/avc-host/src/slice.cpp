#include "avc_host/slice.hpp"

#include "avc_host/nal.hpp"

namespace avc_host::slice {
namespace {

constexpr std::size_t max_list_entries = 32;

void skip_pred_weight_table(bits::Fields& f, const sps::Sps& sps, std::uint32_t entries) {
  f.ue_max("luma_log2_weight_denom", 7);
  const bool chroma = sps.chroma_format_idc != 0;
  if (chroma) f.ue_max("chroma_log2_weight_denom", 7);
  for (std::uint32_t i = 0; i < entries && f.ok(); ++i) {
    if (f.flag()) {
      f.se_in("luma_weight_l0", -128, 127);
      f.se_in("luma_offset_l0", -128, 127);
    }
    if (chroma && f.flag()) {
      for (int j = 0; j < 2; ++j) {
        f.se_in("chroma_weight_l0", -128, 127);
        f.se_in("chroma_offset_l0", -128, 127);
      }
    }
  }
}

}  // namespace

Result<SliceHeader> parse_slice_header(std::span<const std::uint8_t> unit, const sps::Sps& sps, const pps::Pps& pps) {
  auto nal = nal::parse_nal_header(unit);
  if (!nal) return fail(nal.error());
  if (nal->nal_unit_type != 1 && nal->nal_unit_type != 5) {
    return fail(Error::out_of_range("nal_unit_type", nal->nal_unit_type));
  }
  const std::vector<std::uint8_t> rbsp = bits::unescape(unit.subspan(1));
  bits::Fields f(rbsp);
  SliceHeader h;
  h.idr_pic_flag = nal->nal_unit_type == 5;
  h.nal_ref_idc = nal->nal_ref_idc;
  h.first_mb_in_slice = f.ue();
  const std::uint32_t slice_type = f.ue_max("slice_type", 9);
  if (!f.ok()) return fail(f.error());
  switch (slice_type % 5) {
    case 0: h.slice_type = SliceType::P; break;
    case 2: h.slice_type = SliceType::I; break;
    default: return fail(Error::unsupported("B/SP/SI slices"));
  }
  const bool p_slice = h.slice_type == SliceType::P;
  h.pic_parameter_set_id = static_cast<std::uint8_t>(f.ue_max("pic_parameter_set_id", 255));
  h.frame_num = f.bits(sps.log2_max_frame_num);
  if (h.idr_pic_flag) h.idr_pic_id = f.ue_max("idr_pic_id", 65535);
  if (sps.poc_type == sps::PocType::Type0) {
    h.pic_order_cnt_lsb = f.bits(sps.log2_max_pic_order_cnt_lsb);
    if (pps.bottom_field_pic_order_in_frame_present_flag) f.se();
  }
  if (pps.redundant_pic_cnt_present_flag) h.redundant_pic_cnt = f.ue_max("redundant_pic_cnt", 127);
  h.num_ref_idx_l0_active_minus1 = pps.num_ref_idx_l0_default_active_minus1;
  if (p_slice) {
    if (f.flag()) h.num_ref_idx_l0_active_minus1 = f.ue_max("num_ref_idx_l0_active_minus1", 31);
    if (f.flag()) {
      for (;;) {
        const std::uint32_t idc = f.ue_max("modification_of_pic_nums_idc", 3);
        if (!f.ok() || idc == 3) break;
        if (h.ref_pic_list_modification_l0.size() == max_list_entries) {
          return fail(Error::out_of_range("ref_pic_list_modification count", max_list_entries + 1));
        }
        const auto kind = idc == 0   ? RefPicListModification::Kind::ShortTermSubtract
                          : idc == 1 ? RefPicListModification::Kind::ShortTermAdd
                                     : RefPicListModification::Kind::LongTerm;
        h.ref_pic_list_modification_l0.push_back({kind, f.ue()});
      }
    }
    if (pps.weighted_pred_flag) skip_pred_weight_table(f, sps, h.num_ref_idx_l0_active_minus1 + 1);
  }
  if (h.nal_ref_idc != 0) {
    if (h.idr_pic_flag) {
      h.no_output_of_prior_pics_flag = f.flag();
      h.long_term_reference_flag = f.flag();
    } else if (f.flag()) {
      for (;;) {
        const std::uint32_t op = f.ue_max("memory_management_control_operation", 6);
        if (!f.ok() || op == 0) break;
        if (h.memory_management.size() == max_list_entries) {
          return fail(Error::out_of_range("mmco count", max_list_entries + 1));
        }
        MemoryManagementOperation mmco;
        mmco.operation = static_cast<std::uint8_t>(op);
        if (op == 1 || op == 3) mmco.difference_of_pic_nums_minus1 = f.ue();
        if (op == 2) mmco.long_term_pic_num = f.ue();
        if (op == 3 || op == 6) mmco.long_term_frame_idx = f.ue_max("long_term_frame_idx", 15);
        if (op == 4) mmco.max_long_term_frame_idx_plus1 = f.ue_max("max_long_term_frame_idx_plus1", 16);
        h.memory_management.push_back(mmco);
      }
    }
  }
  if (p_slice && pps.entropy_coding_mode_flag) f.ue_max("cabac_init_idc", 2);
  const std::int32_t qp_delta = f.se_in("slice_qp_delta", -87, 87);
  if (!f.ok()) return fail(f.error());
  h.slice_qp = 26 + pps.pic_init_qp_minus26 + qp_delta;
  return h;
}

}  // namespace avc_host::slice

#include "hevc_host/slice.hpp"

#include <algorithm>
#include <bit>

namespace hevc_host::slice {
namespace {

// Ceil(Log2(n)), 0 for n below 2.
unsigned ceil_log2(std::uint32_t n) { return n < 2 ? 0 : static_cast<unsigned>(std::bit_width(n - 1)); }

}  // namespace

Result<std::uint32_t> peek_pps_id(std::span<const std::uint8_t> unit) {
  auto header = nalu::parse_nal_header(unit);
  if (!header) return fail(header.error());
  const auto payload = unit.subspan(2, std::min<std::size_t>(12, unit.size() - 2));
  if (payload.empty()) return fail(Error::truncated());
  const std::vector<std::uint8_t> rbsp = nalu::remove_emulation_prevention(payload);
  avc_host::bits::Fields f(rbsp);
  f.skip(header->is_irap() ? 2 : 1);
  const std::uint32_t id = f.ue_max("slice_pic_parameter_set_id", 63);
  if (!f.ok()) return fail(Error::from_bits(f.error()));
  return id;
}

Result<SliceHeader> parse_slice_header(std::span<const std::uint8_t> unit, const sps::Sps& sps, const pps::Pps& pps) {
  auto nal = nalu::parse_nal_header(unit);
  if (!nal) return fail(nal.error());
  if (unit.size() == 2) return fail(Error::truncated());
  const std::vector<std::uint8_t> rbsp = nalu::remove_emulation_prevention(unit.subspan(2));
  avc_host::bits::Fields f(rbsp);
  SliceHeader h;
  h.kind = nal->kind;
  h.nal_unit_type = nal->nal_unit_type;
  h.nuh_layer_id = nal->nuh_layer_id;
  h.temporal_id = nal->temporal_id;
  h.first_slice_segment_in_pic_flag = f.flag();
  if (nal->is_irap()) h.no_output_of_prior_pics_flag = f.flag();
  h.slice_pic_parameter_set_id = f.ue_max("slice_pic_parameter_set_id", 63);
  if (!f.ok()) return fail(Error::from_bits(f.error()));
  if (h.slice_pic_parameter_set_id != pps.pps_pic_parameter_set_id) {
    return fail(Error::missing_parameter_set("pps", h.slice_pic_parameter_set_id));
  }
  if (!h.first_slice_segment_in_pic_flag) {
    if (pps.dependent_slice_segments_enabled_flag) h.dependent_slice_segment_flag = f.flag();
    const std::uint32_t ctbs = sps.pic_size_in_ctbs();
    h.slice_segment_address = f.bits(ceil_log2(ctbs));
    if (f.ok() && h.slice_segment_address >= ctbs) return fail(Error::out_of_range("slice_segment_address", h.slice_segment_address));
  }
  if (h.dependent_slice_segment_flag) {
    if (!f.ok()) return fail(Error::from_bits(f.error()));
    return h;
  }
  f.skip(pps.num_extra_slice_header_bits);
  h.slice_type = static_cast<std::uint8_t>(f.ue_max("slice_type", 2));
  if (pps.output_flag_present_flag) h.pic_output_flag = f.flag();
  if (nal->is_idr()) {
    if (!f.ok()) return fail(Error::from_bits(f.error()));
    return h;
  }
  const unsigned lsb_bits = sps.log2_max_pic_order_cnt_lsb_minus4 + 4u;
  h.slice_pic_order_cnt_lsb = f.bits(lsb_bits);
  h.short_term_ref_pic_set_sps_flag = f.flag();
  const auto sets = static_cast<std::uint32_t>(sps.short_term_rps.size());
  if (!h.short_term_ref_pic_set_sps_flag) {
    const std::size_t before = f.position();
    std::size_t ref_count = 0;
    h.short_term_rps = sps::parse_short_term_rps(f, sps.short_term_rps, sets, true, &ref_count);
    h.st_rps_bits = static_cast<std::uint16_t>(std::min<std::size_t>(f.position() - before, 65535));
    h.num_delta_pocs_ref_rps = static_cast<std::uint8_t>(std::min<std::size_t>(ref_count, 255));
  } else {
    const std::uint32_t idx = f.bits(ceil_log2(sets));
    if (f.ok() && idx >= sets) return fail(Error::out_of_range("short_term_ref_pic_set_idx", idx));
    if (f.ok()) h.short_term_rps = sps.short_term_rps[idx];
  }
  if (sps.long_term_ref_pics_present_flag) {
    const auto candidates = static_cast<std::uint32_t>(sps.long_term_ref_pics.size());
    const std::uint32_t from_sps = candidates > 0 ? f.ue_max("num_long_term_sps", candidates) : 0;
    const std::uint32_t pics = f.ue_max("num_long_term_pics", 16 - std::min<std::uint32_t>(from_sps, 16));
    for (std::uint32_t i = 0; i < from_sps + pics && f.ok(); ++i) {
      LongTermRef lt;
      if (i < from_sps) {
        const std::uint32_t idx = f.bits(ceil_log2(candidates));
        if (f.ok() && idx >= candidates) return fail(Error::out_of_range("lt_idx_sps", idx));
        if (!f.ok()) break;
        lt.poc_lsb_lt = sps.long_term_ref_pics[idx].lt_ref_pic_poc_lsb_sps;
        lt.used_by_curr_pic_lt = sps.long_term_ref_pics[idx].used_by_curr_pic_lt_sps_flag;
      } else {
        lt.poc_lsb_lt = f.bits(lsb_bits);
        lt.used_by_curr_pic_lt = f.flag();
      }
      lt.delta_poc_msb_present_flag = f.flag();
      const std::uint32_t cycle = lt.delta_poc_msb_present_flag ? f.ue_max("delta_poc_msb_cycle_lt", 65535) : 0;
      lt.delta_poc_msb_cycle_lt = (i == 0 || i == from_sps) ? cycle : cycle + h.long_term.back().delta_poc_msb_cycle_lt;
      h.long_term.push_back(lt);
    }
  }
  if (sps.sps_temporal_mvp_enabled_flag) h.slice_temporal_mvp_enabled_flag = f.flag();
  if (!f.ok()) return fail(Error::from_bits(f.error()));
  return h;
}

}  // namespace hevc_host::slice

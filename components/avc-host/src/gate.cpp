#include "avc_host/gate.hpp"

#include "avc_host/nal.hpp"

namespace avc_host::gate {

Result<Admission> StreamGate::admit(std::span<const std::vector<std::uint8_t>> nal_units) {
  const std::vector<std::uint8_t>* first_slice = nullptr;
  for (const auto& unit : nal_units) {
    auto header = nal::parse_nal_header(unit);
    if (!header) return fail(header.error());
    switch (header->kind) {
      case nal::NalKind::Sps: {
        auto sps = sps::parse_sps(unit);
        if (!sps) return fail(sps.error());
        sps_table_.insert_or_assign(sps->seq_parameter_set_id, *sps);
        break;
      }
      case nal::NalKind::Pps: {
        const std::uint8_t chroma = sps_table_.empty() ? 1 : sps_table_.begin()->second.chroma_format_idc;
        auto pps = pps::parse_pps(unit, chroma);
        if (!pps) return fail(pps.error());
        pps_table_.insert_or_assign(pps->pic_parameter_set_id, *pps);
        break;
      }
      case nal::NalKind::NonIdrSlice:
      case nal::NalKind::IdrSlice:
        if (!first_slice) first_slice = &unit;
        break;
      default: break;
    }
  }
  Admission admission;
  if (!first_slice) return admission;

  // The first PPS whose trial parse succeeds and names that PPS is active; a refusal of the
  // parsers (B slices, say) is as good as any other failed trial, but the caller wants its text.
  std::optional<Error> first_refusal;
  for (const auto& [id, pps] : pps_table_) {
    const auto sps = sps_table_.find(pps.seq_parameter_set_id);
    if (sps == sps_table_.end()) continue;
    auto header = slice::parse_slice_header(*first_slice, sps->second, pps);
    if (!header) {
      if (!first_refusal && header.error().kind == Error::Kind::Unsupported) first_refusal = header.error();
      continue;
    }
    if (header->pic_parameter_set_id != id) continue;
    admission.sps = sps->second;
    admission.header = std::move(*header);
    if (!started_ && !admission.header.idr_pic_flag && admission.header.slice_type != slice::SliceType::I) {
      admission.verdict = Admission::Verdict::Waiting;
      return admission;
    }
    started_ = true;
    admission.verdict = Admission::Verdict::Decode;
    return admission;
  }
  return fail(first_refusal ? *first_refusal : Error::no_active_parameter_sets());
}

}  // namespace avc_host::gate

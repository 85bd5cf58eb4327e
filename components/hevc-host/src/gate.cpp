#include "hevc_host/gate.hpp"

namespace hevc_host::gate {

Result<void> StreamGate::store(std::span<const std::uint8_t> unit, nalu::NalKind kind) {
  if (kind == nalu::NalKind::Sps) {
    auto sps = sps::parse_sps(unit);
    if (!sps) return fail(sps.error());
    sps_table_.insert_or_assign(sps->sps_seq_parameter_set_id, std::move(*sps));
  } else if (kind == nalu::NalKind::Pps) {
    auto pps = pps::parse_pps(unit);
    if (!pps) return fail(pps.error());
    pps_table_.insert_or_assign(pps->pps_pic_parameter_set_id, std::move(*pps));
  }
  return {};
}

Result<void> StreamGate::configure(std::span<const std::uint8_t> annex_b) {
  for (const auto unit : nalu::split_annex_b(annex_b)) {
    auto header = nalu::parse_nal_header(unit);
    if (!header) return fail(header.error());
    if (auto stored = store(unit, header->kind); !stored) return stored;
  }
  return {};
}

Result<Admission> StreamGate::admit(std::span<const std::vector<std::uint8_t>> nal_units) {
  const std::vector<std::uint8_t>* first_slice = nullptr;
  for (const auto& unit : nal_units) {
    auto header = nalu::parse_nal_header(unit);
    if (!header) return fail(header.error());
    if (header->nuh_layer_id != 0) continue;
    if (header->is_slice()) {
      if (!first_slice && unit.size() > 2 && (unit[2] & 0x80)) first_slice = &unit;
      continue;
    }
    if (auto stored = store(unit, header->kind); !stored) return fail(stored.error());
  }
  Admission admission;
  if (!first_slice) return admission;
  auto pps_id = slice::peek_pps_id(*first_slice);
  if (!pps_id) return fail(pps_id.error());
  const auto pps = pps_table_.find(*pps_id);
  if (pps == pps_table_.end()) return fail(Error::missing_parameter_set("pps", *pps_id));
  const auto sps = sps_table_.find(pps->second.pps_seq_parameter_set_id);
  if (sps == sps_table_.end()) return fail(Error::missing_parameter_set("sps", pps->second.pps_seq_parameter_set_id));
  auto header = slice::parse_slice_header(*first_slice, sps->second, pps->second);
  if (!header) return fail(header.error());
  admission.sps = sps->second;
  admission.header = std::move(*header);
  const bool irap = admission.header.nal_unit_type >= 16 && admission.header.nal_unit_type <= 23;
  if (!started_ && !irap) {
    admission.verdict = Admission::Verdict::Waiting;
    return admission;
  }
  started_ = true;
  admission.verdict = Admission::Verdict::Decode;
  return admission;
}

}  // namespace hevc_host::gate

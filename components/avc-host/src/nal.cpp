#include "avc_host/nal.hpp"

namespace avc_host::nal {

Result<NalUnitHeader> parse_nal_header(std::span<const std::uint8_t> unit) {
  if (unit.empty()) return fail(Error::truncated());
  NalUnitHeader header;
  header.nal_unit_type = unit[0] & 0x1f;
  header.nal_ref_idc = (unit[0] >> 5) & 0x03;
  switch (header.nal_unit_type) {
    case 1: header.kind = NalKind::NonIdrSlice; break;
    case 5: header.kind = NalKind::IdrSlice; break;
    case 6: header.kind = NalKind::Sei; break;
    case 7: header.kind = NalKind::Sps; break;
    case 8: header.kind = NalKind::Pps; break;
    case 9: header.kind = NalKind::AccessUnitDelimiter; break;
    default: header.kind = NalKind::Other; break;
  }
  return header;
}

}  // namespace avc_host::nal

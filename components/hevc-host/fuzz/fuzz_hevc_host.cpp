// Host bytes as an Annex B stream: every unit through the parameter-set and slice parsers, the
// whole input once as out-of-band parameter sets, and the units, grouped at each first slice
// segment, through one tile's gate.
#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

#include "hevc_host/gate.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::span<const std::uint8_t> input(data, size);
  hevc_host::gate::StreamGate gate;
  (void)gate.configure(input);
  hevc_host::sps::Sps sps;
  hevc_host::pps::Pps pps;
  std::vector<std::vector<std::uint8_t>> access_unit;
  for (const auto unit : hevc_host::nalu::split_annex_b(input)) {
    auto header = hevc_host::nalu::parse_nal_header(unit);
    if (!header) continue;
    if (header->kind == hevc_host::nalu::NalKind::Sps) {
      if (auto parsed = hevc_host::sps::parse_sps(unit)) sps = std::move(*parsed);
    } else if (header->kind == hevc_host::nalu::NalKind::Pps) {
      if (auto parsed = hevc_host::pps::parse_pps(unit)) pps = std::move(*parsed);
    } else if (header->is_slice()) {
      (void)hevc_host::slice::peek_pps_id(unit);
      (void)hevc_host::slice::parse_slice_header(unit, sps, pps);
      if (unit.size() > 2 && (unit[2] & 0x80) && !access_unit.empty()) {
        (void)gate.admit(access_unit);
        access_unit.clear();
      }
    }
    access_unit.emplace_back(unit.begin(), unit.end());
  }
  (void)gate.admit(access_unit);
  return 0;
}

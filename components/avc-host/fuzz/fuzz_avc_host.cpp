// Host bytes as an Annex B stream: every unit through the parameter-set and slice parsers, and
// the units, grouped at each picture start, through one tile's gate.
#include <cstddef>
#include <cstdint>
#include <vector>

#include "avc_host/gate.hpp"
#include "avc_host/nal.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::vector<std::vector<std::uint8_t>> units;
  std::size_t start = 0;
  for (std::size_t i = 0; i + 2 < size; ++i) {
    if (data[i] == 0 && data[i + 1] == 0 && data[i + 2] == 1) {
      if (i > start) units.emplace_back(data + start, data + i);
      start = i + 3;
    }
  }
  if (size > start) units.emplace_back(data + start, data + size);

  avc_host::sps::Sps sps;
  avc_host::pps::Pps pps;
  avc_host::gate::StreamGate gate;
  std::vector<std::vector<std::uint8_t>> access_unit;
  for (const auto& unit : units) {
    auto header = avc_host::nal::parse_nal_header(unit);
    if (!header) continue;
    if (header->kind == avc_host::nal::NalKind::Sps) {
      if (auto parsed = avc_host::sps::parse_sps(unit)) sps = *parsed;
    } else if (header->kind == avc_host::nal::NalKind::Pps) {
      if (auto parsed = avc_host::pps::parse_pps(unit, sps.chroma_format_idc)) pps = *parsed;
    } else if (header->kind == avc_host::nal::NalKind::IdrSlice || header->kind == avc_host::nal::NalKind::NonIdrSlice) {
      (void)avc_host::slice::parse_slice_header(unit, sps, pps);
      access_unit.push_back(unit);
      (void)gate.admit(access_unit);
      access_unit.clear();
      continue;
    }
    access_unit.push_back(unit);
  }
  return 0;
}

#pragma once

#include <cstdint>
#include <span>

#include "avc_host/error.hpp"

namespace avc_host::nal {

enum class NalKind : std::uint8_t { NonIdrSlice, IdrSlice, Sei, Sps, Pps, AccessUnitDelimiter, Other };

struct NalUnitHeader {
  NalKind kind = NalKind::Other;
  std::uint8_t nal_unit_type = 0;
  std::uint8_t nal_ref_idc = 0;
};

Result<NalUnitHeader> parse_nal_header(std::span<const std::uint8_t> unit);

}  // namespace avc_host::nal

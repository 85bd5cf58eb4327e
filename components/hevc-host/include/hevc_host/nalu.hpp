#pragma once

#include <cstdint>
#include <span>
#include <vector>

#include "hevc_host/error.hpp"

namespace hevc_host::nalu {

enum class NalKind : std::uint8_t {
  Vcl,
  Bla,
  IdrWRadl,
  IdrNLp,
  Cra,
  ReservedIrap,
  Vps,
  Sps,
  Pps,
  AccessUnitDelimiter,
  EndOfSequence,
  EndOfBitstream,
  FillerData,
  PrefixSei,
  SuffixSei,
  Other,
};

struct NalUnitHeader {
  NalKind kind = NalKind::Other;
  std::uint8_t nal_unit_type = 0;
  std::uint8_t nuh_layer_id = 0;
  std::uint8_t temporal_id = 0;

  bool is_slice() const { return nal_unit_type <= 23 && kind != NalKind::Other; }
  bool is_irap() const { return nal_unit_type >= 16 && nal_unit_type <= 23; }
  bool is_idr() const { return kind == NalKind::IdrWRadl || kind == NalKind::IdrNLp; }
};

// Units are views of `bytes` without their start codes.
std::vector<std::span<const std::uint8_t>> split_annex_b(std::span<const std::uint8_t> bytes);
Result<NalUnitHeader> parse_nal_header(std::span<const std::uint8_t> unit);
std::vector<std::uint8_t> remove_emulation_prevention(std::span<const std::uint8_t> payload);

}  // namespace hevc_host::nalu

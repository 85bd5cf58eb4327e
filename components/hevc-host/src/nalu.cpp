#include "hevc_host/nalu.hpp"

#include "avc_host/bits.hpp"

namespace hevc_host::nalu {
namespace {

NalKind kind_of(unsigned type) {
  if (type <= 15) return NalKind::Vcl;
  if (type <= 18) return NalKind::Bla;
  switch (type) {
    case 19: return NalKind::IdrWRadl;
    case 20: return NalKind::IdrNLp;
    case 21: return NalKind::Cra;
    case 22:
    case 23: return NalKind::ReservedIrap;
    case 32: return NalKind::Vps;
    case 33: return NalKind::Sps;
    case 34: return NalKind::Pps;
    case 35: return NalKind::AccessUnitDelimiter;
    case 36: return NalKind::EndOfSequence;
    case 37: return NalKind::EndOfBitstream;
    case 38: return NalKind::FillerData;
    case 39: return NalKind::PrefixSei;
    case 40: return NalKind::SuffixSei;
    default: return NalKind::Other;
  }
}

}  // namespace

std::vector<std::span<const std::uint8_t>> split_annex_b(std::span<const std::uint8_t> bytes) {
  std::vector<std::span<const std::uint8_t>> units;
  bool open = false;
  std::size_t start = 0;
  std::size_t i = 0;
  while (i + 2 < bytes.size()) {
    if (bytes[i] == 0 && bytes[i + 1] == 0 && bytes[i + 2] == 1) {
      if (open) {
        std::size_t end = i;
        while (end > start && bytes[end - 1] == 0) --end;
        if (end > start) units.push_back(bytes.subspan(start, end - start));
      }
      open = true;
      start = i + 3;
      i += 3;
    } else {
      ++i;
    }
  }
  if (open && bytes.size() > start) units.push_back(bytes.subspan(start));
  return units;
}

Result<NalUnitHeader> parse_nal_header(std::span<const std::uint8_t> unit) {
  if (unit.size() < 2) return fail(Error::truncated());
  if (unit[0] & 0x80) return fail(Error::out_of_range("forbidden_zero_bit", 1));
  const unsigned temporal_plus1 = unit[1] & 0x07;
  if (temporal_plus1 == 0) return fail(Error::out_of_range("nuh_temporal_id_plus1", 0));
  NalUnitHeader header;
  header.nal_unit_type = static_cast<std::uint8_t>((unit[0] >> 1) & 0x3f);
  header.nuh_layer_id = static_cast<std::uint8_t>(((unit[0] & 1) << 5) | (unit[1] >> 3));
  header.temporal_id = static_cast<std::uint8_t>(temporal_plus1 - 1);
  header.kind = kind_of(header.nal_unit_type);
  return header;
}

std::vector<std::uint8_t> remove_emulation_prevention(std::span<const std::uint8_t> payload) {
  return avc_host::bits::unescape(payload);
}

}  // namespace hevc_host::nalu

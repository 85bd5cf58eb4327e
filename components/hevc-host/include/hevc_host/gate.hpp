// Decides, per access unit of one tile, whether libavcodec may see it: the parameter-set tables
// (in band and from configure), the first slice segment's header against them, the refusals of
// our parsers, and a tile that starts only at an IRAP picture. Decoding stays libavcodec's.
#pragma once

#include <cstdint>
#include <map>
#include <span>
#include <vector>

#include "hevc_host/error.hpp"
#include "hevc_host/pps.hpp"
#include "hevc_host/slice.hpp"
#include "hevc_host/sps.hpp"

namespace hevc_host::gate {

struct Admission {
  enum class Verdict : std::uint8_t {
    ParameterSetsOnly,  // stored; nothing to decode
    Waiting,            // a picture before the tile's first IRAP picture
    Decode,
  };
  Verdict verdict = Verdict::ParameterSetsOnly;
  sps::Sps sps;  // the active SPS of a Decode verdict
  slice::SliceHeader header;
};

class StreamGate {
 public:
  // Parameter sets out of band, as an Annex B string.
  Result<void> configure(std::span<const std::uint8_t> annex_b);
  Result<Admission> admit(std::span<const std::vector<std::uint8_t>> nal_units);
  bool started() const { return started_; }

 private:
  Result<void> store(std::span<const std::uint8_t> unit, nalu::NalKind kind);

  std::map<std::uint32_t, sps::Sps> sps_table_;
  std::map<std::uint32_t, pps::Pps> pps_table_;
  bool started_ = false;
};

}  // namespace hevc_host::gate

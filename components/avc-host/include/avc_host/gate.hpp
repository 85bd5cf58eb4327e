// Decides, per access unit of one tile, whether libavcodec may see it: the parameter-set tables,
// the active-set choice by trial parse of the first slice header, the refusals of our parsers,
// and a tile that starts only at an IDR or I picture. Decoding itself stays libavcodec's.
#pragma once

#include <cstdint>
#include <map>
#include <span>
#include <vector>

#include "avc_host/error.hpp"
#include "avc_host/pps.hpp"
#include "avc_host/slice.hpp"
#include "avc_host/sps.hpp"

namespace avc_host::gate {

struct Admission {
  enum class Verdict : std::uint8_t {
    ParameterSetsOnly,  // stored; nothing to decode
    Waiting,            // a P picture before the tile's first IDR or I picture
    Decode,
  };
  Verdict verdict = Verdict::ParameterSetsOnly;
  sps::Sps sps;  // the active SPS of a Decode verdict
  slice::SliceHeader header;
};

class StreamGate {
 public:
  Result<Admission> admit(std::span<const std::vector<std::uint8_t>> nal_units);
  bool started() const { return started_; }

 private:
  std::map<std::uint8_t, sps::Sps> sps_table_;
  std::map<std::uint8_t, pps::Pps> pps_table_;
  bool started_ = false;
};

}  // namespace avc_host::gate

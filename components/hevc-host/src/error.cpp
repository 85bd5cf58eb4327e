#include "hevc_host/error.hpp"

namespace hevc_host {

Error Error::from_bits(const avc_host::Error& error) {
  using K = avc_host::Error::Kind;
  switch (error.kind) {
    case K::Truncated: return truncated();
    case K::MalformedExpGolomb: return {Kind::MalformedExpGolomb, {}, 0};
    case K::OutOfRange: return out_of_range(error.name, error.value);
    case K::Unsupported: return unsupported(error.name);
    case K::NoActiveParameterSets: return no_active_parameter_sets();
    case K::Accelerator: return accelerator(error.name);
  }
  return truncated();
}

std::string Error::text() const {
  switch (kind) {
    case Kind::Truncated: return "bitstream ended inside a syntax element";
    case Kind::MalformedExpGolomb: return "malformed Exp-Golomb code";
    case Kind::OutOfRange: return name + " = " + std::to_string(value) + " is outside its legal range";
    case Kind::Unsupported: return "unsupported stream feature: " + name;
    case Kind::MissingParameterSet: return "slice references " + name + " id " + std::to_string(value) + " that was never received";
    case Kind::NoActiveParameterSets: return "no active parameter sets; decode before configure";
    case Kind::MissingReference: return "reference picture with POC " + std::to_string(value) + " is not in the DPB";
    case Kind::Accelerator: return "accelerator: " + name;
  }
  return {};
}

}  // namespace hevc_host

#include "avc_host/error.hpp"

namespace avc_host {

std::string Error::text() const {
  switch (kind) {
    case Kind::Truncated: return "bitstream ended inside a syntax element";
    case Kind::MalformedExpGolomb: return "malformed Exp-Golomb code";
    case Kind::OutOfRange: return name + " = " + std::to_string(value) + " is outside its legal range";
    case Kind::Unsupported: return "unsupported stream feature: " + name;
    case Kind::NoActiveParameterSets: return "no active parameter sets; decode before configure";
    case Kind::Accelerator: return "accelerator: " + name;
  }
  return {};
}

}  // namespace avc_host

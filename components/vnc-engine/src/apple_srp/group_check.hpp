#pragma once

#include "bignum.hpp"
#include "vnc_engine/apple_srp.hpp"

namespace vnc_engine::apple_srp::detail {

enum class GroupVerdict { Accepted, NotSafePrime, Stopped };

// N odd and in range already. The prime test of an unknown 4096-bit group takes seconds; it
// looks at `control.stop` between rounds.
GroupVerdict check_group(const BIGNUM* n, WorkControl& control);

}  // namespace vnc_engine::apple_srp::detail

// Reading the codes the protocol library drops out of the PDU they arrived in. Each parser keeps
// nothing for a PDU it cannot read whole within the bytes given.
#pragma once

#include "rdp_engine/session/failure.hpp"

#include <cstdint>
#include <optional>
#include <span>

namespace rdp_engine::session {

// A TPKT-framed X.224 Connection Confirm carrying RDP_NEG_FAILURE: its failureCode.
std::optional<KeptCode> negotiation_failure_code(std::span<const std::uint8_t> pdu);

// A TSRequest (DER SEQUENCE) with errorCode [4]: the NTSTATUS.
std::optional<KeptCode> ts_request_error_code(std::span<const std::uint8_t> pdu);

// A PDU read during network-level sign-in: a 4-byte Early User Authorization Result other than
// 0 is a refusal, anything else is read as a TSRequest.
std::optional<KeptCode> sign_in_pdu_code(std::span<const std::uint8_t> pdu);

}  // namespace rdp_engine::session

// How a failed connection attempt is told to the application: the protocol library's error, or
// better the code it dropped on the way (kept_code.hpp), becomes one SessionError.
#pragma once

#include "session_core/error.hpp"

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace rdp_engine::session {

// A code the host sent that the protocol library turns into a generic error.
struct KeptCode {
  enum class Kind : std::uint8_t {
    NtStatus,            // errorCode of a TSRequest
    EarlyRefusal,        // a non-zero Early User Authorization Result
    NegotiationFailure,  // failureCode of an X.224 RDP_NEG_FAILURE
  };
  Kind kind = Kind::NtStatus;
  std::uint32_t value = 0;
  friend bool operator==(const KeptCode&, const KeptCode&) = default;
};

// The failureCode texts of MS-RDPBCGR RDP_NEG_FAILURE.
std::string negotiation_failure_text(std::uint32_t code);

// The error for a kept code.
session_core::error::SessionError kept_code_error(const KeptCode& code);

// The error for the library's last error and its text, unless a kept code says more.
session_core::error::SessionError sign_in_failure_text(std::uint32_t library_error, std::string_view library_text,
                                                       const std::optional<KeptCode>& kept);

// The fixed errors of the attempt itself.
session_core::error::SessionError certificate_not_accepted();
session_core::error::SessionError account_required();
session_core::error::SessionError certificate_not_encodable();
session_core::error::SessionError certificate_key_unusable();

}  // namespace rdp_engine::session

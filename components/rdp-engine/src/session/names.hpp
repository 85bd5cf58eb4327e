// Constants the engine's sources share.
#pragma once

#include <cstdint>
#include <string_view>

namespace rdp_engine::session {

inline constexpr std::string_view kLogTarget = "rdp_engine::session";
// MS-RDPBCGR selected-protocol bits that mean CredSSP.
inline constexpr std::uint32_t kProtocolHybrid = 0x2;
inline constexpr std::uint32_t kProtocolHybridEx = 0x8;

}  // namespace rdp_engine::session

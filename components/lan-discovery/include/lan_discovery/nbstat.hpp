// The NetBIOS node status request (a name query of type NBSTAT for the wildcard name) and the
// reading of its answer: the computer name, the workgroup and the transaction id.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <string>

namespace lan_discovery {

inline constexpr std::size_t kNbstatQuerySize = 50;
inline constexpr std::size_t kNbstatNameLimit = 128;

struct NbstatReply {
  std::string name;                      // not empty, at most 128 characters
  std::optional<std::string> workgroup;  // at most 128 characters
  std::uint16_t transaction_id = 0;

  friend bool operator==(const NbstatReply&, const NbstatReply&) = default;
};

std::array<std::uint8_t, kNbstatQuerySize> nbstat_query(std::uint16_t transaction_id, bool broadcast);

// Nothing for anything but a usable answer; never logs.
std::optional<NbstatReply> parse_nbstat_reply(std::span<const std::uint8_t> datagram);

// The 15 name bytes up to the first 0x00, each byte the character of the same code point.
std::string nbstat_name_text(std::span<const std::uint8_t> name_bytes);

}  // namespace lan_discovery

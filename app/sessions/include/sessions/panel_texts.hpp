// Texts of the session panels: one row of the transfers panel and a certificate fingerprint.
#pragma once

#include <array>
#include <cstdint>
#include <string>

#include "velmarquin/app/transfer_row.hpp"

namespace vnc_engine::transfer {
struct TransferEntry;
}

namespace velmarquin::app {

// Decimal units: "999 B", "1.0 KB", "1.5 MB".
std::string format_size(std::uint64_t bytes);

// The saved-as name of a finished transfer and the reason of a failed one are the entry's message.
TransferRow transfer_row(const vnc_engine::transfer::TransferEntry& entry);

// Sixteen groups of four uppercase hexadecimal digits separated by blanks.
std::string format_fingerprint(const std::array<std::uint8_t, 32>& bytes);

}  // namespace velmarquin::app

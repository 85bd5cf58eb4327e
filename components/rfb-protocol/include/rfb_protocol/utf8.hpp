// UTF-8 checks shared by the text fields of the codec: strict validation, lossy decoding with
// U+FFFD, and cutting a text to a byte budget without splitting a character.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>

namespace rfb_protocol::utf8 {

// Length of the valid sequence starting at `at`, or 0 when it is invalid; for an invalid one
// `bad` receives the length of its maximal valid-looking prefix (at least 1).
std::size_t sequence_length(std::span<const std::uint8_t> bytes, std::size_t at, std::size_t& bad);

bool is_valid(std::span<const std::uint8_t> bytes);
inline bool is_valid(std::string_view text) {
  return is_valid(std::span(reinterpret_cast<const std::uint8_t*>(text.data()), text.size()));
}

std::string decode_lossy(std::span<const std::uint8_t> bytes);

// The longest prefix of at most `max_bytes` that ends on a character boundary.
std::string_view cut_to_boundary(std::string_view text, std::size_t max_bytes);

}  // namespace rfb_protocol::utf8

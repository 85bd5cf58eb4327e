// Reading text that came off the network: lenient UTF-8 decoding, where a malformed byte is one
// U+FFFD character and decoding never fails, and the Unicode White_Space property.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace bonjour_discovery {

struct CodePoint {
  char32_t value;
  std::size_t begin;   // byte offset in the decoded text
  std::size_t length;  // bytes; 1 for a malformed byte
};

std::vector<CodePoint> decode_utf8(std::string_view text);

bool is_white_space(char32_t c);

// Valid UTF-8 of at most `limit` characters; every malformed byte becomes U+FFFD.
std::string lenient_utf8(std::string_view bytes, std::size_t limit);

// The pieces of `text` between runs of white space; empty pieces are dropped.
std::vector<std::string_view> split_white_space(std::string_view text);

}  // namespace bonjour_discovery

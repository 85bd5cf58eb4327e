// The few DER forms an RSA public key needs, read without a general ASN.1 parser.
#include "vnc_engine/apple_srp.hpp"

namespace vnc_engine::apple_srp {

session_core::error::SessionError invalid_exchange(std::string_view detail) {
  return {session_core::error::SessionErrorKind::Protocol, fmt::format("invalid Apple SRP exchange: {}", detail)};
}

session_core::error::SessionError random_source_failed(std::string_view what) {
  return {session_core::error::SessionErrorKind::AuthenticationRejected,
          fmt::format("OS random source failed while creating the {}", what)};
}

// Splits one element off the front: content and rest are both views into the input, so the
// caller's buffer must outlive them. Passing rest to the next call walks through sibling elements.
Result<DerElement> read_der(Bytes bytes, std::uint8_t tag) {
  if (bytes.empty()) return std::unexpected(invalid_exchange("truncated DER element"));
  if (bytes[0] != tag) return std::unexpected(invalid_exchange("unexpected DER tag"));
  if (bytes.size() < 2) return std::unexpected(invalid_exchange("truncated DER length"));
  std::size_t at = 2;
  std::uint64_t length = bytes[1];
  // Long form: the low seven bits count the length bytes that follow. 82 01 0A has count 2, so
  // length is 266 and the content starts at offset 4.
  if (bytes[1] >= 0x80) {
    const std::size_t count = bytes[1] & 0x7F;
    // A count of zero would be BER's indefinite length, which DER does not allow. The size test
    // comes before the loop reads the length bytes.
    if (count < 1 || count > 4 || bytes.size() - 2 < count) return std::unexpected(invalid_exchange("unsupported DER length"));
    length = 0;
    for (std::size_t i = 0; i < count; ++i) length = (length << 8) | bytes[2 + i];
    at += count;
  }
  // Subtracting from the size, which is at least `at` here, avoids a sum that could overflow.
  if (bytes.size() - at < length) {
    return std::unexpected(invalid_exchange("DER element runs past the end of its buffer"));
  }
  return DerElement{bytes.subspan(at, static_cast<std::size_t>(length)), bytes.subspan(at + static_cast<std::size_t>(length))};
}

// For elements that must fill their whole buffer.
Result<Bytes> read_der_exact(Bytes bytes, std::uint8_t tag) {
  auto element = read_der(bytes, tag);
  if (!element) return std::unexpected(std::move(element.error()));
  if (!element->rest.empty()) return std::unexpected(invalid_exchange("trailing bytes after a DER element"));
  return element->content;
}

}  // namespace vnc_engine::apple_srp

// The HTTP fetches of the self-update, over libcurl: https, or plain http to a loopback address.
#pragma once

#include <cstdint>
#include <expected>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace velmarquin::app::updates::http {

// Refuses an address that does not parse, is not http or https, or is plain http to anything but
// a loopback address.
std::expected<void, std::string> check_address(std::string_view url);

struct ResponseStart {
  long status = 0;
  std::optional<std::uint64_t> content_length;  // none when the header is absent
};

// Called once, before the first body bytes (or at the end for an empty body); an error aborts
// the transfer and becomes the result.
using OnResponse = std::function<std::expected<void, std::string>(const ResponseStart&)>;
// Called for every piece of the body as it arrives; an error aborts the transfer.
using OnChunk = std::function<std::expected<void, std::string>(std::span<const std::uint8_t>)>;

// A GET with the given Accept header; the status when the transfer ran to its end.
std::expected<long, std::string> get(std::string_view url, std::string_view accept, const OnResponse& on_response,
                                     const OnChunk& on_chunk);

}  // namespace velmarquin::app::updates::http

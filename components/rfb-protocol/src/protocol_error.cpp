/*
 * Turns protocol errors into text in two ways: a short kind name taken from a table by enumerator
 * value, and a full message built by visiting the variant inside the error. to_string passes the
 * held alternative to the visitor, which formats that alternative's fields, while name needs only
 * the kind. Both must follow the variant as it changes, the table by position and the visitor by
 * type.
 */
#include "rfb_protocol/protocol_error.hpp"

#include <fmt/format.h>

namespace rfb_protocol {

namespace {

// The position is the key: name() indexes with the enumerator's numeric value, so an entry must
// sit where its ProtocolErrorKind enumerator does. An insertion in the middle shifts the names
// after it.
constexpr std::array<std::string_view, 14> kKindNames = {
    "NeedMoreInput",
    "InvalidVersionBanner",
    "UnsupportedVersion",
    "InvalidPixelFormat",
    "LimitExceeded",
    "DimensionsOverflow",
    "RectangleOutsideFramebuffer",
    "WireRectangleOutside",
    "EncodedRectangleOutside",
    "UnsupportedMessageType",
    "UnsupportedEncoding",
    "Malformed",
    "SinkRejected",
    "InvalidUtf8",
};

// Compares counts only. Two swapped entries still compile, so the order has to be checked by hand.
static_assert(kKindNames.size() == std::variant_size_v<ProtocolError::Variant>);

// std::visit must be able to call this for each alternative, so a new alternative without a
// matching overload stops the build.
struct Texts {
  std::string operator()(const ProtocolError::NeedMoreInput& e) const {
    // The value is the shortfall, not the total: 5 bytes of a 12-byte banner print "need 7 more
    // byte(s)".
    return fmt::format("need {} more byte(s)", e.needed);
  }
  std::string operator()(const ProtocolError::InvalidVersionBanner&) const { return "invalid RFB version banner"; }
  std::string operator()(const ProtocolError::UnsupportedVersion& e) const {
    return fmt::format("unsupported RFB version {}", e.version);
  }
  std::string operator()(const ProtocolError::InvalidPixelFormat&) const { return "invalid true-color pixel format"; }
  std::string operator()(const ProtocolError::LimitExceeded& e) const {
    return fmt::format("declared {} exceeds the configured protocol limit", to_string(e.limit));
  }
  std::string operator()(const ProtocolError::DimensionsOverflow&) const {
    return "wire dimensions overflow addressable memory";
  }
  std::string operator()(const ProtocolError::RectangleOutsideFramebuffer&) const {
    return "rectangle lies outside the framebuffer";
  }
  std::string operator()(const ProtocolError::WireRectangleOutside& e) const {
    return fmt::format("wire rectangle {},{} {}x{} lies outside framebuffer {}x{}", e.x, e.y, e.width, e.height,
                       e.framebuffer_width, e.framebuffer_height);
  }
  std::string operator()(const ProtocolError::EncodedRectangleOutside& e) const {
    return fmt::format("framebuffer rectangle {}/{} uses encoding {} at {},{} {}x{}, outside framebuffer {}x{}",
                       e.number, e.count, e.encoding, e.x, e.y, e.width, e.height, e.framebuffer_width,
                       e.framebuffer_height);
  }
  std::string operator()(const ProtocolError::UnsupportedMessageType& e) const {
    return fmt::format("unsupported server message type {}", e.message_type);
  }
  std::string operator()(const ProtocolError::UnsupportedEncoding& e) const {
    return fmt::format("unsupported framebuffer encoding {}", e.encoding);
  }
  std::string operator()(const ProtocolError::Malformed& e) const {
    return fmt::format("malformed {} encoding", to_string(e.element));
  }
  std::string operator()(const ProtocolError::SinkRejected& e) const {
    return fmt::format("decode sink rejected {}", to_string(e.rejection));
  }
  std::string operator()(const ProtocolError::InvalidUtf8&) const { return "text payload is not valid UTF-8"; }
};

}  // namespace

// There is no range check, so the kind must be a real enumerator and not a number cast from
// elsewhere.
std::string_view name(ProtocolErrorKind kind) { return kKindNames[static_cast<std::size_t>(kind)]; }

std::string to_string(const ProtocolError& error) { return std::visit(Texts{}, error.value()); }

}  // namespace rfb_protocol

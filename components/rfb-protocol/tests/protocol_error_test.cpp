/*
 * Checks that each kind of protocol error reports its kind and shows a fixed text, the same
 * through to_string and through fmt. Errors that name a limit, an element or a rejection can be
 * made from a literal phrase or from an enumerator, and both ways must give equal errors. The
 * phrases come from tables whose sizes are pinned here, so adding or removing an entry means
 * changing this test too.
 */
#include "rfb_protocol/protocol_error.hpp"

#include <fmt/format.h>
#include <gtest/gtest.h>

namespace rfb_protocol {
namespace protocol_error_test {

// One error with the kind and the exact text it must report; the text also labels a failure.
struct TextCase {
  ProtocolError error;
  ProtocolErrorKind kind;
  std::string_view text;
};

TEST(ProtocolErrorText, EveryVariantShowsItsFixedText) {
  // Values are formatted into some texts: the minor version is padded to three digits, so {3, 8}
  // reads 3.008, and encodings print as signed numbers. In the encoded rectangle, the first two
  // numbers become the 2/5 in front.
  const TextCase cases[] = {
      {ProtocolError::need_more_input(3), ProtocolErrorKind::NeedMoreInput, "need 3 more byte(s)"},
      {ProtocolError::InvalidVersionBanner{}, ProtocolErrorKind::InvalidVersionBanner, "invalid RFB version banner"},
      {ProtocolError::UnsupportedVersion{{3, 8}}, ProtocolErrorKind::UnsupportedVersion,
       "unsupported RFB version 3.008"},
      {ProtocolError::InvalidPixelFormat{}, ProtocolErrorKind::InvalidPixelFormat, "invalid true-color pixel format"},
      {ProtocolError::limit_exceeded("clipboard bytes"), ProtocolErrorKind::LimitExceeded,
       "declared clipboard bytes exceeds the configured protocol limit"},
      {ProtocolError::DimensionsOverflow{}, ProtocolErrorKind::DimensionsOverflow,
       "wire dimensions overflow addressable memory"},
      {ProtocolError::RectangleOutsideFramebuffer{}, ProtocolErrorKind::RectangleOutsideFramebuffer,
       "rectangle lies outside the framebuffer"},
      {ProtocolError::WireRectangleOutside{10, 20, 30, 40, 1024, 768}, ProtocolErrorKind::WireRectangleOutside,
       "wire rectangle 10,20 30x40 lies outside framebuffer 1024x768"},
      {ProtocolError::EncodedRectangleOutside{2, 5, 10, 20, 30, 40, -260, 1024, 768},
       ProtocolErrorKind::EncodedRectangleOutside,
       "framebuffer rectangle 2/5 uses encoding -260 at 10,20 30x40, outside framebuffer 1024x768"},
      {ProtocolError::UnsupportedMessageType{200}, ProtocolErrorKind::UnsupportedMessageType,
       "unsupported server message type 200"},
      {ProtocolError::UnsupportedEncoding{-1063131698}, ProtocolErrorKind::UnsupportedEncoding,
       "unsupported framebuffer encoding -1063131698"},
      {ProtocolError::malformed("Hextile subrectangle"), ProtocolErrorKind::Malformed,
       "malformed Hextile subrectangle encoding"},
      {ProtocolError::sink_rejected("source stride"), ProtocolErrorKind::SinkRejected,
       "decode sink rejected source stride"},
      {ProtocolError::invalid_utf8(), ProtocolErrorKind::InvalidUtf8, "text payload is not valid UTF-8"},
  };
  // A new variant without a row here stops the build. Only the number of rows is compared, so two
  // rows for one variant could hide one that has none.
  static_assert(std::size(cases) == std::variant_size_v<ProtocolError::Variant>);
  for (const auto& c : cases) {
    EXPECT_EQ(c.error.kind(), c.kind) << c.text;
    EXPECT_EQ(to_string(c.error), c.text);
    EXPECT_EQ(fmt::format("{}", c.error), c.text);
  }
}

TEST(ProtocolErrorText, KindNamesAreEnumeratorNames) {
  EXPECT_EQ(name(ProtocolErrorKind::NeedMoreInput), "NeedMoreInput");
  EXPECT_EQ(name(ProtocolErrorKind::EncodedRectangleOutside), "EncodedRectangleOutside");
  EXPECT_EQ(fmt::format("{}", ProtocolErrorKind::InvalidUtf8), "InvalidUtf8");
}

// The phrases do not follow one pattern that could be derived from the enumerator: file-request
// has a hyphen, and FramebufferUpdate stays one word.
TEST(ProtocolErrorText, NamedQuantitiesKeepTheirPhrases) {
  // A few from each table, including the ones whose spelling is easy to get wrong.
  EXPECT_EQ(to_string(ProtocolLimit::ClientEncodingList), "client encoding list");
  EXPECT_EQ(to_string(ProtocolLimit::FileRequestPath), "file-request path");
  EXPECT_EQ(to_string(ProtocolLimit::MultiVariantCoefficientCache), "MultiVariant coefficient cache");
  EXPECT_EQ(to_string(MalformedElement::FramebufferUpdate), "FramebufferUpdate");
  EXPECT_EQ(to_string(MalformedElement::AppleExtraServerInitPrefix), "Apple Extra ServerInit prefix");
  EXPECT_EQ(to_string(MalformedElement::MultiVariantEndMarker), "MultiVariant end marker");
  EXPECT_EQ(to_string(SinkRejection::PixelStorage), "pixel storage");
  // These counts catch an entry added or lost in a table, which the few samples above would not
  // notice.
  EXPECT_EQ(kProtocolLimitTexts.size(), 46u);
  EXPECT_EQ(kMalformedElementTexts.size(), 71u);
  EXPECT_EQ(kSinkRejectionTexts.size(), 4u);
}

TEST(ProtocolErrorText, LiteralAndEnumeratorNamesAreTheSameError) {
  // The literal is matched to its enumerator, so no trace of how the error was made is left to
  // compare.
  EXPECT_EQ(ProtocolError::malformed("scrap"), ProtocolError::malformed(MalformedElement::Scrap));
  EXPECT_NE(ProtocolError::malformed("scrap"), ProtocolError::malformed("clipboard zlib"));
  EXPECT_EQ(ProtocolError::need_more_input(7).needed(), 7u);
  // An error that is not about missing input reports 0 needed bytes, so a caller can ask without
  // checking the kind first.
  EXPECT_EQ(ProtocolError::invalid_utf8().needed(), 0u);
}

}  // namespace protocol_error_test
}  // namespace rfb_protocol

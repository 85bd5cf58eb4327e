// Rectangles the decoder hands to other threads. The decoder still reads every rectangle in
// order; a rectangle whose encoding keeps nothing from one rectangle to the next except its zlib
// stream (CopyRect, zlib, Tight, ZRLE) is collected whole and handed to a dispatch, which decodes
// it later, elsewhere, with the same code the decoder runs in place. The dispatch keeps the
// picture what decoding in place gives: two rectangles that overlap, share a zlib stream, or of
// which one copies what the other draws are decoded in their order.
#pragma once

#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <vector>

#include "framebuffer/framebuffer.hpp"
#include "rfb_protocol/decoder/decoder.hpp"
#include "rfb_protocol/decoder/sink.hpp"
#include "rfb_protocol/decoder/workspace.hpp"
#include "rfb_protocol/protocol_error.hpp"
#include "rfb_protocol/types.hpp"

namespace rfb_protocol::decoder {

// The zlib streams a rectangle uses or resets: bits 0 to 3 the Tight streams, bit 4 plus the
// kind the compressed-rectangle streams.
using StreamSet = std::uint16_t;

constexpr StreamSet tight_stream(unsigned id) { return static_cast<StreamSet>(1u << id); }
constexpr StreamSet compressed_stream(CompressedKind kind) {
  return static_cast<StreamSet>(1u << (4 + static_cast<unsigned>(kind)));
}

struct EncodedRectangle {
  framebuffer::Rect rect;
  std::int32_t encoding = 0;
  // Everything after the rectangle's header.
  std::vector<std::uint8_t> bytes;
  StreamSet streams = 0;
  // The area a CopyRect reads.
  std::optional<framebuffer::Rect> source;
  // What the decoder that read it decodes with.
  types::PixelFormat format;
  std::uint32_t framebuffer_width = 0;
  std::uint32_t framebuffer_height = 0;
  DecoderLimits limits;
};

// True when the two must be decoded in their order: they overlap, share a zlib stream, or one
// copies from where the other draws.
bool ordered(const EncodedRectangle& earlier, const EncodedRectangle& later);

class RectangleDispatch {
 public:
  virtual ~RectangleDispatch() = default;

  // An empty byte buffer, possibly with room, for the next rectangle's bytes.
  virtual std::vector<std::uint8_t> buffer() { return {}; }
  // Takes a whole rectangle, to be drawn before the next drain returns. An error is that of a
  // rectangle submitted earlier, which ends the connection.
  virtual std::expected<void, ProtocolError> submit(EncodedRectangle rectangle) = 0;
  // Waits until every rectangle submitted is drawn; the error of the first one that failed, in
  // the stream's order, when one did.
  virtual std::expected<void, ProtocolError> drain() = 0;
};

// One submitted rectangle, decoded step by step as the decoder decodes it in place: every step
// draws at most what a step of the decoder draws. The sink gets only pixel operations; the
// damage and the write hint were recorded by the decoder when it collected the rectangle.
class RectangleJob {
 public:
  explicit RectangleJob(const EncodedRectangle& rectangle);
  ~RectangleJob();
  RectangleJob(const RectangleJob&) = delete;
  RectangleJob& operator=(const RectangleJob&) = delete;

  // One step; true once the rectangle is drawn. `workspace` is the calling thread's own, made
  // with DecodeWorkspace::sharing_streams.
  std::expected<bool, ProtocolError> step(DecodeSink& sink, DecodeWorkspace& workspace);

 private:
  const EncodedRectangle& rectangle_;
  std::unique_ptr<detail::DecoderCore> core_;
  std::size_t position_ = 0;
};

}  // namespace rfb_protocol::decoder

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

namespace detail {
struct DetachedPiece;
}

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
  // A Tight rectangle's zlib data on a stream already under way: where it lies in `bytes` and
  // the bytes it expands to, so that it can be inflated ahead of its turn.
  struct Ahead {
    std::size_t offset = 0;
    std::size_t length = 0;
    std::size_t expanded = 0;
  };
  std::optional<Ahead> ahead;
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

// The buffers a rectangle's work ahead fills, to be handed from one rectangle to the next: a
// full-screen stream has its expanded bytes in them hundreds of times a second.
class AheadBuffers {
 public:
  AheadBuffers();
  ~AheadBuffers();
  AheadBuffers(AheadBuffers&&) noexcept;
  AheadBuffers& operator=(AheadBuffers&&) noexcept;

 private:
  friend class RectangleJob;
  std::unique_ptr<detail::DetachedPiece> piece_;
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

  // Work that may run before the rectangle's turn, on any thread, while earlier rectangles on
  // its stream are still being inflated: its zlib data inflated apart from the stream, which its
  // turn then continues with (or inflates in order after all, where the stream does not allow it).
  bool has_work_ahead() const { return rectangle_.ahead.has_value(); }
  void work_ahead(AheadBuffers buffers = {});
  // The buffers back, once the rectangle is drawn.
  AheadBuffers release_ahead();

  // One step; true once the rectangle is drawn. `workspace` is the calling thread's own, made
  // with DecodeWorkspace::sharing_streams.
  std::expected<bool, ProtocolError> step(DecodeSink& sink, DecodeWorkspace& workspace);

 private:
  const EncodedRectangle& rectangle_;
  std::unique_ptr<detail::DecoderCore> core_;
  std::unique_ptr<detail::DetachedPiece> ahead_;
  std::size_t position_ = 0;
};

}  // namespace rfb_protocol::decoder

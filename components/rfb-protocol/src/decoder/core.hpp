// The decoder's state machine: states with their progress data and the step helpers shared by
// the message and encoding handlers (one source file per encoding family).
#pragma once

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <expected>
#include <new>
#include <span>
#include <stdexcept>
#include <variant>
#include <vector>

#include "errors.hpp"
#include "mvs/tile_walk.hpp"
#include "pixel_converter.hpp"
#include "rfb_protocol/decoder/decoder.hpp"
#include "rfb_protocol/decoder/dispatch.hpp"

namespace rfb_protocol::decoder::detail {

using StepResult = std::expected<DecodeStep, ProtocolError>;
using Rect = framebuffer::Rect;

inline std::uint16_t be16(const std::uint8_t* p) { return static_cast<std::uint16_t>((p[0] << 8) | p[1]); }
inline std::uint32_t be32(const std::uint8_t* p) {
  return (std::uint32_t{p[0]} << 24) | (std::uint32_t{p[1]} << 16) | (std::uint32_t{p[2]} << 8) | p[3];
}

inline DecodeStep need(std::uint64_t count) { return DecodeStep{DecodeStep::NeedMoreInput{count}}; }
inline DecodeStep exhausted() { return DecodeStep{DecodeStep::BudgetExhausted{}}; }
inline DecodeStep progress(std::uint64_t consumed, std::uint64_t produced = 0) {
  return DecodeStep{DecodeStep::Progress{consumed, produced}};
}
inline DecodeStep item(DecodedItem::Value value, std::uint64_t consumed) {
  return DecodeStep{DecodeStep::Item{DecodedItem{std::move(value)}, consumed}};
}

// --- states -------------------------------------------------------------------------------

struct Idle {};
struct UpdateHeader {};
struct RectangleHeader {};

struct RawState {
  Rect rect;
  std::uint32_t column = 0;
  std::uint32_t row = 0;
};
struct CopyRectState {
  Rect rect;
};
struct HextileState {
  Rect rect;
  std::uint32_t background = 0xFF000000u;
  std::uint32_t foreground = 0xFF000000u;
  std::uint32_t column = 0;
  std::uint32_t row = 0;
};

struct CompressedState {
  Rect rect;
  CompressedKind kind = CompressedKind::Zlib;
  bool awaiting_length = true;
  std::uint64_t done = 0;  // pixels (zlib) or rows (packed rows)
  std::uint32_t column = 0;  // ZRLE tile offsets
  std::uint32_t row = 0;
  std::uint64_t left = 0;
  std::uint64_t total = 0;
};

struct TightState {
  enum class Phase { Control, Fill, Payload, Convert, JpegPayload, JpegPixels };
  enum class Filter : std::uint8_t { Copy = 0, Palette = 1, Gradient = 2 };
  Rect rect;
  Phase phase = Phase::Control;
  std::uint32_t colour = 0;
  std::uint64_t done = 0;
  bool compressed = false;
  std::uint64_t left = 0;
  std::uint8_t stream = 0;
  std::uint8_t tpixel = 3;
  std::uint16_t palette_size = 0;
  Filter filter = Filter::Copy;
  std::size_t write_pos = 0;
  bool grey = false;
  bool bgra = false;  // the JPEG pixels are framebuffer pixels already
};

// A rectangle being collected whole for a RectangleDispatch.
struct CollectState {
  Rect rect;
  std::int32_t encoding = 0;
  std::uint64_t total = 0;  // its bytes once their length is known; 0 before
  std::vector<std::uint8_t> bytes;
  StreamSet streams = 0;
  std::optional<Rect> source;
  std::optional<EncodedRectangle::Ahead> ahead;
};

struct MultiVariantRectState {
  enum class Phase { Length, Payload, Tiles };
  Rect rect;
  Phase phase = Phase::Length;
  std::uint64_t left = 0;
  std::optional<mvs::TileDecoder> walk;
};

struct RichCursorState {
  Rect rect;
  std::uint64_t left = 0;
};

struct AppleCursorState {
  enum class Phase { Id, Length, Data };
  Rect rect;
  Phase phase = Phase::Id;
  std::uint32_t id = 0;
  std::uint64_t left = 0;
};

struct UserInfoState {
  enum class Phase { NameLength, Name, IconHeader, IconData, IconSkip };
  Rect rect;
  Phase phase = Phase::NameLength;
  std::uint64_t left = 0;
  std::uint32_t format = 0;
};

struct DisplayInfoState {
  Rect rect;
  std::int32_t encoding = 1105;
  bool header_done = false;
  std::uint64_t left = 0;
  std::uint16_t count = 0;
  std::optional<std::uint32_t> current_display;
  std::uint16_t desktop_width = 0;
  std::uint16_t desktop_height = 0;
  std::uint16_t transmitted_width = 0;
  std::uint16_t transmitted_height = 0;
  bool obscured = false;
};

struct AppleRekeyBody {};
struct EncodedPayloadLength {
  std::int32_t encoding = 0;
};
struct EncodedPayload {
  std::int32_t encoding = 0;
  std::vector<std::uint8_t> bytes;
  std::uint64_t left = 0;
};
struct MiscStatusHeader {};
struct MiscStatusBody {
  std::uint16_t length = 0;
};
struct ScrapHeader {
  std::uint8_t type = 31;
};
struct ScrapBody {
  std::uint8_t type = 31;
  std::uint32_t value = 0;
  std::uint32_t uncompressed = 0;
  std::vector<std::uint8_t> bytes;
  std::uint64_t left = 0;
};
struct ScrapSkip {
  std::uint8_t type = 31;
  std::uint32_t value = 0;
  std::uint64_t left = 0;
};
struct FileRequestHeader {};
struct FileRequestPath {
  std::uint32_t value = 0;
  std::vector<std::uint8_t> bytes;
  std::uint64_t left = 0;
};
struct FileCopyHeader {};
struct FileCopyBody {
  std::uint16_t value_a = 0;
  std::uint32_t value_b = 0;
  std::vector<std::uint8_t> bytes;
  std::uint64_t left = 0;
};
struct ColourMapHeader {};
struct ColourMapSkip {
  std::uint64_t left = 0;
};
struct CutTextHeader {};
struct CutTextBody {
  std::vector<std::uint8_t> bytes;
  std::uint64_t left = 0;
};
struct ExtendedClipboardFlags {
  std::uint64_t payload = 0;
};
struct ExtendedClipboardBody {
  std::uint32_t flags = 0;
  std::vector<std::uint8_t> bytes;
  std::uint64_t left = 0;
};
struct ExtendedClipboardSkip {
  std::uint32_t flags = 0;
  std::uint64_t left = 0;
};

using State =
    std::variant<Idle, UpdateHeader, RectangleHeader, RawState, CopyRectState, HextileState, CompressedState,
                 TightState, CollectState, MultiVariantRectState, RichCursorState, AppleCursorState, UserInfoState, DisplayInfoState, AppleRekeyBody,
                 EncodedPayloadLength, EncodedPayload, MiscStatusHeader, MiscStatusBody, ScrapHeader, ScrapBody,
                 ScrapSkip, FileRequestHeader, FileRequestPath, FileCopyHeader, FileCopyBody, ColourMapHeader,
                 ColourMapSkip, CutTextHeader, CutTextBody, ExtendedClipboardFlags, ExtendedClipboardBody,
                 ExtendedClipboardSkip>;

// What one call works on.
struct Call {
  std::span<const std::uint8_t> input;
  DecodeSink& sink;
  DecodeWorkspace& ws;
  DecodeBudget& budget;

  bool covers(std::uint64_t in, std::uint64_t out = 0) const {
    return budget.steps > 0 && budget.input_bytes >= in && budget.output_bytes >= out;
  }
  void charge(std::uint64_t in, std::uint64_t out = 0) {
    budget.input_bytes -= in;
    budget.output_bytes -= out;
    budget.steps -= 1;
  }
};

struct DecoderCore {
  DecoderCore(const types::PixelFormat& f, std::uint32_t w, std::uint32_t h, const DecoderLimits& l)
      : format(f), converter(f), limits(l), width(w), height(h) {}

  types::PixelFormat format;
  PixelConverter converter;
  DecoderLimits limits;
  std::uint32_t width;
  std::uint32_t height;
  State state = Idle{};
  std::uint16_t remaining = 0;
  std::uint16_t declared = 0;
  bool unbounded = false;
  std::optional<std::uint16_t> pending_completion;
  RectangleDispatch* dispatch = nullptr;
  // The current update goes to the dispatch: the one before it covered `min_dispatched_update`
  // pixels or more. `update_pixels` counts what the rectangles of the current one cover.
  bool dispatching = false;
  std::uint64_t min_dispatched_update = 0;
  std::uint64_t update_pixels = 0;
  // Tight streams that rectangles collected for the dispatch have used since their reset.
  std::array<bool, 4> tight_started{};
  PayloadStorage* payload_storage = nullptr;

  // A step, and with a dispatch the wait for it before an update completes or an error ends the
  // connection: the first error in the stream's order is the one reported.
  StepResult next(Call& c);
  StepResult step(Call& c);
  // With a dispatch: waits until what it took is drawn (nothing otherwise).
  std::expected<void, ProtocolError> drain(Call& c);

  // Messages (decoder.cpp).
  StepResult idle(Call& c);
  StepResult update_header(Call& c);
  StepResult rectangle_header(Call& c);
  StepResult desktop_size(Call& c, const Rect& r, std::uint64_t consumed);
  std::expected<void, ProtocolError> resize_to(Call& c, std::uint32_t w, std::uint32_t h);

  // The other messages (messages.cpp), by state.
  StepResult message(Call& c, AppleRekeyBody&);
  StepResult message(Call& c, EncodedPayloadLength& s);
  StepResult message(Call& c, EncodedPayload& s);
  StepResult message(Call& c, MiscStatusHeader&);
  StepResult message(Call& c, MiscStatusBody& s);
  StepResult message(Call& c, ScrapHeader& s);
  StepResult message(Call& c, ScrapBody& s);
  StepResult message(Call& c, ScrapSkip& s);
  StepResult message(Call& c, FileRequestHeader&);
  StepResult message(Call& c, FileRequestPath& s);
  StepResult message(Call& c, FileCopyHeader&);
  StepResult message(Call& c, FileCopyBody& s);
  StepResult message(Call& c, ColourMapHeader&);
  StepResult message(Call& c, ColourMapSkip& s);
  StepResult message(Call& c, CutTextHeader&);
  StepResult message(Call& c, CutTextBody& s);
  StepResult message(Call& c, ExtendedClipboardFlags& s);
  StepResult message(Call& c, ExtendedClipboardBody& s);
  StepResult message(Call& c, ExtendedClipboardSkip& s);

  // Appends up to `left` bytes; nullopt when bytes were taken (the caller checks `left`).
  std::optional<DecodeStep> collect(Call& c, std::vector<std::uint8_t>* into, std::uint64_t& left,
                                    std::uint64_t& taken);

  StepResult finish_rectangle(std::uint64_t consumed, std::uint64_t produced = 0);
  StepResult finish_with_item(DecodedItem::Value value, std::uint64_t consumed);

  // Encodings (one file each).
  StepResult raw(Call& c, RawState& s);
  StepResult copy_rect(Call& c, CopyRectState& s);
  StepResult hextile(Call& c, HextileState& s);
  StepResult compressed(Call& c, CompressedState& s);
  StepResult compressed_inflate(Call& c, CompressedState& s);
  StepResult tight(Call& c, TightState& s);
  StepResult tight_control(Call& c, TightState& s);
  StepResult tight_payload(Call& c, TightState& s);
  StepResult tight_convert(Call& c, TightState& s);
  StepResult tight_jpeg_payload(Call& c, TightState& s);
  StepResult multivariant(Call& c, MultiVariantRectState& s);
  StepResult multivariant_tiles(Call& c, MultiVariantRectState& s);
  StepResult rich_cursor(Call& c, RichCursorState& s);
  StepResult apple_cursor(Call& c, AppleCursorState& s);
  StepResult user_info(Call& c, UserInfoState& s);
  StepResult display_info(Call& c, DisplayInfoState& s);

  // The state that decodes a rectangle with pixel data in place; an error for an encoding the
  // decoder does not decode.
  std::expected<State, ProtocolError> pixel_state(const Rect& r, std::int32_t encoding) const;
  // Rectangles for a dispatch (dispatch.cpp).
  static bool dispatchable(std::int32_t encoding);
  StepResult collect_rectangle(Call& c, CollectState& s);
  // The state to decode a collected rectangle in place instead, after the dispatch drained.
  StepResult collect_in_place(Call& c, CollectState& s);

  // Entered from the rectangle header.
  StepResult enter_rich_cursor(Call& c, const Rect& r, std::uint64_t consumed);
  StepResult enter_user_info(Call& c, const Rect& r, std::uint64_t consumed);

  std::size_t bpp() const { return converter.bytes_per_pixel(); }
};

// Encodings with pixel data, as the rectangle header names them.
inline constexpr std::int32_t kRawEncoding = 0;
inline constexpr std::int32_t kCopyRectEncoding = 1;
inline constexpr std::int32_t kHextileEncoding = 5;
inline constexpr std::int32_t kZlibEncoding = 6;
inline constexpr std::int32_t kTightEncoding = 7;
inline constexpr std::int32_t kZrleEncoding = 16;
inline constexpr std::int32_t kMultiVariantEncoding = 1011;
// Tight sends expanded data shorter than this as it is, without zlib.
inline constexpr std::size_t kTightMinCompressed = 12;

// Runs a growth of a buffer; false when the memory is not there.
template <class F>
bool try_grow(F&& f) {
  try {
    f();
    return true;
  } catch (const std::bad_alloc&) {
    return false;
  } catch (const std::length_error&) {
    return false;
  }
}

// Checked 16-bit wire coordinates for a segment at (x, y) of n pixels.
inline std::expected<Rect, ProtocolError> segment(std::uint64_t x, std::uint64_t y, std::uint64_t w,
                                                  std::uint64_t h) {
  if (x > 65535 || y > 65535 || w > 65535 || h > 65535) return dimensions_overflow();
  return Rect{static_cast<std::uint32_t>(x), static_cast<std::uint32_t>(y), static_cast<std::uint32_t>(w),
              static_cast<std::uint32_t>(h)};
}

// Tight's 1 to 3 byte length; nullopt with `needed` set when bytes are missing.
struct CompactLength {
  std::uint32_t value = 0;
  std::size_t size = 0;
};
std::optional<CompactLength> read_compact_length(std::span<const std::uint8_t> bytes);

// Tight: whether pixels come as three bytes red, green, blue; the size of a pixel on the wire;
// the expanded size of a basic rectangle's data.
inline bool tight_rgb(const types::PixelFormat& format) {
  return format.depth == 24 && format.red_max == 255 && format.green_max == 255 && format.blue_max == 255;
}
inline std::uint8_t tight_pixel_size(const types::PixelFormat& format, std::size_t bpp) {
  return tight_rgb(format) ? 3 : static_cast<std::uint8_t>(bpp);
}
inline std::uint64_t tight_expanded_size(const Rect& r, TightState::Filter filter, std::uint16_t palette_size,
                                         std::uint8_t tpixel) {
  if (filter == TightState::Filter::Palette)
    return palette_size == 2 ? (std::uint64_t{r.width} + 7) / 8 * r.height : std::uint64_t{r.width} * r.height;
  return std::uint64_t{r.width} * r.height * tpixel;
}

}  // namespace rfb_protocol::decoder::detail

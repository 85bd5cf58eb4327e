// The server-message state machine: message framing, FramebufferUpdate accounting, rectangle
// headers and their dispatch; the other messages are in messages.cpp.
#include "rfb_protocol/decoder/decoder.hpp"

#include <utility>

#include "core.hpp"

namespace rfb_protocol::decoder {

using namespace detail;

namespace detail {

namespace {

constexpr std::int32_t kRaw = kRawEncoding;
constexpr std::int32_t kCopyRect = kCopyRectEncoding;
constexpr std::int32_t kHextile = kHextileEncoding;
constexpr std::int32_t kZlib = kZlibEncoding;
constexpr std::int32_t kTight = kTightEncoding;
constexpr std::int32_t kZrle = kZrleEncoding;
// The header's 32-bit encoding is read as signed, so these compare directly: -224 arrives on the
// wire as 0xFFFFFF20.
constexpr std::int32_t kLastRect = -224;
constexpr std::int32_t kDesktopSize = -223;
constexpr std::int32_t kPointerPos = -232;
constexpr std::int32_t kRichCursor = -239;
constexpr std::uint32_t kTightMaxWidth = 2048;

}  // namespace

// The first two bytes give seven bits each, low bits first, and their top bit says that another
// byte follows. For example 0x90 0x4E is 16 + (78 << 7) = 10000, with a size of 2. A length cut
// short gives nullopt and no partial value, so it has to be read again from its first byte.
std::optional<CompactLength> read_compact_length(std::span<const std::uint8_t> bytes) {
  if (bytes.empty()) return std::nullopt;
  CompactLength r;
  r.value = bytes[0] & 0x7F;
  r.size = 1;
  if (bytes[0] & 0x80) {
    if (bytes.size() < 2) return std::nullopt;
    r.value |= std::uint32_t{bytes[1] & 0x7Fu} << 7;
    r.size = 2;
    if (bytes[1] & 0x80) {
      if (bytes.size() < 3) return std::nullopt;
      // The third byte has no continuation bit and counts in full, which makes 0x3FFFFF the
      // largest value.
      r.value |= std::uint32_t{bytes[2]} << 14;
      r.size = 3;
    }
  }
  return r;
}

// A returned step means that nothing was taken. With nullopt, `taken` tells how much to report as
// consumed; it is 0 when `left` was already 0, so an empty payload passes without input or charge.
std::optional<DecodeStep> DecoderCore::collect(Call& c, std::vector<std::uint8_t>* into, std::uint64_t& left,
                                               std::uint64_t& taken) {
  taken = 0;
  if (left == 0) return std::nullopt;
  if (c.input.empty()) return need(1);
  // The smallest of the three wins: with 100 bytes of input, 40 left and a budget of 30, it takes
  // 30 and leaves 10 for a later call.
  std::uint64_t n = std::min<std::uint64_t>({c.input.size(), left, c.budget.input_bytes});
  if (n == 0) return exhausted();
  // With a null `into` the bytes are skipped, but still charged and counted.
  if (into) into->insert(into->end(), c.input.begin(), c.input.begin() + static_cast<std::ptrdiff_t>(n));
  c.charge(n);
  left -= n;
  taken = n;
  return std::nullopt;
}

// Ends a rectangle that yields no item of its own. Assigning `state` destroys the state object the
// calling handler was given by reference, so the handler must not touch it afterwards. For the
// last rectangle `produced` is dropped, as an item carries only the consumed count.
StepResult DecoderCore::finish_rectangle(std::uint64_t consumed, std::uint64_t produced) {
  // Checked before the decrement, which would otherwise wrap the 16-bit counter to 65535.
  if (remaining == 0) return malformed("FramebufferUpdate");
  --remaining;
  if (remaining == 0) {
    state = Idle{};
    unbounded = false;
    return item(DecodedItem::UpdateComplete{declared}, consumed);
  }
  state = RectangleHeader{};
  return progress(consumed, produced);
}

StepResult DecoderCore::finish_with_item(DecodedItem::Value value, std::uint64_t consumed) {
  if (remaining == 0) return malformed("FramebufferUpdate");
  --remaining;
  if (remaining == 0) {
    state = Idle{};
    unbounded = false;
    // A step can return only one item, so the end of the update waits here and `step` delivers it
    // on the next call.
    pending_completion = declared;
  } else {
    state = RectangleHeader{};
  }
  return item(std::move(value), consumed);
}

std::expected<void, ProtocolError> DecoderCore::drain(Call& c) {
  if (!dispatch) return {};
  c.sink.yield_picture();
  return dispatch->drain();
}

StepResult DecoderCore::next(Call& c) {
  auto result = step(c);
  if (!dispatch) return result;
  // A rectangle that failed on another thread came before whatever happened here: before an
  // error, and before an item (an update's end, or one inside an update that decoding in place
  // would not have reached).
  if (!result || std::holds_alternative<DecodeStep::Item>(result->value)) {
    if (auto drained = drain(c); !drained) return std::unexpected(drained.error());
  }
  // Progress, a need for input and an exhausted budget return without waiting, so reading can go
  // on while the dispatch draws.
  return result;
}

StepResult DecoderCore::step(Call& c) {
  if (c.budget.steps == 0) return exhausted();
  // Comes before the state is visited: `state` is Idle by now, and the next message must not start
  // before this update is reported complete. It consumes 0 bytes because the item before it
  // already accounted for them.
  if (pending_completion) {
    std::uint16_t count = *pending_completion;
    pending_completion.reset();
    return item(DecodedItem::UpdateComplete{count}, 0);
  }
  return std::visit(
      [&](auto& s) -> StepResult {
        using S = std::decay_t<decltype(s)>;
        // Each handler gets a reference into `state` and may replace it. States without a branch
        // of their own fall to the `message` overloads, so a new state with neither does not
        // compile.
        if constexpr (std::is_same_v<S, Idle>) return idle(c);
        else if constexpr (std::is_same_v<S, UpdateHeader>) return update_header(c);
        else if constexpr (std::is_same_v<S, RectangleHeader>) return rectangle_header(c);
        else if constexpr (std::is_same_v<S, RawState>) return raw(c, s);
        else if constexpr (std::is_same_v<S, CopyRectState>) return copy_rect(c, s);
        else if constexpr (std::is_same_v<S, HextileState>) return hextile(c, s);
        else if constexpr (std::is_same_v<S, CompressedState>) return compressed(c, s);
        else if constexpr (std::is_same_v<S, TightState>) return tight(c, s);
        else if constexpr (std::is_same_v<S, CollectState>) return collect_rectangle(c, s);
        else if constexpr (std::is_same_v<S, MultiVariantRectState>) return multivariant(c, s);
        else if constexpr (std::is_same_v<S, RichCursorState>) return rich_cursor(c, s);
        else if constexpr (std::is_same_v<S, AppleCursorState>) return apple_cursor(c, s);
        else if constexpr (std::is_same_v<S, UserInfoState>) return user_info(c, s);
        else if constexpr (std::is_same_v<S, DisplayInfoState>) return display_info(c, s);
        else return message(c, s);
      },
      state);
}

StepResult DecoderCore::idle(Call& c) {
  if (c.input.empty()) return need(1);
  if (!c.covers(1)) return exhausted();
  std::uint8_t type = c.input[0];
  switch (type) {
    case 0: state = UpdateHeader{}; break;
    case 1: state = ColourMapHeader{}; break;
    // A bell has no body, so it is complete here and the state stays Idle.
    case 2: c.charge(1); return item(DecodedItem::Bell{}, 1);
    case 3: state = CutTextHeader{}; break;
    case 20: state = MiscStatusHeader{}; break;
    case 30: state = FileRequestHeader{}; break;
    case 31: state = ScrapHeader{31}; break;
    case 32: state = ScrapHeader{32}; break;
    case 34: state = FileCopyHeader{}; break;
    default: return unsupported_message_type(type);
  }
  // Charged only after the switch, so an unknown type leaves the budget as it was.
  c.charge(1);
  return progress(1);
}

StepResult DecoderCore::update_header(Call& c) {
  if (c.input.size() < 3) return need(3 - c.input.size());
  if (!c.covers(3)) return exhausted();
  // The type byte went in `idle`; the first of these three bytes is padding.
  std::uint16_t count = be16(c.input.data() + 1);
  // 65535 stands for a count not known in advance, ended by a LastRect rectangle. The limit is
  // then applied to each rectangle header instead.
  if (count != 65535 && count > limits.max_rectangles_per_update) return limit_exceeded("rectangles per update");
  c.charge(3);
  unbounded = count == 65535;
  remaining = declared = count;
  // Must read `update_pixels` before the reset below, while it still holds the previous update's
  // total. The first update sees 0, so it is dispatched only if the minimum is 0.
  dispatching = dispatch && update_pixels >= min_dispatched_update;
  update_pixels = 0;
  // No rectangle will follow to finish this update, so it completes here.
  if (count == 0) {
    state = Idle{};
    return item(DecodedItem::UpdateComplete{0}, 3);
  }
  state = RectangleHeader{};
  return progress(3);
}

std::expected<void, ProtocolError> DecoderCore::resize_to(Call& c, std::uint32_t w, std::uint32_t h) {
  if (w == 0 || h == 0 || w > limits.max_width || h > limits.max_height)
    return limit_exceeded("framebuffer dimensions");
  // Widened first, as 65535 by 65535 pixels take 17179344900 bytes, more than 32 bits hold.
  if (std::uint64_t{w} * 4 * h > limits.max_framebuffer_bytes) return limit_exceeded("framebuffer bytes");
  // Rectangles already handed over were checked against the old size, so they must be drawn before
  // the sink changes it.
  if (auto drained = drain(c); !drained) return drained;
  if (auto r = c.sink.resize(static_cast<std::uint16_t>(w), static_cast<std::uint16_t>(h)); !r)
    return std::unexpected(r.error());
  if (auto r = c.ws.ensure_scratch_width(w, limits.max_width); !r) return r;
  // Set last, so that a failure above leaves the bounds checks on the old size.
  width = w;
  height = h;
  return {};
}

StepResult DecoderCore::rectangle_header(Call& c) {
  // Nothing is consumed until the whole header is there; the caller offers the same bytes again
  // with more after them.
  if (c.input.size() < 12) return need(12 - c.input.size());
  if (!c.covers(12)) return exhausted();
  const std::uint8_t* p = c.input.data();
  Rect r{be16(p), be16(p + 2), be16(p + 4), be16(p + 6)};
  auto encoding = static_cast<std::int32_t>(be32(p + 8));
  // With a limit of 100, the header after 100 rectangles fails unless it is the LastRect, which
  // does not count as one.
  if (encoding != kLastRect && unbounded &&
      static_cast<std::uint16_t>(declared - remaining) >= limits.max_rectangles_per_update)
    return limit_exceeded("rectangles per update");
  c.charge(12);
  c.sink.count_rectangle(encoding, static_cast<std::uint16_t>(r.width), static_cast<std::uint16_t>(r.height));

  switch (encoding) {
    case kLastRect: {
      // The rectangles before this one: 65535 declared with 65530 remaining gives 5. An update
      // with a known count may end early this way too.
      std::uint16_t seen = static_cast<std::uint16_t>(declared - remaining);
      remaining = 0;
      unbounded = false;
      state = Idle{};
      return item(DecodedItem::UpdateComplete{seen}, 12);
    }
    case kDesktopSize:
      // Takes effect at once, so later rectangles of the same update are checked against the new
      // size.
      if (auto res = resize_to(c, r.width, r.height); !res) return std::unexpected(res.error());
      return finish_rectangle(12);
    case kPointerPos:
    case 1100:
      c.sink.set_pointer_position(static_cast<std::uint16_t>(r.x), static_cast<std::uint16_t>(r.y));
      return finish_rectangle(12);
    case kRichCursor:
      return enter_rich_cursor(c, r, 12);
    case 1101:
    case 1105: {
      DisplayInfoState s;
      s.rect = r;
      // Both encodings share one state, which keeps the number to tell them apart.
      s.encoding = encoding;
      state = s;
      return progress(12);
    }
    case 1102:
      return enter_user_info(c, r, 12);
    case 1104: {
      AppleCursorState s;
      s.rect = r;
      state = s;
      return progress(12);
    }
    case 1103:
      state = AppleRekeyBody{};
      return progress(12);
    case 1010:
    case 1107:
    case 1109:
    case 1110:
      state = EncodedPayloadLength{encoding};
      return progress(12);
    default:
      break;
  }

  // Rectangles with pixel data.
  if (std::uint64_t{r.x} + r.width > width || std::uint64_t{r.y} + r.height > height) {
    return encoded_rectangle_outside(static_cast<std::uint16_t>(declared - remaining + 1), declared, encoding,
                                     static_cast<std::uint16_t>(r.x), static_cast<std::uint16_t>(r.y),
                                     static_cast<std::uint16_t>(r.width), static_cast<std::uint16_t>(r.height),
                                     width, height);
  }
  // An empty MultiVariant rectangle still carries a payload, which may change the state.
  if (r.is_empty() && encoding != kMultiVariantEncoding) return finish_rectangle(12);

  if (encoding == kTight && r.width > kTightMaxWidth) return limit_exceeded("Tight rectangle width");
  // Built even if the rectangle is then collected, so an unsupported encoding fails the same way
  // on both paths.
  auto in_place = pixel_state(r, encoding);
  if (!in_place) return std::unexpected(in_place.error());
  // Counted on both paths, because the total decides whether the next update is dispatched.
  update_pixels += std::uint64_t{r.width} * r.height;
  if (dispatch) {
    if (dispatching && dispatchable(encoding)) {
      CollectState s;
      s.rect = r;
      s.encoding = encoding;
      state = std::move(s);
      return progress(12);
    }
    // Drawn here, so after everything the dispatch took.
    if (auto drained = drain(c); !drained) return std::unexpected(drained.error());
  }
  state = std::move(*in_place);
  return progress(12);
}

std::expected<State, ProtocolError> DecoderCore::pixel_state(const Rect& r, std::int32_t encoding) const {
  switch (encoding) {
    case kRaw:
      return RawState{r};
    case kCopyRect:
      return CopyRectState{r};
    case kHextile: {
      HextileState s;
      s.rect = r;
      return s;
    }
    case kZlib:
    case kZrle:
    case 1000:
    case 1001:
    case 1002: {
      CompressedState s;
      s.rect = r;
      // These five encodings run through one handler and differ by `kind`.
      s.kind = encoding == kZlib   ? CompressedKind::Zlib
               : encoding == kZrle ? CompressedKind::Zrle
               : encoding == 1000  ? CompressedKind::Packed1
               : encoding == 1001  ? CompressedKind::Packed4
                                   : CompressedKind::Packed16;
      return s;
    }
    case kTight: {
      TightState s;
      s.rect = r;
      return s;
    }
    case kMultiVariantEncoding: {
      MultiVariantRectState s;
      s.rect = r;
      return s;
    }
    default:
      return unsupported_encoding(encoding);
  }
}

}  // namespace detail

// A need for input or an exhausted budget counts as 0, so a caller can advance by this after any
// step.
std::uint64_t DecodeStep::consumed() const {
  if (auto* i = std::get_if<Item>(&value)) return i->consumed;
  if (auto* p = std::get_if<Progress>(&value)) return p->consumed;
  return 0;
}

std::string_view name(const DecodeStep& step) {
  // The numbers follow the order of the variant's alternatives; reordering them would give wrong
  // names without a compile error.
  switch (step.value.index()) {
    case 0: return "Item";
    case 1: return "NeedMoreInput";
    case 2: return "BudgetExhausted";
    default: return "Progress";
  }
}

Decoder::Decoder(std::unique_ptr<DecoderCore> core) : core_(std::move(core)) {}
// Defined here, where core.hpp makes DecoderCore complete, as unique_ptr needs that to delete it.
Decoder::~Decoder() = default;
Decoder::Decoder(Decoder&&) noexcept = default;
Decoder& Decoder::operator=(Decoder&&) noexcept = default;

std::expected<Decoder, ProtocolError> Decoder::create(const types::PixelFormat& format, std::uint32_t width,
                                                      std::uint32_t height, const DecoderLimits& limits) {
  // Checked first, because the DecoderCore constructor builds its pixel converter from this
  // format.
  if (!format.is_valid()) return invalid_pixel_format();
  if (width == 0 || height == 0 || width > limits.max_width || height > limits.max_height)
    return limit_exceeded("framebuffer dimensions");
  // Both factors are below 2^32, so the product of three fits only when checked in two steps.
  std::uint64_t row = std::uint64_t{width} * 4;
  if (height != 0 && row > std::numeric_limits<std::uint64_t>::max() / height) return dimensions_overflow();
  if (row * height > limits.max_framebuffer_bytes) return limit_exceeded("framebuffer bytes");
  return Decoder(std::make_unique<DecoderCore>(format, width, height, limits));
}

std::expected<DecodeStep, ProtocolError> Decoder::next(std::span<const std::uint8_t> input, DecodeSink& sink,
                                                       DecodeWorkspace& workspace, DecodeBudget& budget) {
  // Lives for one step only. The budget is held by reference, so the caller sees what was charged.
  Call call{input, sink, workspace, budget};
  return core_->next(call);
}

// Stores the pointer without owning it. A first dispatch set in the middle of an update gets no
// rectangles until a later update header sets `dispatching`.
void Decoder::set_dispatch(RectangleDispatch* dispatch, std::uint64_t min_update_pixels) {
  core_->dispatch = dispatch;
  core_->min_dispatched_update = min_update_pixels;
}

void Decoder::set_payload_storage(PayloadStorage* storage) { core_->payload_storage = storage; }

std::uint32_t Decoder::width() const { return core_->width; }
std::uint32_t Decoder::height() const { return core_->height; }

}  // namespace rfb_protocol::decoder

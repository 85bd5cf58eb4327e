// The MultiVariant rectangle: its payload collected whole, then its tiles drawn a few at a time.
#include "core.hpp"
#include "mvs/state.hpp"

namespace rfb_protocol::decoder::detail {

namespace {

// A step draws at most 64 full tiles, so a payload as large as the screen never keeps the
// framebuffer's lock for long, whatever the caller's budget; a step also ends after visiting
// this many tiles that draw nothing.
constexpr std::uint64_t kMultiVariantStepBytes = 64 * 64 * 4;
constexpr unsigned kMultiVariantStepTiles = 1024;
// Below this much output budget no tile is started.
constexpr std::uint64_t kMultiVariantTileBudget = 256;

// Turns one operation from the tile walk into one sink call. For WriteScratch the pixels are
// already in `scratch`, so nothing may overwrite that buffer between next_tile and this call.
SinkResult draw_tile(DecodeSink& sink, const mvs::TileOperation& op, mvs::Tile& scratch) {
  using Op = mvs::TileOperation;
  if (auto* copy = std::get_if<Op::Copy>(&op.value)) return sink.copy(copy->destination, copy->source_x, copy->source_y);
  if (auto* fill = std::get_if<Op::Fill>(&op.value)) return sink.fill(fill->rect, fill->pixel);
  if (auto* write = std::get_if<Op::WriteScratch>(&op.value)) return sink.write_pixels(write->rect, scratch, 32);
  if (auto* tile = std::get_if<Op::WriteReconstructed>(&op.value)) {
    // convert_tile writes 8 full rows of 32 bytes, so only a whole 8x8 tile may be converted
    // straight into the sink's memory. A tile cut by the rectangle's edge would spill over its
    // neighbours, so it goes through scratch, as does a whole tile for which the sink offers no
    // view.
    if (tile->rect.width == 8 && tile->rect.height == 8) {
      if (auto view = sink.pixels_in_place(tile->rect)) {
        mvs::convert_tile(tile->samples, view->bytes.data(), view->stride);
        return sink.commit_pixels(tile->rect);
      }
    }
    mvs::convert_tile(tile->samples, scratch.data(), 32);
    return sink.write_pixels(tile->rect, scratch, 32);
  }
  // An operation without pixels, such as Nothing, counts as success.
  return {};
}

// Output cost at 4 bytes a pixel: a full 8x8 tile costs 256, the same as kMultiVariantTileBudget.
// The 64-bit factor comes first so that the products are computed in 64 bits.
std::uint64_t tile_output_bytes(const mvs::TileOperation& op) {
  using Op = mvs::TileOperation;
  return std::visit(
      [](const auto& o) -> std::uint64_t {
        using T = std::decay_t<decltype(o)>;
        if constexpr (std::is_same_v<T, Op::Copy>) return std::uint64_t{4} * o.destination.width * o.destination.height;
        else if constexpr (std::is_same_v<T, Op::Nothing> || std::is_same_v<T, Op::Done>) return 0;
        else return std::uint64_t{4} * o.rect.width * o.rect.height;
      },
      op.value);
}

}  // namespace

// Moves through the phases Length, Payload and Tiles, at most one transition a call, with `s`
// carrying the place between calls.
StepResult DecoderCore::multivariant(Call& c, MultiVariantRectState& s) {
  if (s.phase == MultiVariantRectState::Phase::Tiles) return multivariant_tiles(c, s);
  if (!c.ws.multivariant && !try_grow([&] { c.ws.multivariant = std::make_unique<mvs::MultiVariantState>(); }))
    return limit_exceeded("MultiVariant payload");
  mvs::MultiVariantState& state = *c.ws.multivariant;

  if (s.phase == MultiVariantRectState::Phase::Length) {
    if (c.input.size() < 4) return need(4 - c.input.size());
    if (!c.covers(4)) return exhausted();
    std::uint32_t length = be32(c.input.data());
    // Refusing zero here means the Payload phase starts with at least one byte left.
    if (length == 0 || length > limits.max_compressed_payload) return limit_exceeded("MultiVariant payload");
    state.payload.clear();
    // What is reserved follows what arrives: a header alone never holds more than this.
    if (!try_grow([&] { state.payload.reserve(std::min<std::size_t>(length, mvs::kPayloadReserve)); }))
      return limit_exceeded("MultiVariant payload");
    c.charge(4);
    s.left = length;
    s.phase = MultiVariantRectState::Phase::Payload;
    return progress(4);
  }

  if (c.input.empty()) return need(1);
  // Input and s.left are both above zero here, so n is 0 only when the input budget is spent. With
  // 1000 bytes announced and 600 available in each of two calls, the first takes 600 and the
  // second 400, leaving 200 for whatever follows.
  std::uint64_t n = std::min<std::uint64_t>({c.input.size(), s.left, c.budget.input_bytes});
  if (n == 0 || c.budget.steps == 0) return exhausted();
  if (!try_grow([&] { state.payload.insert(state.payload.end(), c.input.begin(), c.input.begin() + static_cast<std::ptrdiff_t>(n)); }))
    return limit_exceeded("MultiVariant payload");
  c.charge(n);
  s.left -= n;
  if (s.left > 0) return progress(n);

  auto parsed = mvs::parse_payload(state, s.rect, width, height);
  if (!parsed) return std::unexpected(parsed.error());
  // A payload that only sets quantization has no tiles, so the rectangle ends here.
  if (std::holds_alternative<mvs::QuantizationDone>(*parsed)) return finish_rectangle(n);
  // The walk is kept in the rectangle's state so that a later step resumes at the tile where this
  // one stopped.
  s.walk = std::move(std::get<mvs::TileDecoder>(*parsed));
  s.phase = MultiVariantRectState::Phase::Tiles;
  return progress(n);
}

// Requires the walk and the shared state that the Payload phase left behind; both are dereferenced
// unchecked.
StepResult DecoderCore::multivariant_tiles(Call& c, MultiVariantRectState& s) {
  // Checked before next_tile, so a call without budget leaves the walk where it was.
  if (c.budget.output_bytes < kMultiVariantTileBudget) return exhausted();
  mvs::MultiVariantState& state = *c.ws.multivariant;
  mvs::Tile scratch;
  std::uint64_t produced = 0;
  for (unsigned visited = 0; visited < kMultiVariantStepTiles; ++visited) {
    auto op = mvs::next_tile(*s.walk, state, scratch);
    if (!op) return std::unexpected(op.error());
    if (std::holds_alternative<mvs::TileOperation::Done>(op->value)) {
      c.charge(0, 0);
      // The input count is 0 because the payload's bytes were reported while they were collected.
      return finish_rectangle(0, produced);
    }
    if (auto drawn = draw_tile(c.sink, *op, scratch); !drawn) return std::unexpected(drawn.error());
    std::uint64_t bytes = tile_output_bytes(*op);
    produced += bytes;
    // Taking the smaller value stops the unsigned budget from wrapping when an operation is larger
    // than what is left.
    c.budget.output_bytes -= std::min(bytes, c.budget.output_bytes);
    // Tested after drawing, so a step can pass the limit by at most its last operation.
    if (c.budget.output_bytes < kMultiVariantTileBudget || produced >= kMultiVariantStepBytes) break;
  }
  c.charge(0, 0);
  return progress(0, produced);
}

}  // namespace rfb_protocol::decoder::detail

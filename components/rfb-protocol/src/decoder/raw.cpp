// Raw and CopyRect rectangles.
#include "core.hpp"

namespace rfb_protocol::decoder::detail {

StepResult DecoderCore::raw(Call& c, RawState& s) {
  const std::size_t bpp = this->bpp();
  if (c.input.size() < bpp) return need(bpp - c.input.size());
  // One division for the input side, and a shift for the usual four bytes: a step is one row
  // segment, and narrow rectangles make many of them.
  const std::uint64_t bytes = std::min<std::uint64_t>(c.input.size(), c.budget.input_bytes);
  const std::uint64_t n = std::min<std::uint64_t>({s.rect.width - s.column, bpp == 4 ? bytes / 4 : bytes / bpp,
                                                   c.budget.output_bytes / 4, c.ws.scratch.size() / 4});
  if (n == 0) return exhausted();
  auto seg = segment(s.rect.x + s.column, s.rect.y + s.row, n, 1);
  if (!seg) return std::unexpected(seg.error());
  std::optional<framebuffer::RectView> view;
  if (converter.native()) view = c.sink.pixels_in_place(*seg);
  if (view) {
    // Only alpha changes, so the one pass over the row goes straight into the picture.
    converter.convert(c.input.data(), n, view->bytes.data());
    if (auto r = c.sink.commit_pixels(*seg); !r) return std::unexpected(r.error());
  } else {
    converter.convert(c.input.data(), n, c.ws.scratch.data());
    if (auto r = c.sink.write_pixels(*seg, std::span(c.ws.scratch.data(), n * 4), n * 4); !r)
      return std::unexpected(r.error());
  }
  c.charge(n * bpp, n * 4);
  // The position in the rectangle is kept as column and row: no division per step.
  if ((s.column += static_cast<std::uint32_t>(n)) == s.rect.width) {
    s.column = 0;
    ++s.row;
  }
  if (s.row == s.rect.height) return finish_rectangle(n * bpp, n * 4);
  return progress(n * bpp, n * 4);
}

StepResult DecoderCore::copy_rect(Call& c, CopyRectState& s) {
  if (c.input.size() < 4) return need(4 - c.input.size());
  const std::uint64_t out = std::uint64_t{s.rect.width} * s.rect.height * 4;
  if (!c.covers(4, out)) return exhausted();
  std::uint16_t sx = be16(c.input.data());
  std::uint16_t sy = be16(c.input.data() + 2);
  if (auto r = c.sink.copy(s.rect, sx, sy); !r) return std::unexpected(r.error());
  c.charge(4, out);
  return finish_rectangle(4, out);
}

}  // namespace rfb_protocol::decoder::detail

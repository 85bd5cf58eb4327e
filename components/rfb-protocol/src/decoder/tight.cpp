// Tight rectangles: fill, JPEG, and basic data (copy, palette, gradient) on four persistent
// zlib streams that the control byte can reset.
#include <algorithm>
#include <climits>
#include <new>

#include "core.hpp"
#include "detached_inflate.hpp"
#include "inflate_stream.hpp"
#include "jpeg_decoder.hpp"
#include "two_colour_row.hpp"

namespace rfb_protocol::decoder::detail {

// A rectangle moves through the phases held in TightState, and a call does one bounded step, so
// decoding can stop and resume wherever input or budget runs out. The control byte selects a solid
// fill, a JPEG or basic data. Basic data is gathered in tight_decode and then drawn one row
// segment at a time. A JPEG is gathered in tight_payload and decoded whole, either straight into
// the picture or into a buffer that the same drawing step reads. Streams, palette and buffers live
// in c.ws and outlast the call; s.done counts the pixels drawn and restarts at 0 with each drawing
// phase.
StepResult DecoderCore::tight(Call& c, TightState& s) {
  switch (s.phase) {
    case TightState::Phase::Control: return tight_control(c, s);
    case TightState::Phase::Payload: return tight_payload(c, s);
    case TightState::Phase::JpegPayload: return tight_jpeg_payload(c, s);
    case TightState::Phase::Fill: {
      const Rect& r = s.rect;
      // s.done is a linear pixel index: with a width of 10, 23 means column 3 of row 2, and the
      // segment may then hold at most 7 pixels so that it stays in its row.
      const std::uint64_t column = s.done % r.width;
      const std::uint64_t row = s.done / r.width;
      std::uint64_t n = std::min<std::uint64_t>(r.width - column, c.budget.output_bytes / 4);
      if (n == 0) return exhausted();
      auto seg = segment(r.x + column, r.y + row, n, 1);
      if (!seg) return std::unexpected(seg.error());
      if (auto res = c.sink.fill(*seg, s.colour); !res) return std::unexpected(res.error());
      c.charge(0, n * 4);
      s.done += n;
      if (s.done == std::uint64_t{r.width} * r.height) return finish_rectangle(0, n * 4);
      return progress(0, n * 4);
    }
    // Convert and JpegPixels both draw through this step, which tells them apart by s.phase.
    default: return tight_convert(c, s);
  }
}

// The header is taken whole or not at all. The need and exhausted returns come before any charge,
// stream reset or phase change, so the next call can parse again from the control byte.
StepResult DecoderCore::tight_control(Call& c, TightState& s) {
  const auto in = c.input;
  if (in.empty()) return need(1);
  const std::uint8_t control = in[0];
  const bool rgb = tight_rgb(format);
  const std::uint8_t tpixel = tight_pixel_size(format, bpp());
  auto read_tpixel = [&](const std::uint8_t* p) {
    return rgb ? pixel_from_rgb(p[0], p[1], p[2]) : converter.convert_one(p);
  };
  // The low four bits each reset one stream: 0x05 resets streams 0 and 2. Fill and JPEG rectangles
  // carry these bits too, so all three paths must call this.
  auto reset_streams = [&] {
    for (int i = 0; i < 4; ++i)
      if (control & (1 << i)) c.ws.tight_streams[i]->reset();
  };
  const Rect& r = s.rect;

  if ((control & 0xF0) == 0x80) {
    // One control byte and one pixel: with three-byte pixels the header is 4 bytes, so 2 bytes in
    // hand ask for 2 more.
    const std::size_t length = 1 + tpixel;
    if (in.size() < length) return need(length - in.size());
    if (!c.covers(length)) return exhausted();
    c.charge(length);
    reset_streams();
    s.colour = read_tpixel(in.data() + 1);
    s.phase = TightState::Phase::Fill;
    s.done = 0;
    return progress(length);
  }

  if ((control & 0xF0) == 0x90) {
    auto length = read_compact_length(in.subspan(1));
    // How many bytes the length takes is known only once its last one is read, so input is
    // requested a byte at a time.
    if (!length) return need(1);
    // Unsigned wrap-around makes a zero length fail here too.
    if (std::uint64_t{length->value} - 1 >= limits.max_compressed_payload) return limit_exceeded("Tight JPEG payload");
    const std::size_t header = 1 + length->size;
    if (!c.covers(header)) return exhausted();
    c.charge(header);
    reset_streams();
    auto& payload = c.ws.tight_payload;
    // Room for the whole payload is obtained before collecting starts, and clear() keeps that
    // capacity while dropping the previous JPEG's bytes.
    if (!try_grow([&] { payload.reserve(length->value); })) return limit_exceeded("Tight payload scratch");
    payload.clear();
    s.phase = TightState::Phase::JpegPayload;
    s.left = length->value;
    return progress(header);
  }

  // Fill and JPEG have returned by now, so a set top bit leaves only 0xA0 to 0xF0, which have no
  // meaning here.
  if (control & 0x80) return malformed("Tight control byte");

  // Basic compression.
  std::size_t pos = 1;
  auto filter = TightState::Filter::Copy;
  if (control & 0x40) {
    if (in.size() < 2) return need(1);
    // The range check makes the cast below yield one of the three filters. Without the 0x40 bit
    // there is no filter byte and the data is plain copy.
    if (in[1] > 2) return malformed("Tight filter");
    filter = static_cast<TightState::Filter>(in[1]);
    pos = 2;
  }
  std::uint16_t palette_size = 0;
  std::size_t palette_at = 0;
  if (filter == TightState::Filter::Palette) {
    if (in.size() < pos + 1) return need(pos + 1 - in.size());
    // The byte holds the count less one: 0 means one colour and 255 means 256, which is why the
    // count needs 16 bits.
    palette_size = static_cast<std::uint16_t>(in[pos] + 1);
    palette_at = pos + 1;
    // With a filter byte, two colours and three-byte pixels, pos goes from 2 to 2 + 1 + 6 = 9.
    pos += 1 + std::size_t{palette_size} * tpixel;
    if (in.size() < pos) return need(pos - in.size());
  } else if (filter == TightState::Filter::Gradient && tpixel != 3) {
    // The gradient filter predicts three separate 8-bit channels, and tight_convert walks its data
    // three bytes a pixel.
    return malformed("Tight gradient pixel format");
  }

  // This size must agree with the layout tight_convert reads: whole bytes of index bits per row
  // for two colours, one byte a pixel for other palettes, tpixel bytes a pixel otherwise.
  const std::uint64_t expanded = tight_expanded_size(r, filter, palette_size, tpixel);
  if (expanded - 1 >= limits.max_framebuffer_bytes) return limit_exceeded("Tight decoded rectangle");

  std::uint64_t data_length = expanded;
  // Shorter data comes uncompressed and without a length field, so its length is the expanded size
  // itself.
  const bool compressed = expanded >= kTightMinCompressed;
  if (compressed) {
    auto length = read_compact_length(in.subspan(pos));
    if (!length) return need(1);
    if (std::uint64_t{length->value} - 1 >= limits.max_compressed_payload)
      return limit_exceeded("Tight compressed payload");
    data_length = length->value;
    pos += length->size;
  }
  if (!c.covers(pos)) return exhausted();
  c.charge(pos);
  reset_streams();
  if (filter == TightState::Filter::Palette) {
    // Entries past the new palette become 0 instead of keeping colours from an earlier rectangle.
    c.ws.tight_palette.fill(0);
    for (std::size_t i = 0; i < palette_size; ++i) c.ws.tight_palette[i] = read_tpixel(in.data() + palette_at + i * tpixel);
  }
  auto& scratch = c.ws.tight_decode;
  // No clearing: the payload step fills every byte before the convert step reads one.
  if (!try_grow([&] { scratch.resize(static_cast<std::size_t>(expanded)); }))
    return limit_exceeded("Tight decode scratch");
  s.phase = TightState::Phase::Payload;
  s.compressed = compressed;
  s.left = data_length;
  // Bits 4 and 5 pick the stream: 0x60 gives 6 & 3 = 2, the mask removing the filter flag.
  s.stream = (control >> 4) & 3;
  s.tpixel = tpixel;
  s.palette_size = palette_size;
  s.filter = filter;
  s.write_pos = 0;
  s.done = 0;
  return progress(pos);
}

// Fills tight_decode by plain copy or by inflating. A compressed rectangle is finished only when
// its input is used up, its buffer is full and the stream has no more output.
StepResult DecoderCore::tight_payload(Call& c, TightState& s) {
  auto& scratch = c.ws.tight_decode;
  if (!s.compressed) {
    // Plain bytes count against both budgets. s.left started as the size of scratch and falls as
    // write_pos rises, so the copy cannot run past the end.
    std::uint64_t n = std::min<std::uint64_t>({c.input.size(), s.left, c.budget.input_bytes, c.budget.output_bytes});
    if (n == 0 && c.input.empty()) return need(1);
    if (n == 0) return exhausted();
    std::memcpy(scratch.data() + s.write_pos, c.input.data(), n);
    s.write_pos += n;
    s.left -= n;
    c.charge(n, n);
    if (s.left == 0) {
      s.phase = TightState::Phase::Convert;
      s.done = 0;
    }
    return progress(n, n);
  }

  // The stream's state carries over to later rectangles that use it, so its bytes have to pass
  // through once and in order.
  auto& stream = *c.ws.tight_streams[s.stream];
  // Inflated ahead of its turn: the stream continues with it where it stands where it starts.
  if (const DetachedPiece* ahead = c.ws.tight_ahead; ahead && s.write_pos == 0 && ahead->size == scratch.size() &&
                                                     c.input.size() >= s.left && c.covers(s.left, scratch.size()) &&
                                                     stream.adopt(*ahead, scratch.data())) {
    // An adopted piece covers the rectangle whole, so all remaining input is consumed at once. The
    // count is saved because s.left is cleared before it is reported.
    const std::uint64_t consumed = s.left;
    c.charge(consumed, scratch.size());
    s.left = 0;
    s.write_pos = scratch.size();
    s.phase = TightState::Phase::Convert;
    s.done = 0;
    return progress(consumed, scratch.size());
  }
  const bool full = s.write_pos == scratch.size();
  // A full rectangle asks its stream first: output it holds is an error whatever input follows.
  if (s.left > 0 && c.input.empty() && !full) return need(1);
  // Each budget matters only while its side has work left. A full rectangle needs no output budget
  // for the check that its stream is finished.
  if ((s.left > 0 && c.budget.input_bytes == 0) || (c.budget.output_bytes == 0 && !full)) return exhausted();
  const std::size_t feed =
      static_cast<std::size_t>(std::min<std::uint64_t>({c.input.size(), s.left, c.budget.input_bytes}));
  // A full rectangle still offers the stream one byte of room, so that surplus output shows up as
  // produced > 0 and is refused instead of being written past scratch.
  std::uint8_t spare = 0;
  std::uint8_t* out = full ? &spare : scratch.data() + s.write_pos;
  const std::size_t space =
      full ? 1 : static_cast<std::size_t>(std::min<std::uint64_t>(scratch.size() - s.write_pos, c.budget.output_bytes));
  // feed may be 0 once s.left is 0, because the stream can still hold output from input it took
  // earlier.
  auto res = stream.inflate(c.input.data(), feed, out, space);
  if (res.status != InflateStream::Status::Ok) return malformed("Tight zlib stream");
  if (full && res.produced > 0) return malformed("Tight expanded length");
  // Nothing moved. That is the end if buffer and input are both complete, a wait if the buffer is
  // full but compressed bytes are still due, and otherwise an error, since repeating the call
  // would get no further.
  if (res.consumed == 0 && res.produced == 0) {
    // A complete rectangle whose stream has nothing more to give moves on.
    if (full && s.left == 0) {
      s.phase = TightState::Phase::Convert;
      s.done = 0;
      // Drawing starts in this same call, which would otherwise report progress of zero bytes.
      return tight_convert(c, s);
    }
    if (full && c.input.empty()) return need(1);
    return malformed("stalled Tight zlib stream");
  }
  // Only what the stream really took is counted: if 100 bytes were offered and 60 consumed, the
  // other 40 are offered again next time.
  c.budget.input_bytes -= res.consumed;
  c.budget.output_bytes -= res.produced;
  c.budget.steps -= 1;
  s.left -= res.consumed;
  s.write_pos += res.produced;
  // A full rectangle moves on only after a call that gives nothing more: zlib's pending copy and
  // either inflater's buffered bits come out there as output the rectangle does not take.
  return progress(res.consumed, res.produced);
}

// Draws the next row segment, from tight_jpeg_pixels in the JpegPixels phase and from tight_decode
// otherwise. Segments go left to right and top to bottom, an order the gradient filter depends on.
StepResult DecoderCore::tight_convert(Call& c, TightState& s) {
  const Rect& r = s.rect;
  const std::uint64_t total = std::uint64_t{r.width} * r.height;
  const std::uint64_t column = s.done % r.width;
  const std::uint64_t row = s.done / r.width;
  std::uint64_t n = std::min<std::uint64_t>({total - s.done, r.width - column, c.budget.output_bytes / 4});
  if (n == 0) return exhausted();
  std::uint8_t* data = c.ws.tight_decode.data();
  // Two-colour data is left out because a one-bit index can only be 0 or 1.
  const bool palette_bytes = s.phase != TightState::Phase::JpegPixels && s.filter == TightState::Filter::Palette &&
                             s.palette_size != 2;
  if (palette_bytes) {
    // Checked before the row is drawn, so that a bad index leaves the picture as it was; the
    // largest index of the row, without an early exit, is one vector pass.
    std::uint8_t highest = 0;
    for (std::uint64_t k = 0; k < n; ++k) highest = std::max(highest, data[s.done + k]);
    // With 5 colours the highest valid index is 4. This check is what keeps the palette lookup
    // below within the entries that were sent.
    if (highest >= s.palette_size) return malformed("Tight palette index");
  }
  auto seg = segment(r.x + column, r.y + row, n, 1);
  if (!seg) return std::unexpected(seg.error());
  // Converted pixels go straight into the picture where the sink lends it; JPEG rows that are
  // framebuffer pixels already are written from where they lie.
  std::optional<framebuffer::RectView> view;
  if (!(s.phase == TightState::Phase::JpegPixels && s.bgra)) view = c.sink.pixels_in_place(*seg);
  std::uint8_t* out = view ? view->bytes.data() : c.ws.scratch.data();

  if (s.phase == TightState::Phase::JpegPixels) {
    const std::uint8_t* src = c.ws.tight_jpeg_pixels.data();
    if (s.bgra) {
      // No conversion is needed, so out is pointed at the source pixels and write_pixels reads
      // them there.
      out = c.ws.tight_jpeg_pixels.data() + s.done * 4;
    } else if (s.grey) {
      for (std::uint64_t k = 0; k < n; ++k) {
        std::uint8_t g = src[s.done + k];
        store_pixel(out + k * 4, pixel_from_rgb(g, g, g));
      }
    } else {
      const std::uint8_t* p = src + s.done * 3;
      for (std::uint64_t k = 0; k < n; ++k, p += 3) store_pixel(out + k * 4, pixel_from_rgb(p[0], p[1], p[2]));
    }
  } else {
    switch (s.filter) {
      case TightState::Filter::Copy:
        // Three-byte pixels are in red, green, blue order whatever the format's own layout, so
        // they bypass the converter.
        if (s.tpixel == 3) {
          const std::uint8_t* p = data + s.done * 3;
          for (std::uint64_t k = 0; k < n; ++k, p += 3) store_pixel(out + k * 4, pixel_from_rgb(p[0], p[1], p[2]));
        } else {
          converter.convert(data + s.done * s.tpixel, n, out);
        }
        break;
      case TightState::Filter::Palette: {
        const auto& palette = c.ws.tight_palette;
        if (s.palette_size == 2) {
          // Each row starts on a fresh byte: a width of 10 takes 17 / 8 = 2 bytes, so row 3 begins
          // at offset 6. The column is passed separately because a segment may begin in the middle
          // of a byte.
          const std::uint8_t* line = data + row * ((std::uint64_t{r.width} + 7) / 8);
          expand_two_colour_row(line, column, n, palette[0], palette[1], out);
        } else {
          for (std::uint64_t k = 0; k < n; ++k) store_pixel(out + k * 4, palette[data[s.done + k]]);
        }
        break;
      }
      case TightState::Filter::Gradient: {
        const std::size_t row_bytes = std::size_t{r.width} * 3;
        // Values are rebuilt in place, so the neighbours to the left and above already hold final
        // channels when they are read. Visiting a pixel twice or out of order would corrupt it and
        // those after it.
        for (std::uint64_t k = 0; k < n; ++k) {
          const std::uint64_t x = column + k;
          std::uint8_t* p = data + row * row_bytes + x * 3;
          for (int ch = 0; ch < 3; ++ch) {
            // Neighbours outside the rectangle count as 0, which also keeps the reads inside the
            // buffer on the first row and column.
            int left = x > 0 ? p[ch - 3] : 0;
            int above = row > 0 ? p[ch - static_cast<std::ptrdiff_t>(row_bytes)] : 0;
            int corner = (x > 0 && row > 0) ? p[ch - static_cast<std::ptrdiff_t>(row_bytes) - 3] : 0;
            // With left 200, above 100 and corner 30 the sum 270 is clamped to 255; adding a
            // stored 3 gives 258, which wraps to 2 in the byte.
            int predicted = std::clamp(left + above - corner, 0, 255);
            p[ch] = static_cast<std::uint8_t>(p[ch] + predicted);
          }
          store_pixel(out + k * 4, pixel_from_rgb(p[0], p[1], p[2]));
        }
        break;
      }
    }
  }

  if (view) {
    if (auto res = c.sink.commit_pixels(*seg); !res) return std::unexpected(res.error());
  } else if (auto res = c.sink.write_pixels(*seg, std::span(out, n * 4), n * 4); !res) {
    return std::unexpected(res.error());
  }
  c.charge(0, n * 4);
  // The position advances only after the sink has accepted the segment.
  s.done += n;
  if (s.done == total) return finish_rectangle(0, n * 4);
  return progress(0, n * 4);
}

// Collects the payload over as many calls as it takes, then checks the header and decodes the
// image in a single call.
StepResult DecoderCore::tight_jpeg_payload(Call& c, TightState& s) {
  auto& payload = c.ws.tight_payload;
  std::uint64_t taken = 0;
  if (auto step = collect(c, &payload, s.left, taken)) return *step;
  if (s.left > 0) return progress(taken);

  auto& jpeg = c.ws.tight_jpeg;
  // The decompressor is made for the first JPEG and kept in the workspace for later ones.
  if (!jpeg && !try_grow([&] { jpeg = std::make_unique<JpegDecoder>(); })) return malformed("Tight JPEG metadata");
  // A decompressor that could not be set up is made again for the next rectangle.
  rfb_jpeg_decoder* decoder = jpeg->get();
  if (!decoder) {
    jpeg.reset();
    return malformed("Tight JPEG metadata");
  }
  rfb_jpeg_info info{};
  if (rfb_jpeg_begin(decoder, payload.data(), payload.size(), &info) != 0) return malformed("Tight JPEG metadata");
  // Every refusal from here on gives up the begun image.
  auto refuse = [&](Failure failure) {
    rfb_jpeg_drop(decoder);
    return failure;
  };
  const Rect& r = s.rect;
  // The image must match the rectangle exactly, and this is settled before any pixel memory is
  // sized or written.
  if (info.width != r.width || info.height != r.height) return refuse(malformed("Tight JPEG dimensions"));
  if (info.precision != 8 || info.colour_space == 0) return refuse(malformed("Tight JPEG pixel format"));
  const bool grey = info.colour_space == 1;
  const std::uint64_t size = std::uint64_t{r.width} * r.height * (grey ? 1 : 3);
  if (size > limits.max_framebuffer_bytes) return refuse(limit_exceeded("Tight JPEG decoded bytes"));
  // Colour straight into framebuffer pixels when the library can. The limits and the length
  // check stay on the samples' size.
  const bool bgra = !grey && rfb_jpeg_has_bgra();
  // Three sample bytes become four: 100 by 50 pixels are 15000 bytes of samples and 20000 stored.
  const std::uint64_t stored = bgra ? size / 3 * 4 : size;
  const int layout = grey ? RFB_JPEG_GREY : bgra ? RFB_JPEG_BGRA : RFB_JPEG_RGB;
  // The limit is unsigned, and one above INT_MAX would not fit the int the library takes.
  const int max_scans = static_cast<int>(std::min<std::uint32_t>(limits.max_jpeg_scans, INT_MAX));
  std::size_t written = 0;
  // Where the sink lends the picture, its rows are decoded into it where they lie.
  if (bgra && c.budget.output_bytes >= stored) {
    if (auto view = c.sink.pixels_in_place(r)) {
      // The view's own stride is passed because rows of the picture need not lie next to each
      // other.
      const int finished = rfb_jpeg_finish(decoder, layout, max_scans, view->bytes.data(), view->stride,
                                           view->bytes.size(), &written);
      // What the library wrote before it gave up is in the picture, so it counts as drawn.
      if (auto res = c.sink.commit_pixels(r); !res) return std::unexpected(res.error());
      if (finished == RFB_JPEG_TOO_MANY_SCANS) return limit_exceeded("Tight JPEG scans");
      if (finished != 0) return malformed("Tight JPEG");
      if (written != stored) return malformed("Tight JPEG decoded length");
      c.budget.output_bytes -= stored;
      return finish_rectangle(taken, stored);
    }
  }
  // Grown only: a smaller rectangle uses the front, and the bytes behind it are never cleared.
  auto& pixels = c.ws.tight_jpeg_pixels;
  if (pixels.size() < stored && !try_grow([&] { pixels.resize(static_cast<std::size_t>(stored)); }))
    return refuse(limit_exceeded("Tight JPEG decoded bytes"));
  const std::size_t stride = static_cast<std::size_t>(r.width) * (grey ? 1 : bgra ? 4 : 3);
  // The capacity given is stored, not pixels.size(), since the buffer may be larger from an
  // earlier rectangle.
  const int finished =
      rfb_jpeg_finish(decoder, layout, max_scans, pixels.data(), stride, static_cast<std::size_t>(stored), &written);
  if (finished == RFB_JPEG_TOO_MANY_SCANS) return limit_exceeded("Tight JPEG scans");
  if (finished != 0) return malformed("Tight JPEG");
  if (written != stored) return malformed("Tight JPEG decoded length");
  // These flags tell tight_convert how the buffered pixels are laid out. Their output is charged
  // there, as each segment is drawn.
  s.grey = grey;
  s.bgra = bgra;
  s.phase = TightState::Phase::JpegPixels;
  s.done = 0;
  return progress(taken);
}

}  // namespace rfb_protocol::decoder::detail

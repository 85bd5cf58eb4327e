// Rectangles that carry state instead of framebuffer pixels: RichCursor, the Apple cursor
// with its cache, Apple user info and Apple display info.
#include <new>

#include "../utf8.hpp"
#include "core.hpp"
#include "inflate_stream.hpp"

namespace rfb_protocol::decoder::detail {

namespace {

constexpr std::uint16_t kUserNameMax = 1024;
constexpr std::uint32_t kUserIconMax = 2097152;
constexpr std::uint32_t kAppleStandardCursorMax = 999;
constexpr std::size_t kDisplay1101Record = 28;
constexpr std::size_t kDisplay1105Record = 56;

// Alpha of a user-info icon pixel: the byte of the raw value that no colour channel uses.
struct IconAlpha {
  int byte = -1;  // -1: alpha is 255
};

// Finds the lowest byte that no channel touches. Channels of 8 bits at shifts 16, 8 and 0 give the
// mask 0x00FFFFFF, so byte 3 holds alpha. Other pixel sizes, depths above 24 and masks that touch
// all four bytes leave the icon opaque.
IconAlpha icon_alpha(const types::PixelFormat& f) {
  if (f.bits_per_pixel != 32 || f.depth > 24) return {};
  std::uint64_t mask = (std::uint64_t{f.red_max} << f.red_shift) | (std::uint64_t{f.green_max} << f.green_shift) |
                       (std::uint64_t{f.blue_max} << f.blue_shift);
  for (int b = 0; b < 4; ++b)
    if (((mask >> (8 * b)) & 0xFF) == 0) return {b};
  return {};
}

}  // namespace

StepResult DecoderCore::enter_rich_cursor(Call& c, const Rect& r, std::uint64_t consumed) {
  // An empty rectangle ends here without a call to the sink, unlike an empty Apple cursor
  // rectangle.
  if (r.is_empty()) return finish_rectangle(consumed);
  if (r.width > limits.max_cursor_dimension || r.height > limits.max_cursor_dimension)
    return limit_exceeded("RichCursor dimension");
  // All pixel rows come first, then a one-bit mask whose rows are padded to whole bytes. A 10 by
  // 16 cursor at 4 bytes per pixel takes 16 * (40 + 2) = 672 bytes.
  const std::uint64_t size = std::uint64_t{r.height} * (std::uint64_t{r.width} * bpp() + (r.width + 7) / 8);
  auto& data = c.ws.cursor_data;
  data.clear();
  if (!try_grow([&] { data.reserve(static_cast<std::size_t>(size)); })) return limit_exceeded("RichCursor payload");
  state = RichCursorState{r, size};
  return progress(consumed);
}

// Entered again for each stretch of input until s.left reaches 0; the image is built in one go
// after that. The bytes gathered so far wait in the workspace's cursor_data.
StepResult DecoderCore::rich_cursor(Call& c, RichCursorState& s) {
  auto& data = c.ws.cursor_data;
  std::uint64_t taken = 0;
  if (auto step = collect(c, &data, s.left, taken)) return *step;
  if (s.left > 0) return progress(taken);

  const Rect& r = s.rect;
  const std::size_t w = r.width, h = r.height, bpp = this->bpp();
  const std::size_t mask_row = (w + 7) / 8;
  CursorImage image;
  image.width = static_cast<std::uint16_t>(w);
  image.height = static_cast<std::uint16_t>(h);
  // The rectangle's position is not a place on screen here but the cursor's hotspot.
  image.hotspot_x = static_cast<std::uint16_t>(r.x);
  image.hotspot_y = static_cast<std::uint16_t>(r.y);
  image.apple = false;
  if (!try_grow([&] { image.pixels.assign(w * h * 4, 0); })) return limit_exceeded("RichCursor image");
  const std::uint8_t* mask = data.data() + w * h * bpp;
  for (std::size_t y = 0; y < h; ++y) {
    for (std::size_t x = 0; x < w; ++x) {
      // The leftmost pixel is the highest bit of its byte: x = 10 is bit 5 of byte 1. Pixels
      // outside the mask keep the four zero bytes from assign and so are transparent.
      if ((mask[y * mask_row + x / 8] >> (7 - x % 8)) & 1)
        store_pixel(image.pixels.data() + (y * w + x) * 4, converter.convert_one(data.data() + (y * w + x) * bpp));
    }
  }
  data.clear();
  c.sink.set_cursor(std::move(image));
  return finish_rectangle(taken);
}

// Goes through the phases Id, Length and Data, one per call at most. Each header phase asks for
// its full four bytes before charging any, so a short input leaves the state as it was.
StepResult DecoderCore::apple_cursor(Call& c, AppleCursorState& s) {
  const Rect& r = s.rect;
  const auto in = c.input;
  if (s.phase == AppleCursorState::Phase::Id) {
    if (in.size() < 4) return need(4 - in.size());
    if (!c.covers(4)) return exhausted();
    s.id = be32(in.data());
    // The size matters just when an image follows, so standard ids and empty rectangles pass
    // whatever their dimensions.
    if (s.id > kAppleStandardCursorMax && !r.is_empty() &&
        (r.width > limits.max_cursor_dimension || r.height > limits.max_cursor_dimension))
      return limit_exceeded("Apple cursor image");
    c.charge(4);
    // Ids up to 999 carry no image. The sink gets no cursor picture, and the rectangle ends after
    // the id.
    if (s.id <= kAppleStandardCursorMax) {
      c.sink.set_cursor(std::nullopt);
      return finish_rectangle(4);
    }
    // An empty rectangle with a larger id calls up a cursor sent before. Its pixels are copied so
    // that the cache keeps its own, and an unknown id gives the sink no picture instead of an
    // error.
    if (r.is_empty()) {
      if (const auto* cached = c.ws.find_apple_cursor(s.id)) {
        CursorImage image{cached->width, cached->height, cached->hotspot_x, cached->hotspot_y, true, cached->pixels};
        c.sink.set_cursor(std::move(image));
      } else {
        c.sink.set_cursor(std::nullopt);
      }
      return finish_rectangle(4);
    }
    s.phase = AppleCursorState::Phase::Length;
    return progress(4);
  }

  if (s.phase == AppleCursorState::Phase::Length) {
    if (in.size() < 4) return need(4 - in.size());
    if (!c.covers(4)) return exhausted();
    const std::uint32_t length = be32(in.data());
    // Checked before the reservation below, since the length comes straight from the stream.
    if (length > limits.max_compressed_payload) return limit_exceeded("Apple cursor payload");
    c.charge(4);
    if (length == 0) {
      c.sink.set_cursor(std::nullopt);
      return finish_rectangle(4);
    }
    auto& data = c.ws.cursor_data;
    data.clear();
    if (!try_grow([&] { data.reserve(length); })) return limit_exceeded("Apple cursor payload");
    s.left = length;
    s.phase = AppleCursorState::Phase::Data;
    return progress(4);
  }

  auto& data = c.ws.cursor_data;
  std::uint64_t taken = 0;
  if (auto step = collect(c, &data, s.left, taken)) return *step;
  if (s.left > 0) return progress(taken);

  const std::size_t pixels = std::size_t{r.width} * r.height;
  auto& image = c.ws.cursor_pixels;
  // Five bytes per pixel: four for colour, then a separate plane with one alpha byte each. A 16 by
  // 16 cursor needs 1024 + 256 = 1280 bytes.
  if (!try_grow([&] { image.assign(pixels * 5, 0); })) return limit_exceeded("Apple cursor image");
  // The zeroed struct makes zlib use its default allocator.
  z_stream z{};
  if (inflateInit(&z) != Z_OK) return malformed("Apple cursor deflate stream");
  z.next_in = data.data();
  z.avail_in = static_cast<uInt>(data.size());
  z.next_out = image.data();
  z.avail_out = static_cast<uInt>(image.size());
  int rc = inflate(&z, Z_FINISH);
  // Worked out and followed by inflateEnd before any result is judged, so the error returns below
  // do not leak the inflate state.
  const std::size_t produced = image.size() - z.avail_out;
  inflateEnd(&z);
  // A full buffer with more to come is fine: what lies beyond the image is ignored.
  if (rc != Z_STREAM_END && rc != Z_OK && rc != Z_BUF_ERROR) return malformed("Apple cursor deflate stream");
  // The alpha plane comes last, so a short result would lack alpha for some pixels.
  if (produced < image.size()) return malformed("Apple cursor image size");

  CursorImage cursor;
  cursor.width = static_cast<std::uint16_t>(r.width);
  cursor.height = static_cast<std::uint16_t>(r.height);
  cursor.hotspot_x = static_cast<std::uint16_t>(r.x);
  cursor.hotspot_y = static_cast<std::uint16_t>(r.y);
  cursor.apple = true;
  cursor.pixels.resize(pixels * 4);
  for (std::size_t i = 0; i < pixels; ++i) {
    const std::uint8_t* p = image.data() + i * 4;
    // The colour bytes are red, green, blue and one that is ignored; alpha for pixel i comes from
    // the plane that starts at pixels * 4.
    std::uint32_t v = (std::uint32_t{image[pixels * 4 + i]} << 24) | (std::uint32_t{p[0]} << 16) |
                      (std::uint32_t{p[1]} << 8) | p[2];
    store_pixel(cursor.pixels.data() + i * 4, v);
  }
  data.clear();
  // Must come before the sink call, which moves the cursor and its pixels away.
  c.ws.insert_apple_cursor(
      AppleCursorEntry{s.id, cursor.width, cursor.height, cursor.hotspot_x, cursor.hotspot_y, cursor.pixels},
      limits.max_apple_cursor_cache_bytes);
  c.sink.set_cursor(std::move(cursor));
  return finish_rectangle(taken);
}

StepResult DecoderCore::enter_user_info(Call&, const Rect& r, std::uint64_t consumed) {
  // The rectangle's size is the size of the icon, so the cursor limit bounds it before anything is
  // read.
  if (r.width > limits.max_cursor_dimension || r.height > limits.max_cursor_dimension)
    return limit_exceeded("Apple UserInfo icon dimension");
  UserInfoState s;
  s.rect = r;
  state = s;
  return progress(consumed);
}

// Reads a name length, the name, an icon header and the icon data. Parts that are absent are
// skipped: an empty name goes straight to the icon header, and an empty rectangle has no icon
// header at all.
StepResult DecoderCore::user_info(Call& c, UserInfoState& s) {
  const Rect& r = s.rect;
  const auto in = c.input;
  auto& name = c.ws.user_name;
  auto& icon = c.ws.user_icon;
  auto& data = c.ws.cursor_data;
  // The common end of all successful paths. The name is decoded before its buffer is cleared, and
  // bytes that are not valid UTF-8 do not fail the rectangle.
  auto deliver = [&](std::optional<UserIcon> user_icon, std::uint64_t consumed) {
    UserInfo info{utf8::decode_lossy(name), std::move(user_icon)};
    name.clear();
    c.sink.set_user_info(std::move(info));
    return finish_rectangle(consumed);
  };
  std::uint64_t taken = 0;

  switch (s.phase) {
    case UserInfoState::Phase::NameLength: {
      if (in.size() < 2) return need(2 - in.size());
      if (!c.covers(2)) return exhausted();
      const std::uint16_t n = be16(in.data());
      if (n > kUserNameMax) return limit_exceeded("Apple UserInfo name");
      c.charge(2);
      // Clears whatever an earlier user info rectangle left in the shared buffers.
      name.clear();
      icon.clear();
      if (n == 0 && r.is_empty()) return deliver(std::nullopt, 2);
      if (n == 0) {
        s.phase = UserInfoState::Phase::IconHeader;
        return progress(2);
      }
      name.reserve(n);
      s.left = n;
      s.phase = UserInfoState::Phase::Name;
      return progress(2);
    }
    case UserInfoState::Phase::Name: {
      if (auto step = collect(c, &name, s.left, taken)) return *step;
      if (s.left > 0) return progress(taken);
      if (r.is_empty()) return deliver(std::nullopt, taken);
      s.phase = UserInfoState::Phase::IconHeader;
      return progress(taken);
    }
    case UserInfoState::Phase::IconHeader: {
      if (in.size() < 8) return need(8 - in.size());
      if (!c.covers(8)) return exhausted();
      const std::uint32_t length = be32(in.data());
      const std::uint32_t format_id = be32(in.data() + 4);
      if (length > kUserIconMax) return limit_exceeded("Apple UserInfo image");
      c.charge(8);
      if (length == 0) return deliver(std::nullopt, 8);
      const std::uint64_t raw_size = std::uint64_t{r.width} * r.height * bpp();
      s.left = length;
      s.format = format_id;
      // Format 6 is deflated and format 0 is raw, the latter accepted just when the length matches
      // the icon exactly. Anything else is skipped, not refused: its bytes are still consumed so
      // that the stream stays in step, and the name is delivered without an icon.
      if (format_id == 6 || (format_id == 0 && length == raw_size)) {
        data.clear();
        if (!try_grow([&] { data.reserve(length); })) return limit_exceeded("Apple UserInfo image");
        s.phase = UserInfoState::Phase::IconData;
      } else {
        s.phase = UserInfoState::Phase::IconSkip;
      }
      return progress(8);
    }
    case UserInfoState::Phase::IconSkip: {
      // No buffer is passed, as these bytes are not wanted.
      if (auto step = collect(c, nullptr, s.left, taken)) return *step;
      if (s.left > 0) return progress(taken);
      return deliver(std::nullopt, taken);
    }
    case UserInfoState::Phase::IconData:
      break;
  }

  if (auto step = collect(c, &data, s.left, taken)) return *step;
  if (s.left > 0) return progress(taken);
  const std::size_t pixels = std::size_t{r.width} * r.height;
  const std::size_t bpp = this->bpp();
  std::span<const std::uint8_t> raw = data;
  // Declared outside the branch because `raw` may point into it until the loop below is done.
  std::optional<std::vector<std::uint8_t>> inflated;
  if (s.format == 6) {
    inflated = inflate_exact(data, pixels * bpp);
    if (!inflated) return malformed("Apple UserInfo zlib");
    raw = *inflated;
  }
  const IconAlpha alpha = icon_alpha(format);
  if (!try_grow([&] { icon.assign(pixels * 4, 0); })) return limit_exceeded("Apple UserInfo image");
  for (std::size_t i = 0; i < pixels; ++i) {
    const std::uint8_t* p = raw.data() + i * bpp;
    // The raw value is needed for alpha as well as colour, so the two halves of convert_one are
    // called apart. The 255 that from_raw puts into alpha is masked off and replaced.
    const std::uint32_t value = converter.read_raw(p);
    std::uint32_t pixel = converter.from_raw(value) & 0x00FFFFFFu;
    const std::uint32_t a = alpha.byte < 0 ? 255u : (value >> (8 * alpha.byte)) & 0xFF;
    store_pixel(icon.data() + i * 4, pixel | (a << 24));
  }
  data.clear();
  UserIcon user_icon{static_cast<std::uint16_t>(r.width), static_cast<std::uint16_t>(r.height), icon};
  return deliver(std::move(user_icon), taken);
}

// Reads a fixed header, then the display records, and applies them once all have arrived. Encoding
// 1101 has a shorter header and records without positions; the other encoding carries its own
// length and the bounds of each display.
StepResult DecoderCore::display_info(Call& c, DisplayInfoState& s) {
  const auto in = c.input;
  auto& payload = c.ws.display_payload;
  std::uint64_t taken = 0;
  if (!s.header_done) {
    const std::size_t header = s.encoding == 1101 ? 10 : 22;
    if (in.size() < header) return need(header - in.size());
    if (!c.covers(header)) return exhausted();
    const std::uint8_t* p = in.data();
    std::uint64_t payload_size;
    if (s.encoding == 1101) {
      s.desktop_width = be16(p);
      s.desktop_height = be16(p + 2);
      s.obscured = p[7] & 1;
      s.count = be16(p + 8);
      // This header holds no transmitted size, so the rectangle's own size is used.
      s.transmitted_width = static_cast<std::uint16_t>(s.rect.width);
      s.transmitted_height = static_cast<std::uint16_t>(s.rect.height);
      payload_size = std::uint64_t{s.count} * kDisplay1101Record;
    } else {
      const std::uint16_t length = be16(p);
      s.desktop_width = be16(p + 4);
      s.desktop_height = be16(p + 6);
      s.transmitted_width = be16(p + 8);
      s.transmitted_height = be16(p + 10);
      const std::uint32_t current = be32(p + 12);
      // All ones means that no display is named, and current_display is left alone.
      if (current != 0xFFFFFFFFu) s.current_display = current;
      s.obscured = p[19] & 1;
      s.count = be16(p + 20);
      // The length does not count its own two bytes, so 20 of it belong to the header and one
      // display needs at least 76. The first test keeps the subtraction from wrapping. Bytes
      // beyond the counted records are allowed; they are collected but not read.
      if (length < 20 || std::uint64_t{length} - 20 < std::uint64_t{s.count} * kDisplay1105Record)
        return malformed("Apple DisplayInfo2 length");
      payload_size = length - 20u;
    }
    if (s.count > limits.max_displays) return limit_exceeded("Apple display count");
    // Bounds the whole payload too, since spare bytes could make it much larger than the display
    // count suggests.
    if (payload_size > limits.max_displays * kDisplay1105Record) return limit_exceeded("Apple display info payload");
    c.charge(header);
    payload.clear();
    if (!try_grow([&] { payload.reserve(static_cast<std::size_t>(payload_size)); }))
      return limit_exceeded("Apple display info payload");
    s.header_done = true;
    s.left = payload_size;
    taken = header;
    // With no payload to wait for, control falls through and the layout is applied in this same
    // call.
    if (payload_size > 0) return progress(header);
  } else {
    if (auto step = collect(c, &payload, s.left, taken)) return *step;
    if (s.left > 0) return progress(taken);
  }

  // Apply.
  if (s.transmitted_width == 0 || s.transmitted_height == 0) return finish_rectangle(taken);
  auto& displays = c.ws.displays;
  displays.clear();
  if (!try_grow([&] { displays.reserve(s.count); })) return limit_exceeded("Apple display list");
  for (std::size_t i = 0; i < s.count; ++i) {
    types::RemoteDisplay d{};
    if (s.encoding == 1101) {
      const std::uint8_t* p = payload.data() + i * kDisplay1101Record;
      d.id = be32(p);
      // No position is read for this encoding, so each display is put at the origin.
      d.x = 0;
      d.y = 0;
      d.width = be16(p + 4);
      d.height = be16(p + 6);
      d.is_main = false;
    } else {
      const std::uint8_t* p = payload.data() + i * kDisplay1105Record;
      // Bounds are signed, since a display may lie left of or above the origin: left -1920 and
      // right 0 give x = -1920 and a width of 1920.
      const auto top = static_cast<std::int16_t>(be16(p + 20));
      const auto left = static_cast<std::int16_t>(be16(p + 22));
      const auto bottom = static_cast<std::int16_t>(be16(p + 24));
      const auto right = static_cast<std::int16_t>(be16(p + 26));
      // Must come before the subtractions, whose negative results would turn into large unsigned
      // sizes. In the right order the widest span, 32767 - (-32768) = 65535, still fits 16 bits.
      if (right < left || bottom < top) return malformed("Apple display bounds");
      d.id = be32(p + 16);
      d.x = static_cast<decltype(d.x)>(left);
      d.y = static_cast<decltype(d.y)>(top);
      d.width = static_cast<std::uint16_t>(right - left);
      d.height = static_cast<std::uint16_t>(bottom - top);
      d.is_main = p[39] & 1;
    }
    displays.push_back(d);
  }
  std::optional<std::uint32_t> current = s.current_display;
  // This header names no current display, so the first one with exactly the desktop's size is
  // taken. If none matches, as when the desktop spans two displays, it stays empty.
  if (s.encoding == 1101) {
    current.reset();
    for (const auto& d : displays) {
      if (d.width == s.desktop_width && d.height == s.desktop_height) {
        current = d.id;
        break;
      }
    }
  }
  // The framebuffer is resized before the sink hears of the layout, and a failed resize ends the
  // step without applying it.
  if (s.transmitted_width != width || s.transmitted_height != height) {
    if (auto res = resize_to(c, s.transmitted_width, s.transmitted_height); !res) return std::unexpected(res.error());
  }
  DisplayLayout layout{current,          s.desktop_width, s.desktop_height, s.transmitted_width, s.transmitted_height,
                       s.obscured,       displays};
  c.sink.apply_display_layout(std::move(layout));
  payload.clear();
  return finish_rectangle(taken);
}

}  // namespace rfb_protocol::decoder::detail

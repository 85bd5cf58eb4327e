// The session sink lends the decoder the picture's bytes and joins a rectangle's pieces before
// they reach the damage list; a sink that takes every piece staged and adds each to the list on
// its own must end every stream with the same picture, damage and hints.
#include <gtest/gtest.h>

#include <cstdint>
#include <memory>
#include <random>
#include <string>
#include <algorithm>
#include <stdexcept>
#include <vector>

#include "rfb_protocol/decoder/framebuffer_sink.hpp"
#include "vnc_engine/session/decode_sink.hpp"

namespace decode_sink_in_place_test {

using framebuffer::Rect;
using rfb_protocol::decoder::SinkResult;
using vnc_engine::session::SharedFramebuffer;
using vnc_engine::session::decode::SessionSink;
using vnc_engine::session::decode::StatisticsSlots;
using vnc_engine::session::decode::UpdateHints;
using Bytes = std::vector<std::uint8_t>;

// Both framebuffers, both decoders and both workspaces start from this size, so the two sides only
// compare if they keep sharing it. random_update takes 32 off the width and 16 off the height, so
// both must stay well above that.
constexpr std::uint16_t kWidth = 160;
constexpr std::uint16_t kHeight = 96;

// A failure throws because gtest's ASSERT macros need a function that returns void.
framebuffer::Framebuffer make_framebuffer() {
  auto fb = framebuffer::Framebuffer::create(std::make_shared<framebuffer::HeapStorageProvider>(), kWidth, kHeight);
  if (!fb) throw std::runtime_error("framebuffer");
  return std::move(*fb);
}

SinkResult failed(framebuffer::FramebufferError error) {
  return std::unexpected(rfb_protocol::decoder::from_framebuffer_error(error));
}

// Staged pixels only, every piece added to the list as it comes.
class PieceSink final : public rfb_protocol::decoder::DecodeSink {
 public:
  // The damage is recorded only after the framebuffer took the write, so a refused piece leaves
  // both the list and pixels_written as they were.
  SinkResult write_pixels(const Rect& rect, std::span<const std::uint8_t> pixels, std::size_t stride) override {
    if (auto r = fb.write_rect(rect, pixels, stride); !r) return failed(r.error());
    return written(rect);
  }
  SinkResult fill(const Rect& rect, std::uint32_t pixel) override {
    if (auto r = fb.fill_rect(rect, pixel); !r) return failed(r.error());
    return written(rect);
  }
  SinkResult copy(const Rect& destination, std::uint32_t source_x, std::uint32_t source_y) override {
    if (auto r = fb.copy_rect(destination, source_x, source_y); !r) return failed(r.error());
    return written(destination);
  }
  // Damage from before the resize refers to the old size, so it is dropped along with the flag.
  // Pieces that come later set both again.
  SinkResult resize(std::uint16_t width, std::uint16_t height) override {
    if (auto r = fb.resize(width, height); !r) return failed(r.error());
    damage.clear();
    pixels_written = false;
    return {};
  }
  // These calls keep nothing, since expect_same compares none of what they would carry.
  void set_cursor(std::optional<rfb_protocol::decoder::CursorImage>) override {}
  void set_user_info(rfb_protocol::decoder::UserInfo) override {}
  void apply_display_layout(rfb_protocol::decoder::DisplayLayout) override {}
  void set_pointer_position(std::uint16_t, std::uint16_t) override {}
  void count_rectangle(std::int32_t, std::uint16_t, std::uint16_t) override { ++rectangles; }

  framebuffer::Framebuffer fb = make_framebuffer();
  framebuffer::DamageList damage;
  bool pixels_written = false;
  std::uint64_t rectangles = 0;

 private:
  // The flag is set before the list is touched: the pixels are already in the picture, even if
  // adding the rectangle then fails.
  SinkResult written(const Rect& rect) {
    pixels_written = true;
    if (auto r = damage.add(rect); !r) return failed(r.error());
    return {};
  }
};

// Server streams in the session's pixel format (32 bits, little-endian, red at 16).
class Stream {
 public:
  // One generator supplies sizes, kinds and pixel values alike, so a stream depends on the seed
  // and on the exact order of draws. One draw more or less changes everything after it.
  explicit Stream(std::uint32_t seed) : random_(seed) {}

  // Message type 0 and a padding byte come before the count. The count must equal the number of
  // rectangles appended afterwards, a resize included, or the update does not complete where the
  // bytes end.
  Stream& update(std::uint16_t rectangles) {
    bytes.insert(bytes.end(), {0, 0});
    return u16(rectangles);
  }
  Stream& header(Rect r, std::int32_t encoding) {
    u16(std::uint16_t(r.x)), u16(std::uint16_t(r.y)), u16(std::uint16_t(r.width)), u16(std::uint16_t(r.height));
    return u32(static_cast<std::uint32_t>(encoding));
  }
  // Pixels follow the 12-byte header row by row, 4 bytes each, so a 5x5 rectangle takes 12 + 100
  // bytes.
  Stream& raw(Rect r) {
    header(r, 0);
    for (std::uint32_t i = 0; i < r.width * r.height; ++i) pixel();
    return *this;
  }
  Stream& copy(Rect r, std::uint16_t sx, std::uint16_t sy) {
    header(r, 1);
    return u16(sx).u16(sy);
  }
  // The new size travels in the header's width and height, with no payload behind it. The negative
  // encoding goes out as its two's complement, 0xFFFFFF21.
  Stream& resize(std::uint16_t w, std::uint16_t h) { return header(Rect{0, 0, w, h}, -223); }
  // Raw tiles, background-only tiles and tiles with plain and coloured subrectangles.
  Stream& hextile(Rect r) {
    header(r, 5);
    // True while no background is in force that a tile could inherit. The first tile must send
    // one, and so must a tile after a raw tile, because hextile does not carry the background
    // across raw data.
    bool first = true;
    for (std::uint32_t ty = r.y; ty < r.y + r.height; ty += 16) {
      for (std::uint32_t tx = r.x; tx < r.x + r.width; tx += 16) {
        // Tiles at the right and bottom edges are cut to what is left: a rectangle 20 wide has
        // tiles of 16 and 4.
        const std::uint32_t tw = std::min<std::uint32_t>(16, r.x + r.width - tx);
        const std::uint32_t th = std::min<std::uint32_t>(16, r.y + r.height - ty);
        const std::uint32_t kind = below(4);
        if (kind == 0) {
          bytes.push_back(1);
          for (std::uint32_t i = 0; i < tw * th; ++i) pixel();
          first = true;
          continue;
        }
        // Kind 1 is background only, kind 2 has subrectangles in one foreground colour, and kind 3
        // gives each subrectangle its own colour. Kind 2 with a background has the mask 2 + 4 + 8
        // = 14; kind 3 without one has 8 + 16 = 24.
        const std::uint8_t subrects = kind == 1 ? 0 : 8;
        const std::uint8_t coloured = kind == 3 ? 16 : 0;
        const std::uint8_t background = first || below(2) == 0 ? 2 : 0;
        // Kind 2 sends its foreground every time, so it never relies on one from an earlier tile,
        // which a coloured tile in between would have made invalid.
        const std::uint8_t foreground = kind == 2 ? 4 : 0;
        bytes.push_back(std::uint8_t(background | foreground | subrects | coloured));
        // The order is fixed by the encoding: background, foreground, subrectangle count, then the
        // subrectangles.
        if (background) pixel();
        if (foreground) pixel();
        if (subrects) {
          const std::uint32_t n = 1 + below(6);
          bytes.push_back(std::uint8_t(n));
          for (std::uint32_t i = 0; i < n; ++i) {
            if (coloured) pixel();
            const std::uint32_t x = below(tw), y = below(th);
            // The size is drawn from what remains beyond the corner, so a subrectangle stays in
            // its tile: with tw 16 and x 12, w is 1 to 4.
            const std::uint32_t w = 1 + below(tw - x), h = 1 + below(th - y);
            // Position and size take one byte each, two values of 4 bits. Sizes are stored less
            // one so that 16 fits: x 12, y 3 gives 0xC3, and 4 wide by 2 high gives 0x31.
            bytes.push_back(std::uint8_t(x << 4 | y));
            bytes.push_back(std::uint8_t((w - 1) << 4 | (h - 1)));
          }
        }
        first = false;
      }
    }
    return *this;
  }

  // A rectangle inside width x height, at most max_side on each side.
  Rect inside(std::uint32_t width, std::uint32_t height, std::uint32_t max_side) {
    const std::uint32_t w = 1 + below(std::min(width, max_side)), h = 1 + below(std::min(height, max_side));
    // The + 1 lets the rectangle touch the far edge: width 160 and w 5 give x from 0 to 155. The
    // braces also fix the order of the two draws, which function arguments would not.
    return Rect{below(width - w + 1), below(height - h + 1), w, h};
  }
  // n must not be zero. A plain remainder repeats the same values with every standard library,
  // which the standard distributions do not promise.
  std::uint32_t below(std::uint32_t n) { return static_cast<std::uint32_t>(random_() % n); }

  Bytes bytes;

 private:
  Stream& u16(std::uint16_t v) {
    // Header fields are big-endian, unlike the pixels.
    bytes.insert(bytes.end(), {std::uint8_t(v >> 8), std::uint8_t(v)});
    return *this;
  }
  Stream& u32(std::uint32_t v) { return u16(std::uint16_t(v >> 16)).u16(std::uint16_t(v)); }
  // The top byte is random too, although the colours fill only the low 24 bits, so a sink that
  // treated it differently would show in the storage comparison.
  void pixel() {
    const auto v = static_cast<std::uint32_t>(random_());
    bytes.insert(bytes.end(), {std::uint8_t(v), std::uint8_t(v >> 8), std::uint8_t(v >> 16), std::uint8_t(v >> 24)});
  }

  std::mt19937 random_;
};

// Random rectangles of every kind; a small max_side keeps them apart, so that the damage list fills.
Stream random_update(std::uint32_t seed, std::uint16_t rectangles, std::uint32_t max_side, bool with_resize) {
  Stream s(seed);
  s.update(rectangles);
  std::uint32_t width = kWidth, height = kHeight;
  for (std::uint16_t i = 0; i < rectangles; ++i) {
    // The resize uses up one of the announced rectangles: with 30 of them it is number 15, counted
    // from 0, and 14 follow it. Those are drawn inside the smaller size.
    if (with_resize && i == rectangles / 2) {
      width = kWidth - 32, height = kHeight - 16;
      s.resize(std::uint16_t(width), std::uint16_t(height));
      continue;
    }
    const Rect r = s.inside(width, height, max_side);
    switch (s.below(4)) {
      case 0: s.raw(r); break;
      case 1: {
        // A max_side of 1 turns inside into a random point. With width 160 and r.width 96 the
        // range is 65 wide, so x is 0 to 64 and the source ends at 160 at the latest.
        const Rect from = s.inside(width - r.width + 1, height - r.height + 1, 1);
        s.copy(r, std::uint16_t(from.x), std::uint16_t(from.y));
        break;
      }
      default: s.hextile(r); break;
    }
  }
  return s;
}

// Neither completed nor error set means that the bytes ran out before the update was done.
struct Outcome {
  bool completed = false;
  std::optional<rfb_protocol::ProtocolError> error;
};

template <typename Step>
Outcome run(const Bytes& bytes, Step step) {
  std::span<const std::uint8_t> input(bytes);
  while (!input.empty()) {
    auto next = step(input);
    if (!next) return {false, next.error()};
    // Consumed bytes are dropped before the result is looked at. The step was given all the
    // remaining input, so a request for more can only end the run.
    input = input.subspan(next->consumed());
    if (std::holds_alternative<rfb_protocol::decoder::DecodeStep::NeedMoreInput>(next->value)) break;
    const auto* item = std::get_if<rfb_protocol::decoder::DecodeStep::Item>(&next->value);
    if (item && std::holds_alternative<rfb_protocol::decoder::DecodedItem::UpdateComplete>(item->item.value))
      return {true, {}};
  }
  return {};
}

void expect_same(const Bytes& bytes, const char* what) {
  // Each side has its own framebuffer, decoder and workspace, so the stream's bytes are the only
  // thing they share.
  SharedFramebuffer shared(make_framebuffer());
  session_core::SessionSnapshot snapshot;
  UpdateHints hints;
  SessionSink sink(StatisticsSlots::of(snapshot), shared, hints);
  auto decoder = *rfb_protocol::decoder::Decoder::create(rfb_protocol::types::PixelFormat{}, kWidth, kHeight, {});
  rfb_protocol::decoder::DecodeWorkspace workspace{kWidth};
  const Outcome ours = run(bytes, [&](std::span<const std::uint8_t> input) {
    return vnc_engine::session::decode::decode_step(decoder, input, sink, workspace);
  });

  PieceSink pieces;
  auto reference_decoder =
      *rfb_protocol::decoder::Decoder::create(rfb_protocol::types::PixelFormat{}, kWidth, kHeight, {});
  rfb_protocol::decoder::DecodeWorkspace reference_workspace{kWidth};
  const Outcome reference = run(bytes, [&](std::span<const std::uint8_t> input) {
    auto budget = rfb_protocol::decoder::DecodeBudget::unlimited();
    return reference_decoder.next(input, pieces, reference_workspace, budget);
  });

  // The reference has to finish first. Otherwise two decoders that stop at the same bad byte would
  // count as agreement.
  ASSERT_TRUE(reference.completed) << what;
  EXPECT_EQ(ours.completed, reference.completed) << what;
  EXPECT_EQ(ours.error, reference.error) << what;
  const auto& fb = shared.framebuffer;
  ASSERT_EQ(fb.width(), pieces.fb.width()) << what;
  ASSERT_EQ(fb.height(), pieces.fb.height()) << what;
  EXPECT_EQ(fb.generation(), pieces.fb.generation()) << what;
  const auto a = fb.storage_as_slice(), b = pieces.fb.storage_as_slice();
  EXPECT_TRUE(std::equal(a.begin(), a.end(), b.begin(), b.end())) << what;
  const auto& damage = sink.damage();
  EXPECT_EQ(damage.overflowed(), pieces.damage.overflowed()) << what;
  // The order of the rectangles counts as well as their extent, so joining pieces early must leave
  // the list exactly as adding them singly does.
  EXPECT_TRUE(std::ranges::equal(damage.rects(), pieces.damage.rects())) << what;
  EXPECT_EQ(hints.pixels_written != 0, pieces.pixels_written) << what;
  EXPECT_EQ(snapshot.rectangles, pieces.rectangles) << what;
}

// Sides of up to 96 let a rectangle span the full height and many hextile tiles, which gives the
// sink many pieces to join.
TEST(DecodeSinkInPlace, LargeRectanglesEndAsWithEveryPieceAddedOnItsOwn) {
  for (std::uint32_t seed = 1; seed <= 40; ++seed) {
    const auto stream = random_update(seed, 12, 96, false);
    expect_same(stream.bytes, ("large, seed " + std::to_string(seed)).c_str());
  }
}

TEST(DecodeSinkInPlace, ScatteredRectanglesThatFillTheDamageListEndTheSame) {
  for (std::uint32_t seed = 1; seed <= 40; ++seed) {
    // The count grows with the seed from 21 to 60 rectangles of at most 5x5, so the streams range
    // from short to crowded lists.
    const auto stream = random_update(1000 + seed, std::uint16_t(20 + seed), 5, false);
    expect_same(stream.bytes, ("scattered, seed " + std::to_string(seed)).c_str());
  }
}

TEST(DecodeSinkInPlace, ResizeInThePassEndsTheSame) {
  for (std::uint32_t seed = 1; seed <= 20; ++seed) {
    // The resize falls after 15 rectangles, so damage already gathered has to vanish on both sides
    // before the rest is added.
    const auto stream = random_update(2000 + seed, 30, 40, true);
    expect_same(stream.bytes, ("resize, seed " + std::to_string(seed)).c_str());
  }
}

}  // namespace decode_sink_in_place_test

/*
 * Checks how SessionSink turns decoded rectangles into pixels, damage, hints and statistics, and
 * how a finished pass is posted to the mailbox. Stream builds wire bytes, run_pass feeds them
 * through decode_step, and the tests then read the sink, the shared framebuffer, the hints and the
 * snapshot. Other tests call the sink directly to reach errors and states that are awkward to send
 * over the wire. A sink stands for one pass, while framebuffer, hints, snapshot and decoder
 * outlive it within a test. Posting comes after the pass, because post_frame reports what the sink
 * has gathered.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <stdexcept>
#include <string>
#include <memory>
#include <vector>

#include "vnc_engine/session/decode_sink.hpp"

namespace decode_sink_test {

using framebuffer::Rect;
using rfb_protocol::ProtocolError;
using vnc_engine::session::SharedFramebuffer;
using vnc_engine::session::decode::SessionSink;
using vnc_engine::session::decode::StatisticsSlots;
using vnc_engine::session::decode::UpdateHints;
using Bytes = std::vector<std::uint8_t>;

SharedFramebuffer make_framebuffer(std::uint32_t width, std::uint32_t height) {
  auto fb = framebuffer::Framebuffer::create(std::make_shared<framebuffer::HeapStorageProvider>(), width, height);
  if (!fb) throw std::runtime_error("framebuffer");
  return SharedFramebuffer(std::move(*fb));
}

// The stride is in bytes, so rows are found with it and not with the width. memcpy reads the four
// bytes as a native integer without any demand on alignment.
std::uint32_t pixel_at(const framebuffer::Framebuffer& fb, std::uint32_t x, std::uint32_t y) {
  std::uint32_t v;
  std::memcpy(&v, fb.storage_as_slice().data() + y * fb.stride() + x * 4, 4);
  return v;
}

// A server stream in the session's pixel format (32 bits, little-endian, red at 16).
class Stream {
 public:
  // The count must match the rectangles chained after it; with fewer, the pass ends by running out
  // of bytes and not by completing.
  Stream& update(std::uint16_t rectangles) {
    bytes.insert(bytes.end(), {0, 0});
    u16(rectangles);
    return *this;
  }
  Stream& header(std::uint16_t x, std::uint16_t y, std::uint16_t w, std::uint16_t h, std::int32_t encoding) {
    u16(x), u16(y), u16(w), u16(h);
    u32(static_cast<std::uint32_t>(encoding));
    return *this;
  }
  // The colour goes out low byte first with a zero on top: 0x112233 becomes 33 22 11 00. The
  // framebuffer holds it with an opaque top byte, so pixel_at gives 0xFF112233.
  Stream& raw(std::uint16_t x, std::uint16_t y, std::uint16_t w, std::uint16_t h, std::uint32_t bgr) {
    header(x, y, w, h, 0);
    for (int i = 0; i < w * h; ++i) {
      bytes.insert(bytes.end(), {std::uint8_t(bgr), std::uint8_t(bgr >> 8), std::uint8_t(bgr >> 16), 0});
    }
    return *this;
  }
  // The payload is just the source corner; the size comes from the header.
  Stream& copy(std::uint16_t x, std::uint16_t y, std::uint16_t w, std::uint16_t h, std::uint16_t sx,
               std::uint16_t sy) {
    header(x, y, w, h, 1);
    u16(sx), u16(sy);
    return *this;
  }
  Stream& u16(std::uint16_t v) {
    bytes.insert(bytes.end(), {std::uint8_t(v >> 8), std::uint8_t(v)});
    return *this;
  }
  Stream& u32(std::uint32_t v) { return u16(std::uint16_t(v >> 16)).u16(std::uint16_t(v)); }

  Bytes bytes;
};

// desktop_width serves as the mark by which a test tells one layout from another.
rfb_protocol::decoder::DisplayLayout layout(std::uint16_t desktop_width, std::optional<std::uint32_t> current = {}) {
  rfb_protocol::decoder::DisplayLayout l;
  l.desktop_width = desktop_width;
  l.current_display = current;
  return l;
}

rfb_protocol::decoder::UserInfo user(std::string name) {
  rfb_protocol::decoder::UserInfo info;
  info.name = std::move(name);
  return info;
}

// A single row of width pixels at 4 bytes each. Both width and fill differ between the test
// cursors, so they cannot compare equal by accident.
rfb_protocol::decoder::CursorImage cursor(std::uint16_t width, std::uint8_t fill) {
  rfb_protocol::decoder::CursorImage image;
  image.width = width;
  image.height = 1;
  image.pixels = Bytes(std::size_t{width} * 4, fill);
  return image;
}

class SessionSinkTest : public ::testing::Test {
 protected:
  // One pass of the handler: steps until the update completes or the bytes run out.
  std::expected<void, ProtocolError> run_pass(SessionSink& sink, const Bytes& bytes) {
    std::span<const std::uint8_t> input(bytes);
    while (!input.empty()) {
      auto step = vnc_engine::session::decode::decode_step(decoder, input, sink, workspace);
      // The sink keeps what it had gathered before the error, so a test can still look at its
      // damage.
      if (!step) return std::unexpected(step.error());
      input = input.subspan(step->consumed());
      const auto* item = std::get_if<rfb_protocol::decoder::DecodeStep::Item>(&step->value);
      if (item && std::holds_alternative<rfb_protocol::decoder::DecodedItem::UpdateComplete>(item->item.value)) break;
      if (std::holds_alternative<rfb_protocol::decoder::DecodeStep::NeedMoreInput>(step->value)) break;
    }
    return {};
  }

  // Each call makes a sink with empty damage and no parked records, writing to the same
  // framebuffer, snapshot and hints as the ones before it.
  SessionSink sink() { return SessionSink(StatisticsSlots::of(snapshot), shared, hints); }

  SharedFramebuffer shared = make_framebuffer(64, 32);
  session_core::SessionSnapshot snapshot;
  UpdateHints hints;
  framebuffer::UpdateMailbox mailbox;
  // The decoder has its own idea of the picture size, starting at the framebuffer's 64x32. A
  // resize called on the sink alone does not reach it.
  rfb_protocol::decoder::Decoder decoder =
      *rfb_protocol::decoder::Decoder::create(rfb_protocol::types::PixelFormat{}, 64, 32, {});
  rfb_protocol::decoder::DecodeWorkspace workspace{64};
};

TEST_F(SessionSinkTest, UpdateWritesPixelsAndPostsMergedDamage) {
  auto s = sink();
  // The two raw rectangles share an edge at x 8 and join into one 16x4 damage rectangle. The copy
  // lands at y 10, apart from them, and stays a second one.
  const auto stream = Stream().update(3).raw(0, 0, 8, 4, 0x112233).raw(8, 0, 8, 4, 0x445566).copy(0, 10, 16, 4, 0, 0);
  ASSERT_TRUE(run_pass(s, stream.bytes));
  EXPECT_EQ(hints.pixels_written, 1);
  EXPECT_EQ(pixel_at(shared.framebuffer, 3, 2), 0xFF112233u);
  // Pixel (9, 12) was copied from (9, 2), which lies in the second raw rectangle, so the copy must
  // run after both.
  EXPECT_EQ(pixel_at(shared.framebuffer, 9, 12), 0xFF445566u);
  ASSERT_EQ(s.damage().len(), 2u);

  ASSERT_TRUE(vnc_engine::session::decode::post_frame(s, mailbox));
  const auto taken = mailbox.take();
  ASSERT_TRUE(taken);
  EXPECT_EQ(taken->generation, shared.framebuffer.generation());
  EXPECT_FALSE(taken->resized);
  ASSERT_EQ(taken->damage.len(), 2u);
  EXPECT_EQ(taken->damage.rects()[0], (Rect{0, 0, 16, 4}));
  EXPECT_EQ(taken->damage.rects()[1], (Rect{0, 10, 16, 4}));

  EXPECT_EQ(snapshot.rectangles, 3u);
  // Two raw rectangles of 32 pixels and a copy of 64 make 128. Copied pixels count like sent ones.
  EXPECT_EQ(snapshot.pixels, 3u * 32 + 32);
  // The count comes before the encoding: two rectangles of encoding 0 and one of encoding 1, in
  // the order they were first seen.
  EXPECT_EQ(snapshot.encoding_stats, (std::vector<session_core::EncodingCount>{{2, 0}, {1, 1}}));
  EXPECT_TRUE(s.statistics_changed);
}

// An update with no rectangles completes normally but leaves the hint at 0, so post_frame succeeds
// and the mailbox still shows generation 0.
TEST_F(SessionSinkTest, PassWithoutPixelsPostsNothing) {
  auto s = sink();
  ASSERT_TRUE(run_pass(s, Stream().update(0).bytes));
  EXPECT_EQ(hints.pixels_written, 0);
  ASSERT_TRUE(vnc_engine::session::decode::post_frame(s, mailbox));
  EXPECT_EQ(mailbox.take()->generation, 0u);
}

TEST_F(SessionSinkTest, FramebufferFailuresBecomeProtocolErrorsWithoutDamage) {
  // One full row for the 64-pixel framebuffer, 256 bytes. It is enough for the one-row case and
  // half of what two full rows need.
  const Bytes row(64 * 4, 0xAB);
  struct Case {
    const char* what;
    std::function<rfb_protocol::decoder::SinkResult(SessionSink&)> call;
    ProtocolError error;
  };
  // Each case misses by a definite amount: columns 60 + 5 = 65 of 64, rows 31 + 2 = 33 of 32,
  // source columns 62 + 4 = 66 of 64, a stride of 4 where 8 pixels need 32, and 256 bytes where
  // two rows need 512.
  const Case cases[] = {
      {"pixels one beyond the right edge",
       [&](SessionSink& s) { return s.write_pixels(Rect{60, 0, 5, 1}, row, 64 * 4); },
       ProtocolError::RectangleOutsideFramebuffer{}},
      {"fill below the bottom", [](SessionSink& s) { return s.fill(Rect{0, 31, 1, 2}, 0); },
       ProtocolError::RectangleOutsideFramebuffer{}},
      {"copy from outside", [](SessionSink& s) { return s.copy(Rect{0, 0, 4, 4}, 62, 0); },
       ProtocolError::RectangleOutsideFramebuffer{}},
      {"stride shorter than a row", [&](SessionSink& s) { return s.write_pixels(Rect{0, 0, 8, 2}, row, 4); },
       ProtocolError::sink_rejected("source stride")},
      {"too few source bytes", [&](SessionSink& s) { return s.write_pixels(Rect{0, 0, 64, 2}, row, 64 * 4); },
       ProtocolError::sink_rejected("source pixels")},
  };
  for (const auto& c : cases) {
    // The sink is new for each case but the hints are shared, so a hint set by one failure would
    // also fail the cases after it.
    auto s = sink();
    const auto result = c.call(s);
    ASSERT_FALSE(result) << c.what;
    EXPECT_EQ(result.error(), c.error) << c.what;
    EXPECT_TRUE(s.damage().is_empty()) << c.what;
    EXPECT_EQ(hints.pixels_written, 0) << c.what;
  }
}

TEST_F(SessionSinkTest, RectangleOutsideEndsTheDecodeWithItsError) {
  auto s = sink();
  // A wire rectangle inside the announced size that lies outside after a smaller resize.
  ASSERT_TRUE(s.resize(16, 16));
  // The sink was resized directly, so the decoder still assumes 64x32 and lets y 20 through. The
  // refusal comes from the framebuffer, now 16 high.
  const auto result = run_pass(s, Stream().update(1).raw(0, 20, 4, 1, 0).bytes);
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error(), ProtocolError(ProtocolError::RectangleOutsideFramebuffer{}));
  EXPECT_TRUE(s.damage().is_empty());
}

TEST_F(SessionSinkTest, ResizeMidUpdateReportsTheResizeInsteadOfDamage) {
  // Values that differ from what the resize should leave behind, so that a hint it does not touch
  // cannot pass for one it set.
  hints = {.incremental = 1, .pixels_written = 1, .requests_suspended = 0, .continuous = 2};
  auto s = sink();
  const auto before = shared.framebuffer.generation();
  // The resize counts as one of the three rectangles. Pixels on both sides of it show that the
  // earlier damage is dropped and the later kept.
  const auto stream = Stream().update(3).raw(0, 0, 4, 4, 0x010203).header(0, 0, 100, 50, -223).raw(0, 0, 2, 2, 0x0A0B0C);
  ASSERT_TRUE(run_pass(s, stream.bytes));
  EXPECT_EQ(shared.framebuffer.width(), 100u);
  ASSERT_TRUE(s.pending_resize);
  EXPECT_EQ(*s.pending_resize, (framebuffer::Size{100, 50}));
  // Pixels after the resize set the hint again; the continuous updates were re-armed.
  EXPECT_EQ(hints, (UpdateHints{.incremental = 0, .pixels_written = 1, .requests_suspended = 0, .continuous = 1}));
  // The 4x4 rectangle from before the resize is gone; only the 2x2 one drawn on the new picture is
  // left.
  ASSERT_EQ(s.damage().len(), 1u);
  EXPECT_EQ(s.damage().rects()[0], (Rect{0, 0, 2, 2}));

  ASSERT_TRUE(vnc_engine::session::decode::post_frame(s, mailbox));
  const auto taken = mailbox.take();
  EXPECT_GT(taken->generation, before);
  EXPECT_EQ(taken->generation, shared.framebuffer.generation());
  EXPECT_EQ(taken->resized, (framebuffer::Size{100, 50}));
}

TEST_F(SessionSinkTest, ResizeAndLayoutHintsByContinuousState) {
  for (std::uint8_t continuous : {0, 1, 2}) {
    // Only state 2 changes, to 1; states 0 and 1 stay as they are.
    const std::uint8_t expected = continuous == 2 ? 1 : continuous;
    hints = {.incremental = 1, .pixels_written = 1, .requests_suspended = 1, .continuous = continuous};
    auto s = sink();
    ASSERT_TRUE(s.resize(10, 10));
    // In member order: incremental and pixels_written are cleared, and requests_suspended keeps
    // its 1.
    EXPECT_EQ(hints, (UpdateHints{0, 0, 1, expected})) << int(continuous);

    hints = {.incremental = 1, .pixels_written = 1, .requests_suspended = 0, .continuous = continuous};
    s.apply_display_layout(layout(10));
    // A layout also clears incremental but leaves pixels_written at 1, since it does not replace
    // the picture as a resize does.
    EXPECT_EQ(hints, (UpdateHints{0, 1, 0, expected})) << int(continuous);
  }
}

TEST_F(SessionSinkTest, LastCursorOfAPassWinsAndClearingCounts) {
  auto s = sink();
  EXPECT_FALSE(s.cursor_changed);
  const auto first = cursor(1, 1);
  const auto second = cursor(2, 9);
  s.set_cursor(first);
  s.set_cursor(second);
  EXPECT_TRUE(s.cursor_changed);
  ASSERT_TRUE(s.cursor);
  EXPECT_EQ(*s.cursor, second);

  auto cleared = sink();
  cleared.set_cursor(first);
  // An empty cursor is a change in its own right. cursor_changed is what tells it from a pass in
  // which no cursor came.
  cleared.set_cursor(std::nullopt);
  EXPECT_TRUE(cleared.cursor_changed);
  EXPECT_FALSE(cleared.cursor);
}

TEST_F(SessionSinkTest, ParkedRecordsKeepTheNewest) {
  auto s = sink();
  s.set_user_info(user("first"));
  s.set_user_info(user("second"));
  ASSERT_TRUE(s.user_info);
  EXPECT_EQ(s.user_info->name, "second");
  s.apply_display_layout(layout(1));
  s.apply_display_layout(layout(2, 7));
  EXPECT_EQ(s.display_layout->desktop_width, 2);
  s.set_pointer_position(1, 2);
  s.set_pointer_position(30, 40);
  EXPECT_EQ(s.pointer_position, (framebuffer::Point{30, 40}));

  ASSERT_TRUE(vnc_engine::session::decode::post_pointer_position(s, mailbox));
  EXPECT_EQ(mailbox.take()->pointer, (framebuffer::Point{30, 40}));
  // A sink without a position posts none, and the take before it has already emptied the mailbox,
  // so the old point does not come back.
  ASSERT_TRUE(vnc_engine::session::decode::post_pointer_position(sink(), mailbox));
  EXPECT_FALSE(mailbox.take()->pointer);
}

TEST_F(SessionSinkTest, EncodingStatisticsKeepTwentyFourEncodingsAndSaturate) {
  auto s = sink();
  // Encodings 0 to 23 fill the 24 places, each with one rectangle of 6 pixels.
  for (std::int32_t e = 0; e < 24; ++e) s.count_rectangle(e, 2, 3);
  EXPECT_TRUE(s.statistics_changed);
  auto later = sink();
  // Encoding 5 already has a place, so its count goes to 2 without setting the flag; a new entry
  // sets it.
  later.count_rectangle(5, 1, 1);
  EXPECT_FALSE(later.statistics_changed);
  // With the list full, encoding 99 gets no entry, yet its rectangle and 100 pixels still go into
  // the totals: 26 rectangles and 144 + 1 + 100 pixels.
  later.count_rectangle(99, 10, 10);
  EXPECT_FALSE(later.statistics_changed);
  EXPECT_EQ(snapshot.encoding_stats.size(), 24u);
  EXPECT_EQ(snapshot.encoding_stats[5].count, 2u);
  EXPECT_EQ(snapshot.rectangles, 26u);
  EXPECT_EQ(snapshot.pixels, 24u * 6 + 1 + 100);

  // Set at or just below the limit, so that one more rectangle would wrap the counters to small
  // values if they did not stop at the maximum.
  snapshot.rectangles = UINT64_MAX;
  snapshot.pixels = UINT64_MAX - 3;
  snapshot.encoding_stats[0].count = UINT64_MAX;
  later.count_rectangle(0, 65535, 65535);
  EXPECT_EQ(snapshot.rectangles, UINT64_MAX);
  EXPECT_EQ(snapshot.pixels, UINT64_MAX);
  EXPECT_EQ(snapshot.encoding_stats[0].count, UINT64_MAX);
}

}  // namespace decode_sink_test

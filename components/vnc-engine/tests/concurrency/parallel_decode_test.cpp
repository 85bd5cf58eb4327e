// Decoding on the decode pool: every captured server stream ends in the picture of decoding on
// the session's thread alone, byte for byte, and a rectangle that fails in the middle of what
// the pool holds ends the session with the error decoding alone gives, with no decode thread
// drawing after the session has ended.
#include <gtest/gtest.h>
#include <zlib.h>

#include <cstring>
#include <filesystem>
#include <memory>
#include <mutex>
#include <shared_mutex>
#include <string>
#include <vector>

#include "../unit/scripted_server.hpp"
#include "../unit/session_harness.hpp"
#include "rfb_protocol/testing/gzip_file.hpp"
#include "session_core/buffer.hpp"
#include "vnc_engine/session/decode_pool.hpp"
#include "vnc_engine/session/decode_sink.hpp"

namespace parallel_decode_test {

using namespace vnc_test;
using vnc_engine::session::SharedFramebuffer;
using vnc_engine::session::decode::DecodePool;
using vnc_engine::session::decode::SessionSink;
using vnc_engine::session::decode::StatisticsSlots;
using vnc_engine::session::decode::UpdateHints;
namespace dec = rfb_protocol::decoder;

Bytes read_gzip(const std::filesystem::path& path) { return rfb_protocol::testing::read_gzip_file(path); }

std::uint32_t be32(const std::uint8_t* p) {
  return std::uint32_t{p[0]} << 24 | std::uint32_t{p[1]} << 16 | std::uint32_t{p[2]} << 8 | p[3];
}

struct Stream {
  std::string name;
  Bytes messages;  // what the server sent after ServerInit
  std::uint32_t width = 0, height = 0;
};

// The streams beside the decoder's tests start after ServerInit; the benchmark's recordings
// start with the server's banner (security None, version 3.8).
std::vector<Stream> captured_streams() {
  std::vector<Stream> all;
  for (const char* name : {"raw", "hextile", "zrle", "tight", "tight-jpeg"}) {
    all.push_back({name, read_gzip(std::filesystem::path(RFB_TEST_DATA_DIR) / (std::string(name) + ".rfb.gz")), 320, 240});
  }
  std::vector<std::filesystem::path> recordings;
  for (const auto& entry : std::filesystem::directory_iterator(VNC_BENCH_DATA_DIR))
    if (entry.path().string().ends_with(".rfb.gz")) recordings.push_back(entry.path());
  std::sort(recordings.begin(), recordings.end());
  for (const auto& path : recordings) {
    Bytes bytes = read_gzip(path);
    const std::size_t init = 12 + 1 + bytes.at(12) + 4;
    const std::uint32_t name_length = be32(bytes.data() + init + 20);
    Stream s{path.filename().string(), Bytes(bytes.begin() + static_cast<std::ptrdiff_t>(init + 24 + name_length), bytes.end()),
             std::uint32_t{bytes[init]} << 8 | bytes[init + 1], std::uint32_t{bytes[init + 2]} << 8 | bytes[init + 3]};
    all.push_back(std::move(s));
  }
  return all;
}

struct Decoded {
  Bytes picture;
  std::string error;
  std::size_t updates = 0;
};

// The session's receive path without its loop: the bytes arrive in reads of `chunk`, each pass
// runs the decoder in runs of steps as the session does, and a pass ends at each update.
Decoded decode(const Stream& stream, bool parallel, std::size_t chunk) {
  auto fb = framebuffer::Framebuffer::create(std::make_shared<framebuffer::HeapStorageProvider>(), stream.width,
                                             stream.height);
  EXPECT_TRUE(fb.has_value());
  SharedFramebuffer shared(std::move(*fb));
  auto decoder = dec::Decoder::create(rfb_protocol::types::PixelFormat{}, stream.width, stream.height, dec::DecoderLimits{});
  EXPECT_TRUE(decoder.has_value());
  dec::DecodeWorkspace workspace(stream.width);
  std::optional<DecodePool> pool;
  if (parallel) {
    pool.emplace(4, shared, workspace);
    decoder->set_dispatch(&*pool);
  }
  session_core::SessionSnapshot snapshot;
  UpdateHints hints;
  session_core::buffer::FixedBuffer receive(std::size_t{1} << 20);
  Decoded out;
  std::size_t offset = 0;
  auto sink = std::make_unique<SessionSink>(StatisticsSlots::of(snapshot), shared, hints);
  sink->take_lock_when_drawing(parallel);
  while (out.error.empty()) {
    const std::size_t n = std::min(chunk, stream.messages.size() - offset);
    if (n == 0) break;
    EXPECT_TRUE(receive.push(std::span(stream.messages).subspan(offset, n)).has_value());
    offset += n;
    for (;;) {
      auto step = vnc_engine::session::decode::decode_run(*decoder, receive, *sink, workspace);
      if (!step) {
        out.error = rfb_protocol::to_string(step.error());
        break;
      }
      if (std::holds_alternative<dec::DecodeStep::NeedMoreInput>(step->value)) break;
      EXPECT_TRUE(receive.consume(static_cast<std::size_t>(step->consumed())).has_value());
      const auto* item = std::get_if<dec::DecodeStep::Item>(&step->value);
      if (item && std::holds_alternative<dec::DecodedItem::UpdateComplete>(item->item.value)) {
        ++out.updates;
        sink = std::make_unique<SessionSink>(StatisticsSlots::of(snapshot), shared, hints);
        sink->take_lock_when_drawing(parallel);
      }
    }
  }
  pool.reset();
  const auto bytes = shared.framebuffer.storage_as_slice();
  out.picture.assign(bytes.begin(), bytes.end());
  return out;
}

TEST(ParallelDecoding, EveryCapturedStreamEndsInThePictureOfDecodingAlone) {
  const auto streams = captured_streams();
  ASSERT_GE(streams.size(), 10u);
  for (const auto& stream : streams) {
    ASSERT_FALSE(stream.messages.empty()) << stream.name;
    const Decoded alone = decode(stream, false, 65536);
    EXPECT_EQ(alone.error, "") << stream.name;
    EXPECT_GT(alone.updates, 0u) << stream.name;
    // Whole reads and reads that end anywhere inside a rectangle.
    for (std::size_t chunk : {std::size_t{65536}, std::size_t{4099}}) {
      const Decoded pooled = decode(stream, true, chunk);
      EXPECT_EQ(pooled.error, alone.error) << stream.name;
      EXPECT_EQ(pooled.updates, alone.updates) << stream.name;
      EXPECT_TRUE(pooled.picture == alone.picture) << stream.name << " in reads of " << chunk;
    }
  }
}

// --- a whole session --------------------------------------------------------------------------

// Takes the client's pixel format, encodings and first update request, however many encodings
// it lists.
Step client_greeting() {
  return custom([](asio::ip::tcp::socket& socket) -> std::string {
    Bytes head(20 + 4);
    std::error_code error;
    asio::read(socket, asio::buffer(head), error);
    if (error || head[0] != 0 || head[20] != 2) return "no pixel format and encodings";
    Bytes rest(4 * (std::size_t{head[22]} << 8 | head[23]) + 10);
    asio::read(socket, asio::buffer(rest), error);
    return error ? "no encodings and update request" : "";
  });
}

class Deflater {
 public:
  Deflater() { deflateInit(&z_, 6); }
  ~Deflater() { deflateEnd(&z_); }
  Bytes chunk(const Bytes& in) {
    Bytes out(deflateBound(&z_, in.size()) + 64);
    z_.next_in = const_cast<Bytef*>(in.data());
    z_.avail_in = static_cast<uInt>(in.size());
    z_.next_out = out.data();
    z_.avail_out = static_cast<uInt>(out.size());
    deflate(&z_, Z_SYNC_FLUSH);
    // Not resize: g++ 12 at -O1 reads a resize here as a possible huge growth and warns.
    out.erase(out.end() - z_.avail_out, out.end());
    return out;
  }

 private:
  z_stream z_{};
};

Bytes compact(std::size_t n) {
  Bytes out{static_cast<std::uint8_t>((n & 0x7F) | (n > 0x7F ? 0x80 : 0))};
  if (n > 0x7F) {
    out.push_back(static_cast<std::uint8_t>(((n >> 7) & 0x7F) | (n > 0x3FFF ? 0x80 : 0)));
    if (n > 0x3FFF) out.push_back(static_cast<std::uint8_t>(n >> 14));
  }
  return out;
}

constexpr std::uint16_t kSide = 256;
constexpr std::uint16_t kTile = 32;

// One update of Tight tiles over the four streams, one of them broken in the middle, and a bad
// control byte after it that decoding alone never reaches; cut short, the update ends with the
// broken tile.
Bytes update_with_a_broken_tile(bool cut_short = false) {
  Deflater streams[4];
  constexpr std::uint16_t kTiles = (kSide / kTile) * (kSide / kTile);
  Bytes out = cat({{0, 0}, u16(kTiles + 1)});
  for (std::uint16_t i = 0; i < kTiles; ++i) {
    const auto x = static_cast<std::uint16_t>(i % (kSide / kTile) * kTile);
    const auto y = static_cast<std::uint16_t>(i / (kSide / kTile) * kTile);
    const unsigned id = i % 4;
    out = cat({out, u16(x), u16(y), u16(kTile), u16(kTile), u32(7)});
    if (i == kTiles / 2) {
      out = cat({out, {static_cast<std::uint8_t>(id << 4)}, compact(8), Bytes(8, 0xFF)});
      if (cut_short) return out;
      continue;
    }
    Bytes plain;
    for (int p = 0; p < kTile * kTile; ++p) plain.insert(plain.end(), {std::uint8_t(i), std::uint8_t(p), std::uint8_t(p >> 5)});
    const Bytes packed = streams[id].chunk(plain);
    out = cat({out, {static_cast<std::uint8_t>(id << 4)}, compact(packed.size()), packed});
  }
  return cat({out, u16(0), u16(0), u16(1), u16(1), u32(7), {0xA0}});
}

// A Tight basic rectangle on stream `id` of rows that deflate to little, so that a large one
// inflates for a while; a broken one ends in a stored block whose lengths do not match.
Bytes tight_rows(Deflater& stream, unsigned id, std::uint16_t x, std::uint16_t y, std::uint16_t w, std::uint16_t h,
                 bool broken) {
  Bytes plain;
  plain.reserve(std::size_t{w} * h * 3);
  for (int row = 0; row < h; ++row)
    for (int column = 0; column < w; ++column)
      plain.insert(plain.end(), {std::uint8_t(column), std::uint8_t(row), std::uint8_t(column ^ row)});
  Bytes packed = stream.chunk(plain);
  if (broken) packed.insert(packed.end(), {0x00, 0x05, 0x00, 0x05, 0x00});
  return cat({u16(x), u16(y), u16(w), u16(h), u32(7), {static_cast<std::uint8_t>(id << 4)}, compact(packed.size()),
              packed});
}

TEST(ParallelDecoding, ARectangleDroppedAfterAFailureIsFreedOnlyOnceItsWorkAheadEnds) {
  // The large last rectangle continues stream 1, so it is inflated ahead while the first one
  // fails; the failure drops it, and the update's end frees what was dropped.
  Deflater streams[2];
  Stream stream{"a failure before a long work ahead", {}, 2048, 1024};
  stream.messages = cat({{0, 0}, u16(3), tight_rows(streams[0], 0, 0, 0, 512, 256, true),
                         tight_rows(streams[1], 1, 1024, 0, 64, 64, false),
                         tight_rows(streams[1], 1, 0, 256, 2048, 768, false)});
  const Decoded alone = decode(stream, false, 65536);
  EXPECT_EQ(alone.error, rfb_protocol::to_string(rfb_protocol::ProtocolError::malformed("Tight zlib stream")));
  for (int run = 0; run < 3; ++run) EXPECT_EQ(decode(stream, true, 65536).error, alone.error);
}

// The host stops sending: its side of the connection closed.
Step close_sending() {
  return custom([](asio::ip::tcp::socket& socket) -> std::string {
    std::error_code error;
    socket.shutdown(asio::ip::tcp::socket::shutdown_send, error);
    return error ? "no shutdown" : "";
  });
}

// With `host_closes`, the host sends the update cut short after its broken tile and closes.
std::string session_error(bool parallel, Bytes& picture_after_end, bool host_closes = false) {
  std::vector<Step> script = {send(banner(3, 8)), expect(banner(3, 8)), send({1, 1}), expect({1}), send(u32(0)),
                              expect({1}), send(server_init(kSide, kSide, text("t"))), client_greeting(),
                              send(update_with_a_broken_tile(host_closes)), host_closes ? close_sending() : stall()};
  ScriptedServer server(std::move(script));
  SessionHarness harness;
  auto config = config_for(server.endpoint());
  config.allow_no_security = true;
  config.parallel_decoding = parallel;
  config.decode_threads = 4;
  auto& handle = harness.start(std::move(config));
  const auto end = harness.wait_end();
  EXPECT_TRUE(end.has_value());
  if (!end || !end->last_error) return "no error";
  // Without the lock: a decode thread still drawing would race with this read.
  const auto bytes = handle.framebuffer->framebuffer.storage_as_slice();
  picture_after_end.assign(bytes.begin(), bytes.end());
  return end->last_error->message;
}

TEST(ParallelDecoding, ABrokenRectangleInTheMiddleEndsTheSessionAsDecodingAloneDoes) {
  Bytes alone_picture, pooled_picture;
  const std::string alone = session_error(false, alone_picture);
  EXPECT_EQ(alone, rfb_protocol::to_string(rfb_protocol::ProtocolError::malformed("Tight zlib stream")));
  EXPECT_EQ(session_error(true, pooled_picture), alone);
  // Everything before the broken tile is drawn either way.
  const std::size_t before = std::size_t{kSide} * 4 * kTile * (kSide / kTile / 2);
  ASSERT_EQ(pooled_picture.size(), alone_picture.size());
  EXPECT_TRUE(std::equal(alone_picture.begin(), alone_picture.begin() + static_cast<std::ptrdiff_t>(before),
                         pooled_picture.begin()));
}

TEST(ParallelDecoding, AHostThatClosesAfterABrokenRectangleEndsTheSessionWithItsError) {
  // The broken tile is the last rectangle: the decoder has handed it out and waits for the rest
  // of the update when the connection ends.
  Bytes alone_picture, pooled_picture;
  const std::string alone = session_error(false, alone_picture, true);
  EXPECT_EQ(alone, rfb_protocol::to_string(rfb_protocol::ProtocolError::malformed("Tight zlib stream")));
  EXPECT_EQ(session_error(true, pooled_picture, true), alone);
}

}  // namespace parallel_decode_test

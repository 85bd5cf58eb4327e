// The rows of every codec but AVC: payloads from FreeRDP's encoders on the checked-in pictures,
// the test tree's ZGFX and progressive writers, and the shadow server's recorded sessions.
#include "codec_row.hpp"

#include "framebuffer/framebuffer.hpp"
#include "framebuffer/shared_framebuffer.hpp"
#include "progressive_passes.hpp"
#include "rdp_engine/clearcodec/clearcodec.hpp"
#include "rdp_engine/egfx/pdu.hpp"
#include "rdp_engine/gfx_dump/reader.hpp"
#include "rdp_engine/graphics/graphics.hpp"
#include "rdp_engine/nscodec/nscodec.hpp"
#include "rdp_engine/planar/planar.hpp"
#include "rdp_engine/progressive/progressive.hpp"
#include "rdp_engine/remotefx/remotefx.hpp"
#include "rdp_engine/session/pending_output.hpp"
#include "rdp_engine/threads/decode_threads.hpp"
#include "rdp_engine/zgfx/zgfx.hpp"
#include "surface_compositor.hpp"

#include <benchmark/benchmark.h>
#include <freerdp/codec/clear.h>
#include <freerdp/codec/interleaved.h>
#include <freerdp/codec/nsc.h>
#include <freerdp/codec/planar.h>
#include <freerdp/codec/progressive.h>
#include <freerdp/codec/region.h>
#include <freerdp/codec/rfx.h>
#include <freerdp/codec/zgfx.h>
#include <winpr/stream.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <map>
#include <memory>
#include <variant>

namespace codec_bench {
namespace {

using rdp_engine::test::SurfaceCompositor;

// Joins a codec label and the picture's name. Most rows also use the result as their cache key, so
// any encoder setting that changes the payload has to show up in the label, or an older payload
// would be read back in its place.
std::string suffixed(const std::string& codec, Picture p) { return codec + "_" + std::string(picture_name(p)); }

// Encodes the whole picture as one RemoteFX message that both sides share. As in the other rows,
// ours and freerdp are factories: calling one builds contexts, pools and buffers, and the decode
// it returns does only the work to be measured.
Row remotefx_row(const Column& column, bool rlgr1, Picture source) {
  Row row;
  row.name = suffixed(rlgr1 ? "remotefx_rlgr1" : "remotefx_rlgr3", source);
  // FreeRDP's vector colour conversion rounds differently from its generic one.
  row.bound = 1;
  // The encoder runs only when the cache holds no entry, so its settings must not change without
  // the row's name changing too.
  auto message = std::make_shared<Bytes>(cached_payload(row.name, picture(source), [&] {
    RFX_CONTEXT* encoder = rfx_context_new(TRUE);
    rfx_context_set_mode(encoder, rlgr1 ? RLGR1 : RLGR3);
    rfx_context_reset(encoder, width, height);
    rfx_context_set_pixel_format(encoder, PIXEL_FORMAT_BGRX32);
    const RFX_RECT all{0, 0, width, height};
    wStream* s = Stream_New(nullptr, 1024);
    // Stays empty when composing fails, so a failed encode yields an empty payload instead of part
    // of one.
    Bytes out;
    if (rfx_compose_message(encoder, s, &all, 1, picture(source).data(), width, height, width * 4))
      out.assign(Stream_Buffer(s), Stream_Buffer(s) + Stream_GetPosition(s));
    // TRUE releases the stream's buffer with it, which is why the message is copied out first.
    Stream_Free(s, TRUE);
    rfx_context_free(encoder);
    return out;
  }));
  // Everything decode and picture share is held through shared_ptr: std::function needs copyable
  // captures, and the objects must live on after this factory returns.
  row.ours = [column, message] {
    auto compositor = std::make_shared<SurfaceCompositor>();
    (void)compositor->create_surface(1, width, height);
    auto scratch = std::make_shared<rdp_engine::remotefx::RemoteFxScratch>();
    auto pool = std::make_shared<rdp_engine::threads::DecodeThreads>(column.our_threads());
    return Side{[compositor, scratch, pool, message] {
                  // Drops what the previous decode recorded, so repeated decodes start alike.
                  compositor->writes.clear();
                  rdp_engine::egfx::TileSink sink(*compositor, 1);
                  return rdp_engine::remotefx::decode_remotefx_tiles(*scratch, *message, {0, 0, width, height}, width,
                                                                    height, sink, *pool)
                      .has_value();
                },
                [compositor] { return view(compositor->surface(1)); }};
  };
  // The context and the output buffer are made once per side and reused by every decode, matching
  // our side, which keeps its scratch and thread pool.
  row.freerdp = [column, message] {
    std::shared_ptr<RFX_CONTEXT> decoder(rfx_context_new_ex(FALSE, column.freerdp_threading()), rfx_context_free);
    rfx_context_set_pixel_format(decoder.get(), PIXEL_FORMAT_BGRA32);
    // 1920 x 1080 x 4 is 8,294,400 bytes, rows tightly packed at a stride of 7,680.
    auto out = std::make_shared<Bytes>(std::size_t{width} * height * 4);
    return Side{[decoder, out, message] {
                  // The decoder reports the changed area here and nothing reads it. The result is
                  // kept in ok so that the region is released on failure as well.
                  REGION16 invalid;
                  region16_init(&invalid);
                  const bool ok = rfx_process_message(decoder.get(), message->data(), static_cast<UINT32>(message->size()),
                                                      0, 0, out->data(), PIXEL_FORMAT_BGRA32, width * 4, height, &invalid);
                  region16_uninit(&invalid);
                  return ok;
                },
                [out] { return view(*out); }};
  };
  return row;
}

// Progressive commands in order, decoded by both sides into surfaces of their own: each side's
// picture is its surfaces one after the other.
struct ProgressiveCommand {
  // Has to be a key of the session's surfaces: both sides look it up with at(), which throws for
  // an unknown id.
  std::uint16_t surface = 0;
  Bytes data;
  // A Graphics Pipeline frame starts before this command.
  bool starts_frame = true;
};
// What both sides replay. It is shared and treated as read only once the row is built.
struct ProgressiveSession {
  // The map's order matters: both sides join their surfaces by ascending id, so the two pictures
  // line up byte for byte.
  std::map<std::uint16_t, std::pair<std::uint16_t, std::uint16_t>> surfaces;  // id: width, height
  // Order is part of the data, since an upgrade pass refines what earlier passes left in the
  // decoder.
  std::vector<ProgressiveCommand> commands;
};

// Sets only the row's two factories; name, bound, alpha and units stay with the caller. Surfaces
// are read when a side is built and commands at each decode, so the session must be complete
// before either factory is called.
void progressive_sides(Row& row, const Column& column, std::shared_ptr<const ProgressiveSession> session) {
  row.ours = [column, session] {
    auto compositor = std::make_shared<SurfaceCompositor>();
    for (const auto& [id, size] : session->surfaces) (void)compositor->create_surface(id, size.first, size.second);
    // One decoder serves all commands and all repeated decodes, because tile state has to carry
    // over from one pass to the next.
    auto decoder = std::make_shared<rdp_engine::progressive::ProgressiveDecoder>();
    auto pool = std::make_shared<rdp_engine::threads::DecodeThreads>(column.our_threads());
    auto picture = std::make_shared<Bytes>();
    return Side{[compositor, decoder, pool, session] {
                  compositor->writes.clear();
                  // Pairs each begin_frame with an end_frame. For commands whose starts_frame is
                  // true, true, false the calls are begin, first command, end, begin, second and
                  // third commands, end.
                  bool in_frame = false;
                  for (const ProgressiveCommand& c : session->commands) {
                    if (c.starts_frame) {
                      if (in_frame) decoder->end_frame();
                      decoder->begin_frame();
                      in_frame = true;
                    }
                    const auto& [w, h] = session->surfaces.at(c.surface);
                    rdp_engine::egfx::TileSink sink(*compositor, c.surface);
                    if (!rdp_engine::progressive::decode_progressive_blocks(*decoder, c.surface, w, h, c.data, sink, *pool))
                      return false;
                  }
                  // Closes the last frame, which no later command would close.
                  if (in_frame) decoder->end_frame();
                  return true;
                },
                [compositor, session, picture] {
                  // The joined picture is rebuilt on each call, so the span returned is good only
                  // until the next call.
                  picture->clear();
                  for (const auto& [id, size] : session->surfaces) {
                    const Bytes& s = compositor->surface(id);
                    picture->insert(picture->end(), s.begin(), s.end());
                  }
                  return view(*picture);
                }};
  };
  row.freerdp = [column, session] {
    std::shared_ptr<PROGRESSIVE_CONTEXT> decoder(progressive_context_new_ex(FALSE, column.freerdp_threading()),
                                                 progressive_context_free);
    auto surfaces = std::make_shared<std::map<std::uint16_t, Bytes>>();
    // FreeRDP needs a surface context under each id before it can decode a command for that id.
    // The pixels live outside that context, in a zero-filled buffer of ours.
    for (const auto& [id, size] : session->surfaces) {
      progressive_create_surface_context(decoder.get(), id, size.first, size.second);
      (*surfaces)[id] = Bytes(std::size_t{size.first} * size.second * 4);
    }
    // Shared so that it survives from one decode to the next. In a session of three frames the
    // first decode uses numbers 1 to 3 and the second 4 to 6.
    auto frame = std::make_shared<std::uint32_t>(0);
    auto picture = std::make_shared<Bytes>();
    return Side{[decoder, surfaces, frame, session] {
                  for (const ProgressiveCommand& c : session->commands) {
                    // Frame numbers keep rising over repeated decodes, as over a session.
                    if (c.starts_frame) ++*frame;
                    REGION16 invalid;
                    region16_init(&invalid);
                    // Taken from the command's own surface, as surfaces of a recorded session may
                    // differ in width.
                    const UINT32 stride = session->surfaces.at(c.surface).first * 4u;
                    // A negative status is a failure. It is checked only after the region has been
                    // released.
                    const int status =
                        progressive_decompress(decoder.get(), c.data.data(), static_cast<UINT32>(c.data.size()),
                                               surfaces->at(c.surface).data(), PIXEL_FORMAT_BGRA32, stride, 0, 0,
                                               &invalid, c.surface, *frame);
                    region16_uninit(&invalid);
                    if (status < 0) return false;
                  }
                  return true;
                },
                [surfaces, picture] {
                  picture->clear();
                  // Walks the ids in the same ascending order as our side.
                  for (const auto& [id, s] : *surfaces) picture->insert(picture->end(), s.begin(), s.end());
                  return view(*picture);
                }};
  };
}

// One surface and one command holding the full picture. The command keeps the default
// starts_frame, so each decode is one complete frame.
Row progressive_row(const Column& column, Picture source) {
  Row row;
  row.name = suffixed("progressive_simple", source);
  // BT.601 rounding, and FreeRDP's alpha is that of its tile buffers.
  row.bound = 1;
  row.alpha = false;
  // Surface id 1 is used for both the surface and its command; the two must agree.
  auto session = std::make_shared<ProgressiveSession>();
  session->surfaces[1] = {width, height};
  session->commands.push_back({1, cached_payload(row.name, picture(source), [&] {
                                 PROGRESSIVE_CONTEXT* encoder = progressive_context_new(TRUE);
                                 REGION16 region;
                                 region16_init(&region);
                                 // These are edges (left, top, right, bottom), not a position and
                                 // a size. Width and height fit only because the rectangle starts
                                 // at the origin.
                                 const RECTANGLE_16 all{0, 0, width, height};
                                 // Adds the rectangle to the empty region, so the encoder is told
                                 // that everything changed.
                                 region16_union_rect(&region, &region, &all);
                                 // Points into the encoder's own buffer after compressing. It is
                                 // therefore copied before the context is freed and not freed
                                 // separately.
                                 BYTE* data = nullptr;
                                 UINT32 size = 0;
                                 Bytes out;
                                 if (progressive_compress(encoder, picture(source).data(),
                                                          static_cast<UINT32>(picture(source).size()), PIXEL_FORMAT_BGRX32,
                                                          width, height, width * 4, &region, &data, &size) >= 0)
                                   out.assign(data, data + size);
                                 region16_uninit(&region);
                                 progressive_context_free(encoder);
                                 return out;
                               })});
  progressive_sides(row, column, session);
  return row;
}

// One 64 x 64 tile command of the test tree's writer spread over every tile of the 1920 x 1080
// surface: the region becomes the whole surface and its tile block is repeated at each place.
Bytes spread_over_surface(std::span<const std::uint8_t> command) {
  // Walks the command block by block. Each block starts with a 2-byte kind and a 4-byte length
  // that counts those 6 bytes too. Blocks other than the region are copied through unchanged, and
  // the result is empty if a length does not fit or the region does not hold exactly one tile.
  Bytes out;
  for (std::size_t at = 0; at + 6 <= command.size();) {
    const auto kind = read_le(command, at, 2);
    const std::size_t length = read_le(command, at + 2, 4);
    // A length below 6 could not cover its own header and would make the subtraction below wrap;
    // one above the remainder would run past the end.
    if (length < 6 || length > command.size() - at) return {};
    const auto body = command.subspan(at + 6, length - 6);
    if (kind != 0xCCC4) {
      out.insert(out.end(), command.begin() + static_cast<std::ptrdiff_t>(at),
                 command.begin() + static_cast<std::ptrdiff_t>(at + length));
      at += length;
      continue;
    }
    // Offsets count from after the block header: byte 0 is the tile size, 1 and 2 the rectangle
    // count, 3 and 4 the two quantisation counts, 5 the flags, 6 and 7 the tile count, and 8 to 11
    // the tile bytes.
    const std::size_t rects = read_le(body, 1, 2), quants = body[3], progressive_quants = body[4];
    // Rectangles take 8 bytes each, quantisation tables 5 and progressive ones 16. With one
    // rectangle, one table and no progressive table, tables is 20 and tiles is 25.
    const std::size_t tables = 12 + rects * 8, tiles = tables + quants * 5 + progressive_quants * 16;
    // Everything after the tables is taken to be the tile, which holds only when the region has
    // exactly one.
    if (read_le(body, 6, 2) != 1 || tiles > body.size()) return {};
    const auto tile = body.subspan(tiles);
    constexpr std::uint32_t columns = (width + 63) / 64, rows = (height + 63) / 64;
    // Keeps the tile size, both quantisation counts and the flags; the counts and lengths that
    // change are overwritten below.
    Bytes region(body.begin(), body.begin() + 12);
    // One rectangle, low byte first, whatever number the original had.
    region[1] = 1;
    region[2] = 0;
    // The header: tile size, rectangles (2 bytes), quantisation counts, flags, tiles (2), tile bytes (4).
    region[6] = static_cast<std::uint8_t>(columns * rows);
    // 510 is 0x1FE, so the two count bytes are 0xFE and 0x01.
    region[7] = static_cast<std::uint8_t>((columns * rows) >> 8);
    // Each copy counts in full, its block header included, so this is 510 times the size of the
    // one tile block.
    const auto tile_bytes = static_cast<std::uint32_t>(tile.size() * columns * rows);
    for (int i = 0; i < 4; ++i) region[8 + i] = static_cast<std::uint8_t>(tile_bytes >> (8 * i));
    // The new rectangle goes where the old ones stood, between the header and the tables: x, y,
    // width and height at 2 bytes each. The old rectangles are left out by copying from tables
    // onwards.
    for (const std::uint32_t v : {0u, 0u, width, height}) append_le(region, v, 2);
    region.insert(region.end(), body.begin() + static_cast<std::ptrdiff_t>(tables),
                  body.begin() + static_cast<std::ptrdiff_t>(tiles));
    for (std::uint32_t y = 0; y < rows; ++y) {
      for (std::uint32_t x = 0; x < columns; ++x) {
        // An index rather than an iterator, because the insert may move the buffer.
        const std::size_t place = region.size();
        region.insert(region.end(), tile.begin(), tile.end());
        // The tile's xIdx and yIdx follow its block header and three quantisation indices.
        for (const auto& [offset, value] : {std::pair{9u, x}, std::pair{11u, y}}) {
          region[place + offset] = static_cast<std::uint8_t>(value);
          region[place + offset + 1] = static_cast<std::uint8_t>(value >> 8);
        }
      }
    }
    append_le(out, 0xCCC4, 2);
    // The block's length includes its own 6 header bytes, hence the addition.
    append_le(out, static_cast<std::uint32_t>(region.size() + 6), 4);
    out.insert(out.end(), region.begin(), region.end());
    // Steps by the length of the original block, not that of the enlarged one just written.
    at += length;
  }
  return out;
}

// The writer's reduce-extrapolate tile: a first pass at a lowered quality and its two upgrades,
// over the whole surface, so one decode is three passes. Not the standard layout's: FreeRDP walks
// an upgrade with the reduce-extrapolate band offsets whatever the layout, and drops those passes.
Row progressive_upgrades_row(const Column& column) {
  Row row;
  row.name = "progressive_upgrades_reduce_extrapolate";
  // BT.601 rounding, and FreeRDP's alpha is that of its tile buffers.
  row.bound = 1;
  row.alpha = false;
  // Three passes over 2,073,600 pixels make 6,220,800 per decode.
  row.units = 3 * std::uint64_t{width} * height;
  auto session = std::make_shared<ProgressiveSession>();
  session->surfaces[1] = {width, height};
  for (const auto& c : rdp_engine::test::read_progressive_passes()) {
    if (c.name != "reduce_extrapolate first pass and upgrades") continue;
    // Each pass becomes a command that starts its own frame, in the order the writer lists them,
    // so the upgrades find the first pass already decoded.
    for (const auto& pass : c.passes) session->commands.push_back({1, spread_over_surface(pass.data)});
  }
  progressive_sides(row, column, session);
  return row;
}

// A session of freerdp-shadow-cli3 at its defaults as the pipeline recorded it: its progressive
// commands, frame by frame, on the surfaces it made.
Row progressive_recording_row(const Column& column, const std::string& name) {
  // Replays the recording's PDUs into a session, then decodes that session once while the row is
  // being built to learn how many pixels it writes. If the file does not open, the session stays
  // empty and units is 0.
  Row row;
  row.name = "progressive_" + name;
  // FreeRDP's colour conversion floors where ours rounds.
  row.bound = 1;
  row.alpha = false;
  auto session = std::make_shared<ProgressiveSession>();
  auto reader = rdp_engine::gfx_dump::GfxRecordingReader::open(std::string(RECORDINGS_DIR) + "/" + name + ".gfxdump");
  // Starts as true so that the first command opens a frame even without a StartFrame before it.
  bool frame_started = true;
  while (reader) {
    auto next = reader->next();
    // Ends on a failed read as well as at the end of the recording; what was read until then is
    // kept.
    if (!next || !*next) break;
    // decode_pdu moves the cursor past each PDU it reads, which is what ends the inner loop.
    std::span<const std::uint8_t> cursor(**next);
    while (!cursor.empty()) {
      auto pdu = rdp_engine::egfx::decode_pdu(cursor);
      // Gives up only the rest of this message; the outer loop goes on with the next one.
      if (!pdu) break;
      if (const auto* p = std::get_if<rdp_engine::egfx::pdu::CreateSurface>(&*pdu)) {
        // An id created more than once keeps the last size, and that size applies to the whole
        // session.
        session->surfaces[p->surface] = {p->width, p->height};
      } else if (std::holds_alternative<rdp_engine::egfx::pdu::StartFrame>(*pdu)) {
        // Remains set until a progressive command takes it, so a frame without one does not count:
        // StartFrame, StartFrame, command yields a single frame start.
        frame_started = true;
      } else if (const auto* p = std::get_if<rdp_engine::egfx::pdu::WireToSurface2>(&*pdu)) {
        // The bytes are copied so that the session does not depend on the message the reader
        // handed out.
        session->commands.push_back({p->surface, Bytes(p->data.begin(), p->data.end()), frame_started});
        frame_started = false;
      }
    }
  }
  progressive_sides(row, column, session);
  // The pixels one pass over the session writes.
  std::uint64_t pixels = 0;
  {
    // This dry run has its own compositor and decoder, so it leaves no state behind in the sides
    // that are measured.
    SurfaceCompositor compositor;
    for (const auto& [id, size] : session->surfaces) (void)compositor.create_surface(id, size.first, size.second);
    rdp_engine::progressive::ProgressiveDecoder decoder;
    for (const ProgressiveCommand& c : session->commands) {
      if (c.starts_frame) decoder.begin_frame();
      const auto& [w, h] = session->surfaces.at(c.surface);
      rdp_engine::egfx::TileSink sink(compositor, c.surface);
      // Stops at the first command that fails, so only pixels of the commands before it are
      // counted.
      if (!rdp_engine::progressive::decode_progressive_blocks(decoder, c.surface, w, h, c.data, sink)) break;
      // The sink is new for each command, so its count is added exactly once.
      pixels += sink.pixels();
    }
  }
  // Replaces the default of one full picture, because recorded commands may touch only part of a
  // surface.
  row.units = pixels;
  return row;
}

// An NSCodec stream of the top left corner of a picture, rows as FreeRDP's encoder reads them.
Bytes nsc_message(std::uint32_t loss, bool subsampling, Picture source, std::uint32_t w = width,
                  std::uint32_t h = height) {
  // Holds everything that shapes the stream. Loss 3 with subsampling at 480 x 480 gives
  // nscodec_3s_480x480_ followed by the picture's name, so the smaller ClearCodec payload and the
  // full-size one have separate cache entries.
  const std::string name = suffixed("nscodec_" + std::to_string(loss) + (subsampling ? "s" : "") + "_" +
                                        std::to_string(w) + "x" + std::to_string(h),
                                    source);
  return cached_payload(name, picture(source), [&] {
    NSC_CONTEXT* encoder = nsc_context_new();
    nsc_context_set_parameters(encoder, NSC_COLOR_FORMAT, PIXEL_FORMAT_BGRA32);
    nsc_context_set_parameters(encoder, NSC_COLOR_LOSS_LEVEL, loss);
    nsc_context_set_parameters(encoder, NSC_ALLOW_SUBSAMPLING, subsampling ? 1 : 0);
    wStream* s = Stream_New(nullptr, 1024);
    Bytes out;
    // The stride stays that of the full picture even when w is smaller, and this is what picks out
    // the top left corner.
    if (nsc_compose_message(encoder, s, picture(source).data(), w, h, width * 4))
      out.assign(Stream_Buffer(s), Stream_Buffer(s) + Stream_GetPosition(s));
    Stream_Free(s, TRUE);
    nsc_context_free(encoder);
    return out;
  });
}

// Takes no column, so both sides are set up the same way whether or not the threaded column is
// measured.
Row nscodec_row(std::uint32_t loss, bool subsampling, Picture source) {
  Row row;
  row.name = suffixed("nscodec_loss" + std::to_string(loss) + (subsampling ? "_subsampled" : ""), source);
  auto message = std::make_shared<Bytes>(nsc_message(loss, subsampling, source));
  row.ours = [message] {
    auto planes = std::make_shared<rdp_engine::nscodec::NscPlanes>();
    // Sized beforehand, because the decoder is given a buffer and a stride to write into.
    auto out = std::make_shared<Bytes>(std::size_t{width} * height * 4);
    return Side{[message, planes, out] {
                  return rdp_engine::nscodec::decode_nscodec(*message, width, height, *planes, *out, width * 4)
                      .has_value();
                },
                [out] { return view(*out); }};
  };
  row.freerdp = [message] {
    std::shared_ptr<NSC_CONTEXT> decoder(nsc_context_new(), nsc_context_free);
    auto out = std::make_shared<Bytes>(std::size_t{width} * height * 4);
    return Side{[message, decoder, out] {
                  // Returns a BOOL, so zero is the failure, unlike the progressive decoder's
                  // negative status.
                  return nsc_process_message(decoder.get(), 32, width, height, message->data(),
                                             static_cast<UINT32>(message->size()), out->data(), PIXEL_FORMAT_BGRA32,
                                             width * 4, 0, 0, width, height, FREERDP_FLIP_NONE) != 0;
                },
                [out] { return view(*out); }};
  };
  return row;
}

// Encodes the picture once, with or without run-length coding, and has both sides decode the same
// stream top row first.
Row planar_row(bool rle, Picture source) {
  Row row;
  row.name = suffixed(rle ? "planar_rle" : "planar_raw", source);
  auto message = std::make_shared<Bytes>(cached_payload(row.name, picture(source), [&] {
    BITMAP_PLANAR_CONTEXT* encoder =
        freerdp_bitmap_planar_context_new(rle ? PLANAR_FORMAT_HEADER_RLE : PLANAR_FORMAT_HEADER_NA, width, height);
    // The encoder has to keep the picture's row order, since our side decodes as TopDown and
    // FreeRDP's is told not to flip.
    freerdp_planar_topdown_image(encoder, TRUE);
    UINT32 length = 0;
    BYTE* encoded = freerdp_bitmap_compress_planar(encoder, picture(source).data(), PIXEL_FORMAT_BGRA32, width, height,
                                                   width * 4, nullptr, &length);
    Bytes out;
    if (encoded) out.assign(encoded, encoded + length);
    // With no destination passed in, the encoder allocates the result and the caller owns it.
    // Freeing null after a failed encode does nothing.
    std::free(encoded);
    freerdp_bitmap_planar_context_free(encoder);
    return out;
  }));
  row.ours = [message] {
    auto scratch = std::make_shared<rdp_engine::planar::PlanarScratch>();
    // Handed over empty, so decode_planar has to size it; later decodes reuse its storage.
    auto out = std::make_shared<Bytes>();
    return Side{[message, scratch, out] {
                  return rdp_engine::planar::decode_planar(*message, width, height, rdp_engine::planar::RowOrder::TopDown,
                                                           *scratch, *out)
                      .has_value();
                },
                [out] { return view(*out); }};
  };
  row.freerdp = [message] {
    // No format flags are needed for decoding, as the stream's first byte says whether its planes
    // are run-length coded.
    std::shared_ptr<BITMAP_PLANAR_CONTEXT> decoder(freerdp_bitmap_planar_context_new(0, width, height),
                                                   freerdp_bitmap_planar_context_free);
    auto out = std::make_shared<Bytes>(std::size_t{width} * height * 4);
    return Side{[message, decoder, out] {
                  return planar_decompress(decoder.get(), message->data(), static_cast<UINT32>(message->size()), width,
                                           height, out->data(), PIXEL_FORMAT_BGRA32, width * 4, 0, 0, width, height,
                                           FALSE) != 0;
                },
                [out] { return view(*out); }};
  };
  return row;
}

// The picture as a bitmap update of 64 x 64 tiles, as hosts send them.
struct Tile {
  // Position and size in pixels. Tiles at the lower edge are shorter: 1080 leaves 56 lines after
  // 16 full rows.
  std::uint16_t x, y, w, h;
  Bytes data;
};

// Cuts the picture into 510 tiles, encodes each on its own and stores them as one packed payload.
// The streams are matched back to their tiles by index, so the tile order must stay the same when
// encoding and when unpacking.
Row interleaved_row(std::uint16_t bpp, Picture source) {
  Row row;
  row.name = suffixed("interleaved_" + std::to_string(bpp) + "bpp_64x64", source);
  // 5- and 6-bit channels are scaled to 8 bits with rounding here, by repeating bits there.
  row.bound = bpp == 16 ? 4 : 0;
  row.alpha = false;
  auto tiles = std::make_shared<std::vector<Tile>>();
  for (std::uint16_t y = 0; y < height; y += 64) {
    for (std::uint16_t x = 0; x < width; x += 64) {
      tiles->push_back({x, y, static_cast<std::uint16_t>(std::min<std::uint32_t>(64, width - x)),
                        static_cast<std::uint16_t>(std::min<std::uint32_t>(64, height - y)), {}});
    }
  }
  auto encoded = unpack(cached_payload(row.name, picture(source), [&] {
    BITMAP_INTERLEAVED_CONTEXT* encoder = bitmap_interleaved_context_new(TRUE);
    std::vector<Bytes> parts;
    for (const Tile& t : *tiles) {
      // 16,448 bytes: a full tile at 4 bytes per pixel, with 64 to spare for streams that do not
      // shrink.
      Bytes data(64 * 64 * 4 + 64);
      // Goes in as the buffer's capacity and comes back as the encoded size, to which data is then
      // cut.
      UINT32 length = static_cast<UINT32>(data.size());
      if (!interleaved_compress(encoder, data.data(), &length, t.w, t.h, picture(source).data(), PIXEL_FORMAT_BGRX32,
                                width * 4, t.x, t.y, nullptr, bpp)) {
        // One failed tile discards them all, so a partial set is not packed.
        parts.clear();
        break;
      }
      data.resize(length);
      parts.push_back(std::move(data));
    }
    bitmap_interleaved_context_free(encoder);
    return parts.empty() ? Bytes{} : pack(parts);
  }));
  // A count that does not match means the payload cannot be paired with the tiles. Clearing the
  // list makes both sides' decode return false.
  if (encoded.size() != tiles->size()) {
    tiles->clear();
  } else {
    for (std::size_t i = 0; i < tiles->size(); ++i) (*tiles)[i].data = std::move(encoded[i]);
  }
  row.ours = [tiles, bpp] {
    auto state = std::make_shared<rdp_engine::graphics::GraphicsState>();
    auto target = std::make_shared<framebuffer::SharedFramebuffer>(
        *framebuffer::Framebuffer::create(std::make_shared<framebuffer::HeapStorageProvider>(), width, height));
    // Built here and not in decode, so that filling the list is not part of the decode.
    auto rects = std::make_shared<std::vector<rdp_engine::graphics::BitmapRect>>();
    for (const Tile& t : *tiles) {
      // Right and bottom are inclusive: a tile at x 1856 with width 64 ends at 1919.
      rects->push_back({t.x, t.y, static_cast<std::uint16_t>(t.x + t.w - 1), static_cast<std::uint16_t>(t.y + t.h - 1),
                        t.w, t.h, bpp, true, t.data});
    }
    return Side{[state, target, rects] {
                  // New for each decode, so output queued by one does not pile up into the next.
                  rdp_engine::session::PendingOutput out;
                  state->apply_bitmap_update(*rects, *target, out);
                  return !rects->empty();
                },
                [target] { return target->framebuffer.storage_as_slice(); }};
  };
  row.freerdp = [tiles, bpp] {
    std::shared_ptr<BITMAP_INTERLEAVED_CONTEXT> decoder(bitmap_interleaved_context_new(FALSE),
                                                        bitmap_interleaved_context_free);
    auto out = std::make_shared<Bytes>(std::size_t{width} * height * 4);
    return Side{[tiles, bpp, decoder, out] {
                  // Each tile is written at its own x and y within the full picture, using the
                  // picture's stride.
                  for (const Tile& t : *tiles) {
                    if (!interleaved_decompress(decoder.get(), t.data.data(), static_cast<UINT32>(t.data.size()), t.w,
                                                t.h, bpp, out->data(), PIXEL_FORMAT_BGRA32, width * 4, t.x, t.y, t.w,
                                                t.h, nullptr)) {
                      return false;
                    }
                  }
                  return !tiles->empty();
                },
                [out] { return view(*out); }};
  };
  return row;
}

// The test tree's encoder streams that FreeRDP can read too (segments of at most 64 KiB), each
// decoded from a fresh history as a channel would.
struct ZgfxStream {
  std::vector<Bytes> messages;
  // Sum of the sizes of the uncompressed data, used for the row's units.
  std::uint64_t inflated = 0;
};

// Assembles the bytes low first whatever the host's order: 01 02 00 00 reads as 513. Bytes missing
// at the end of the file count as zero.
std::uint32_t read_u32(std::istream& in) {
  std::uint8_t b[4] = {};
  in.read(reinterpret_cast<char*>(b), 4);
  return b[0] | std::uint32_t{b[1]} << 8 | std::uint32_t{b[2]} << 16 | std::uint32_t{b[3]} << 24;
}

// Reads a 4-byte length and then that many bytes.
Bytes read_bytes(std::istream& in) {
  Bytes out(read_u32(in));
  in.read(reinterpret_cast<char*>(out.data()), static_cast<std::streamsize>(out.size()));
  return out;
}

// Loads every stream up front. In the file each has a length-prefixed field that is skipped, a
// byte that is 1 if FreeRDP can read it, a message count, and for each message the plain bytes
// followed by the compressed ones.
Row zgfx_row() {
  Row row;
  row.name = "zgfx_streams";
  row.bytes = true;
  auto streams = std::make_shared<std::vector<ZgfxStream>>();
  std::ifstream in(ZGFX_STREAMS_FILE, std::ios::binary);
  // The peek is needed because a stream only notices its end on reading past it; without it the
  // loop would run once more and add an empty entry.
  while (in && in.peek() != EOF) {
    (void)read_bytes(in);
    const bool freerdp_reads = in.get() == 1;
    const std::uint32_t count = read_u32(in);
    ZgfxStream stream;
    for (std::uint32_t i = 0; i < count; ++i) {
      // The plain bytes come first and only their size is kept. These two reads must stay in this
      // order.
      stream.inflated += read_bytes(in).size();
      stream.messages.push_back(read_bytes(in));
    }
    // Tested only after the whole stream has been read, since a skipped one must still be consumed
    // to reach the next.
    if (freerdp_reads) streams->push_back(std::move(stream));
  }
  row.units = 0;
  for (const auto& s : *streams) row.units += s.inflated;
  row.ours = [streams] {
    auto out = std::make_shared<Bytes>();
    return Side{[streams, out] {
                  // Messages append to the buffer, so without clearing it the picture would grow
                  // with each decode.
                  out->clear();
                  for (const auto& s : *streams) {
                    // Lives for one stream: its messages may refer back to one another, but not to
                    // those of another stream.
                    rdp_engine::zgfx::ZgfxHistory history;
                    for (const auto& m : s.messages) {
                      if (!rdp_engine::zgfx::zgfx_decompress_message(history, m, *out)) return false;
                    }
                  }
                  // With no streams loaded, decode reports failure instead of succeeding at
                  // nothing.
                  return !streams->empty();
                },
                [out] { return view(*out); }};
  };
  row.freerdp = [streams] {
    auto out = std::make_shared<Bytes>();
    return Side{[streams, out] {
                  out->clear();
                  for (const auto& s : *streams) {
                    // Made anew for each stream, like our history, so both sides bear that cost
                    // inside the decode.
                    std::unique_ptr<ZGFX_CONTEXT, void (*)(ZGFX_CONTEXT*)> context(zgfx_context_new(FALSE),
                                                                                  zgfx_context_free);
                    for (const auto& m : s.messages) {
                      BYTE* data = nullptr;
                      UINT32 size = 0;
                      const int status =
                          zgfx_decompress(context.get(), m.data(), static_cast<UINT32>(m.size()), &data, &size, 0);
                      if (status >= 0) out->insert(out->end(), data, data + size);
                      // The output is allocated by the call and owned by the caller. It is freed
                      // before the status check returns, so a failure does not leak it.
                      std::free(data);
                      if (status < 0) return false;
                    }
                  }
                  return !streams->empty();
                },
                [out] { return view(*out); }};
  };
  return row;
}

// A surface's worth of 32-bit pixels written into a surface, beside a plain copy of the same bytes.
Row uncompressed_row() {
  Row row;
  row.name = "uncompressed_vs_memcpy";
  // The lambdas refer to the object picture() returns, not to this local name, so that object has
  // to outlive the row.
  const Bytes& source = picture(Picture::desktop);
  row.ours = [&source] {
    auto compositor = std::make_shared<SurfaceCompositor>();
    (void)compositor->create_surface(1, width, height);
    return Side{[compositor, &source] {
                  compositor->writes.clear();
                  compositor->write_surface(1, {0, 0, width, height}, source, std::size_t{width} * 4);
                  return true;
                },
                [compositor] { return view(compositor->surface(1)); }};
  };
  row.freerdp = [&source] {
    auto out = std::make_shared<Bytes>(source.size());
    return Side{[out, &source] {
                  std::memcpy(out->data(), source.data(), out->size());
                  // Nothing in the timed code reads the copy, so this keeps the compiler from
                  // dropping the memcpy.
                  benchmark::ClobberMemory();
                  return true;
                },
                [out] { return view(*out); }};
  };
  return row;
}

// A 512 x 512 ClearCodec bitmap: a residual layer of short runs under one NSCodec region of
// 480 x 480 (colour loss 3, subsampled) from the desktop's corner.
Row clearcodec_row() {
  // inner is 480, which leaves a 16-pixel margin on each side of the region.
  constexpr std::uint16_t side = 512, inner = side - 32;
  Row row;
  row.name = "clearcodec_residual_nscodec";
  // 262,144 pixels, in place of the default full picture.
  row.units = std::uint64_t{side} * side;
  // FreeRDP keeps the destination's alpha under residual pixels.
  row.alpha = false;
  auto bitmap = std::make_shared<Bytes>();
  {
    const Bytes nsc = nsc_message(3, true, Picture::desktop, inner, inner);
    Bytes residual;
    // Each run is three colour bytes and a length of 64, so 4,096 runs cover the 262,144 pixels
    // exactly. The first colour byte wraps every 256 runs, which makes neighbouring runs differ.
    for (std::uint32_t i = 0; i < std::uint32_t{side} * side / 64; ++i) {
      residual.insert(residual.end(), {static_cast<std::uint8_t>(i), 40, 200, 64});
    }
    // Two leading bytes, the second being the sequence number, are followed by three 4-byte
    // lengths: the residual layer, an empty middle layer and the region layer.
    bitmap->assign({0, 0});
    append_le(*bitmap, static_cast<std::uint32_t>(residual.size()), 4);
    append_le(*bitmap, 0, 4);
    // 13 is the region's own header: four 2-byte values, a 4-byte length and one codec byte.
    append_le(*bitmap, static_cast<std::uint32_t>(13 + nsc.size()), 4);
    bitmap->insert(bitmap->end(), residual.begin(), residual.end());
    // Placed at 16, 16, so that residual pixels stay visible all round: 16 + 480 + 16 is 512.
    for (const std::uint16_t v : {std::uint16_t{16}, std::uint16_t{16}, inner, inner}) append_le(*bitmap, v, 2);
    append_le(*bitmap, static_cast<std::uint32_t>(nsc.size()), 4);
    bitmap->push_back(1);
    bitmap->insert(bitmap->end(), nsc.begin(), nsc.end());
  }
  // Decodes the shared bitmap as it is, with the same sequence number each time.
  row.ours = [bitmap] {
    auto decoder = std::make_shared<rdp_engine::clearcodec::ClearCodecDecoder>();
    auto out = std::make_shared<Bytes>();
    return Side{[bitmap, decoder, out] {
                  return rdp_engine::clearcodec::decode_clearcodec(*decoder, *bitmap, side, side, *out).has_value();
                },
                [out] { return view(*out); }};
  };
  row.freerdp = [bitmap] {
    std::shared_ptr<CLEAR_CONTEXT> decoder(clear_context_new(FALSE), clear_context_free);
    auto out = std::make_shared<Bytes>(std::size_t{side} * side * 4);
    // A copy of its own, because each decode changes the number in it. The first decode sends 1,
    // and the byte wraps to 0 after 255.
    auto numbered = std::make_shared<Bytes>(*bitmap);
    return Side{[decoder, out, numbered] {
                  // Its decoder insists on consecutive sequence numbers.
                  ++(*numbered)[1];
                  // Here zero means success, the reverse of the BOOL results in the planar and
                  // NSCodec rows.
                  return clear_decompress(decoder.get(), numbered->data(), static_cast<std::uint32_t>(numbered->size()),
                                          side, side, out->data(), PIXEL_FORMAT_BGRA32, side * 4u, 0, 0, side, side,
                                          nullptr) == 0;
                },
                [out] { return view(*out); }};
  };
  return row;
}

}  // namespace

// Builds 28 rows in a fixed order. Payloads are made or read from the cache during this call, not
// when a side is built, so a run without cached payloads spends its encoding time here. Only the
// RemoteFX and progressive rows use the column.
std::vector<Row> codec_rows(const Column& column) {
  std::vector<Row> all;
  all.push_back(uncompressed_row());
  all.push_back(zgfx_row());
  for (const Picture p : {Picture::text_ui, Picture::desktop}) {
    for (const std::uint16_t bpp : {16, 24}) all.push_back(interleaved_row(bpp, p));
  }
  all.push_back(planar_row(false, Picture::desktop));
  for (const Picture p : all_pictures) all.push_back(planar_row(true, p));
  for (const std::uint32_t loss : {1u, 3u}) {
    for (const bool subsampling : {false, true}) all.push_back(nscodec_row(loss, subsampling, Picture::desktop));
  }
  // The loop above covers the desktop picture only; this adds the photo at the higher loss with
  // subsampling.
  all.push_back(nscodec_row(3, true, Picture::photo));
  for (const bool rlgr1 : {true, false}) {
    for (const Picture p : all_pictures) all.push_back(remotefx_row(column, rlgr1, p));
  }
  for (const Picture p : all_pictures) all.push_back(progressive_row(column, p));
  all.push_back(progressive_upgrades_row(column));
  for (const char* recording : {"shadow_desktop", "shadow_windows"}) {
    all.push_back(progressive_recording_row(column, recording));
  }
  all.push_back(clearcodec_row());
  return all;
}

}  // namespace codec_bench

// The AVC420 and AVC444 rows, and the clock on libavcodec's decoding calls that gives the
// library's share of them.
//
// Ours: the WireToSurface1 command through the pipeline's AVC hand-over into the CPU
// compositor, which decodes with libavcodec; FreeRDP's avc420/avc444_decompress decode with it
// too, so the row measures mostly what surrounds the library. Both decoders run on one
// libavcodec thread in both columns: the compositor asks for one, FreeRDP's libavcodec subsystem
// keeps the library's default of one (Debian's build has no OpenH264). FreeRDP's colour
// conversion has a thread pool in both columns: h264_context_new takes no threading flags. The
// encoder's default rate leaves this 1080p picture at about 19 dB, where the two colour paths
// part by more than a byte.
#include "codec_row.hpp"

#include "rdp_engine/egfx/avc.hpp"
#include "rdp_engine/egfx/pipeline.hpp"
#include "rdp_engine/testing/software_compositor.hpp"

#include <dlfcn.h>
#include <freerdp/codec/color.h>
#include <freerdp/codec/h264.h>

#include <atomic>
#include <chrono>
#include <memory>

namespace codec_bench {
namespace {

std::atomic<std::uint64_t> library_time{0};

// Calls `name` in the library that defines it, the time it takes added to library_time.
template <typename Function, typename... Args>
int timed_library_call(const char* name, Args... args) {
  static const auto real = reinterpret_cast<Function>(::dlsym(RTLD_NEXT, name));
  const auto start = std::chrono::steady_clock::now();
  const int result = real(args...);
  library_time += static_cast<std::uint64_t>(
      std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now() - start).count());
  return result;
}

}  // namespace

std::uint64_t library_nanoseconds() { return library_time.load(); }

}  // namespace codec_bench

// Both sides' decoding calls come here first: ours from the compositor linked into this program,
// FreeRDP's from libfreerdp3, whose references this program's definitions take before the
// library's own.
extern "C" {
struct AVCodecContext;
struct AVPacket;
struct AVFrame;
int avcodec_send_packet(AVCodecContext* context, const AVPacket* packet) {
  return codec_bench::timed_library_call<int (*)(AVCodecContext*, const AVPacket*)>("avcodec_send_packet", context,
                                                                                    packet);
}
int avcodec_receive_frame(AVCodecContext* context, AVFrame* frame) {
  return codec_bench::timed_library_call<int (*)(AVCodecContext*, AVFrame*)>("avcodec_receive_frame", context, frame);
}
}

namespace codec_bench {
namespace {

// One view of an AVC stream as a host frames it: the region metablock, then the bitstream.
struct AvcView {
  std::span<const std::uint8_t> bitstream;
  std::vector<RECTANGLE_16> regions;
};

Bytes framed(const RDPGFX_H264_METABLOCK& meta, const BYTE* data, UINT32 size) {
  Bytes out;
  append_le(out, meta.numRegionRects, 4);
  for (UINT32 i = 0; i < meta.numRegionRects; ++i) {
    const auto& r = meta.regionRects[i];
    for (const std::uint16_t v : {r.left, r.top, r.right, r.bottom}) append_le(out, v, 2);
  }
  for (UINT32 i = 0; i < meta.numRegionRects; ++i) {
    out.push_back(meta.quantQualityVals[i].qpVal);
    out.push_back(meta.quantQualityVals[i].qualityVal);
  }
  out.insert(out.end(), data, data + size);
  return out;
}

AvcView unframed(std::span<const std::uint8_t> framed) {
  AvcView view;
  const std::size_t count = read_le(framed, 0, 4);
  if (4 + count * 10 > framed.size()) return view;
  for (std::size_t i = 0; i < count; ++i) {
    const std::size_t at = 4 + i * 8;
    view.regions.push_back({static_cast<UINT16>(read_le(framed, at, 2)), static_cast<UINT16>(read_le(framed, at + 2, 2)),
                            static_cast<UINT16>(read_le(framed, at + 4, 2)),
                            static_cast<UINT16>(read_le(framed, at + 6, 2))});
  }
  view.bitstream = framed.subspan(4 + count * 10);
  return view;
}

// FreeRDP's AVC420 or AVC444 (LC 0: both views) encoding of the photo as a host sends it; for
// AVC444 the first view's length, then both views.
Bytes make_avc_stream(bool avc444, const Bytes& image) {
  Bytes out;
  H264_CONTEXT* encoder = h264_context_new(TRUE);
  const RECTANGLE_16 whole{0, 0, width, height};
  BYTE* data = nullptr;
  BYTE* aux = nullptr;
  UINT32 size = 0, aux_size = 0;
  BYTE lc = 0;
  RDPGFX_H264_METABLOCK meta{}, aux_meta{};
  if (encoder && h264_context_reset(encoder, width, height)) {
    if (!avc444 && avc420_compress(encoder, image.data(), PIXEL_FORMAT_BGRA32, width * 4, width, height, &whole, &data,
                                   &size, &meta) >= 0) {
      out = framed(meta, data, size);
    } else if (avc444 && avc444_compress(encoder, image.data(), PIXEL_FORMAT_BGRA32, width * 4, width, height, 1,
                                         &whole, &lc, &data, &size, &aux, &aux_size, &meta, &aux_meta) >= 0 &&
               lc == 0) {
      const Bytes first = framed(meta, data, size);
      const Bytes second = framed(aux_meta, aux, aux_size);
      append_le(out, static_cast<std::uint32_t>(first.size()), 4);
      out.insert(out.end(), first.begin(), first.end());
      out.insert(out.end(), second.begin(), second.end());
    }
  }
  free_h264_metablock(&meta);
  free_h264_metablock(&aux_meta);
  h264_context_free(encoder);
  return out;
}

// One graphics pipeline PDU.
Bytes gfx_pdu(std::uint16_t command, const Bytes& body) {
  Bytes out;
  append_le(out, command, 2);
  append_le(out, 0, 2);
  append_le(out, static_cast<std::uint32_t>(body.size() + 8), 4);
  out.insert(out.end(), body.begin(), body.end());
  return out;
}

Bytes fields(std::initializer_list<std::pair<std::uint32_t, int>> values) {
  Bytes out;
  for (const auto& [v, bytes] : values) append_le(out, v, bytes);
  return out;
}

Row avc_row(bool avc444, Picture source, const Column& column) {
  Row row;
  row.name = std::string(avc444 ? "avc444_" : "avc420_") + std::string(picture_name(source));
  row.alpha = false;
  row.library_share = true;
  row.source = [source]() -> const Bytes& { return picture(source); };
  auto stream = std::make_shared<const Bytes>(
      cached_payload(row.name, picture(source), [&] { return make_avc_stream(avc444, picture(source)); }));
  row.ours = [avc444, stream, threads = column.our_threads()] {
    auto owned = std::make_unique<rdp_engine::testing::SoftwareCompositor>(16384, true, threads);
    auto* compositor = owned.get();
    const auto handle = velmarquin::gfx::share_compositor(std::move(owned));
    auto pipeline = std::make_shared<rdp_engine::egfx::GraphicsPipeline>(handle);
    (void)pipeline->start();
    Bytes create{0xE0, 0x04};
    const Bytes surface = gfx_pdu(0x09, fields({{1, 2}, {width, 2}, {height, 2}, {0x20, 1}}));
    create.insert(create.end(), surface.begin(), surface.end());
    (void)pipeline->process(create);
    const std::uint16_t codec = avc444 ? rdp_engine::egfx::codec_avc444 : rdp_engine::egfx::codec_avc420;
    Bytes body = fields({{1, 2}, {codec, 2}, {0x20, 1}, {0, 2}, {0, 2}, {width, 2}, {height, 2},
                         {static_cast<std::uint32_t>(stream->size()), 4}});
    body.insert(body.end(), stream->begin(), stream->end());
    auto message = std::make_shared<Bytes>(Bytes{0xE0, 0x04});
    const Bytes command = gfx_pdu(0x01, body);
    message->insert(message->end(), command.begin(), command.end());
    return Side{[pipeline, message] { return pipeline->process(*message).has_value(); },
                [handle, compositor] {
                  auto guard = handle->lock();
                  return view(compositor->surface(1)->pixels);
                }};
  };
  row.freerdp = [avc444, stream] {
    std::shared_ptr<H264_CONTEXT> decoder(h264_context_new(FALSE), h264_context_free);
    h264_context_reset(decoder.get(), width, height);
    auto out = std::make_shared<Bytes>(std::size_t{width} * height * 4);
    const std::span<const std::uint8_t> all(*stream);
    const std::size_t first = avc444 ? read_le(all, 0, 4) : all.size();
    const AvcView main = avc444 ? unframed(all.subspan(4, std::min(first, all.size() - 4))) : unframed(all);
    const AvcView auxiliary = avc444 && 4 + first <= all.size() ? unframed(all.subspan(4 + first)) : AvcView{};
    return Side{[decoder, out, avc444, stream, m = main, a = auxiliary] {
                  if (!avc444) {
                    return avc420_decompress(decoder.get(), m.bitstream.data(), static_cast<UINT32>(m.bitstream.size()),
                                             out->data(), PIXEL_FORMAT_BGRA32, width * 4, width, height,
                                             m.regions.data(), static_cast<UINT32>(m.regions.size())) >= 0;
                  }
                  return avc444_decompress(decoder.get(), 0, m.regions.data(), static_cast<UINT32>(m.regions.size()),
                                           m.bitstream.data(), static_cast<UINT32>(m.bitstream.size()),
                                           a.regions.data(), static_cast<UINT32>(a.regions.size()),
                                           a.bitstream.data(), static_cast<UINT32>(a.bitstream.size()), out->data(),
                                           PIXEL_FORMAT_BGRA32, width * 4, width, height,
                                           rdp_engine::egfx::codec_avc444) >= 0;
                },
                [out] { return view(*out); }};
  };
  return row;
}

}  // namespace

std::vector<Row> avc_rows(const Column& column) {
  std::vector<Row> all;
  for (const Picture p : {Picture::photo, Picture::desktop}) {
    all.push_back(avc_row(false, p, column));
    all.push_back(avc_row(true, p, column));
  }
  return all;
}

}  // namespace codec_bench

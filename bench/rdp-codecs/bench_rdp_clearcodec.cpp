// NSCodec and ClearCodec decoding beside FreeRDP's own decoders on the same bytes: a 1920 x 1080
// NSCodec stream (colour loss 3, subsampled, FreeRDP's encoder defaults) and a 512 x 512
// ClearCodec bitmap of a residual layer under one NSCodec region, both from the checked-in
// plasma picture tiled. Single-threaded, in the same process.
#include "rdp_engine/clearcodec/clearcodec.hpp"
#include "rdp_engine/nscodec/nscodec.hpp"
#include "test_pictures.hpp"

#include <benchmark/benchmark.h>
#include <freerdp/codec/clear.h>
#include <freerdp/codec/color.h>
#include <freerdp/codec/nsc.h>
#include <winpr/stream.h>

#include <algorithm>
#include <cstdint>
#include <vector>

namespace {

using Bytes = std::vector<std::uint8_t>;

// The plasma picture repeated over width x height, upside down for FreeRDP's encoder.
Bytes tiled(std::uint16_t width, std::uint16_t height) {
  const auto p = rdp_engine::test::load_picture("plasma.png");
  Bytes out(std::size_t{width} * height * 4);
  for (std::size_t y = 0; y < height; ++y) {
    for (std::size_t x = 0; x < width; ++x) {
      const std::size_t from = ((y % p.height) * p.width + x % p.width) * 4;
      std::copy_n(&p.bgra[from], 4, &out[((height - 1 - y) * width + x) * 4]);
    }
  }
  return out;
}

Bytes nsc_stream(std::uint16_t width, std::uint16_t height) {
  const Bytes image = tiled(width, height);
  NSC_CONTEXT* encoder = nsc_context_new();
  nsc_context_set_parameters(encoder, NSC_COLOR_FORMAT, PIXEL_FORMAT_BGRA32);
  wStream* s = Stream_New(nullptr, 1024);
  nsc_compose_message(encoder, s, image.data(), width, height, width * 4u);
  Bytes out(Stream_Buffer(s), Stream_Buffer(s) + Stream_GetPosition(s));
  Stream_Free(s, TRUE);
  nsc_context_free(encoder);
  return out;
}

constexpr std::uint16_t nsc_width = 1920, nsc_height = 1080;
constexpr std::uint16_t clear_side = 512;

const Bytes& nsc_message() {
  static const Bytes message = nsc_stream(nsc_width, nsc_height);
  return message;
}

void add32(Bytes& b, std::uint32_t v) {
  for (int i = 0; i < 4; ++i) b.push_back(static_cast<std::uint8_t>(v >> (8 * i)));
}

const Bytes& clear_bitmap() {
  static const Bytes bitmap = [] {
    const std::uint16_t side = clear_side, inner = clear_side - 32;
    const Bytes nsc = nsc_stream(inner, inner);
    Bytes residual;
    for (std::uint32_t i = 0; i < std::uint32_t{side} * side / 64; ++i) {
      residual.insert(residual.end(), {static_cast<std::uint8_t>(i), 40, 200, 64});
    }
    Bytes out{0, 0};
    add32(out, static_cast<std::uint32_t>(residual.size()));
    add32(out, 0);
    add32(out, static_cast<std::uint32_t>(13 + nsc.size()));
    out.insert(out.end(), residual.begin(), residual.end());
    for (const std::uint16_t v : {std::uint16_t{16}, std::uint16_t{16}, inner, inner}) {
      out.insert(out.end(), {static_cast<std::uint8_t>(v), static_cast<std::uint8_t>(v >> 8)});
    }
    add32(out, static_cast<std::uint32_t>(nsc.size()));
    out.push_back(1);
    out.insert(out.end(), nsc.begin(), nsc.end());
    return out;
  }();
  return bitmap;
}

void nscodec_ours(benchmark::State& state) {
  const Bytes& message = nsc_message();
  rdp_engine::nscodec::NscPlanes planes;
  Bytes out(std::size_t{nsc_width} * nsc_height * 4);
  for (auto _ : state) {
    if (!rdp_engine::nscodec::decode_nscodec(message, nsc_width, nsc_height, planes, out, nsc_width * 4u)) {
      state.SkipWithError("not decoded");
    }
    benchmark::DoNotOptimize(out.data());
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * nsc_width * nsc_height * 4);
}

void nscodec_freerdp(benchmark::State& state) {
  const Bytes& message = nsc_message();
  NSC_CONTEXT* decoder = nsc_context_new();
  Bytes out(std::size_t{nsc_width} * nsc_height * 4);
  for (auto _ : state) {
    if (!nsc_process_message(decoder, 32, nsc_width, nsc_height, message.data(), static_cast<std::uint32_t>(message.size()),
                             out.data(), PIXEL_FORMAT_BGRA32, nsc_width * 4u, 0, 0, nsc_width, nsc_height,
                             FREERDP_FLIP_NONE)) {
      state.SkipWithError("not decoded");
    }
    benchmark::DoNotOptimize(out.data());
  }
  nsc_context_free(decoder);
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * nsc_width * nsc_height * 4);
}

void clearcodec_ours(benchmark::State& state) {
  const Bytes& bitmap = clear_bitmap();
  rdp_engine::clearcodec::ClearCodecDecoder decoder;
  Bytes out;
  for (auto _ : state) {
    if (!rdp_engine::clearcodec::decode_clearcodec(decoder, bitmap, clear_side, clear_side, out)) {
      state.SkipWithError("not decoded");
    }
    benchmark::DoNotOptimize(out.data());
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * clear_side * clear_side * 4);
}

void clearcodec_freerdp(benchmark::State& state) {
  const Bytes& bitmap = clear_bitmap();
  CLEAR_CONTEXT* decoder = clear_context_new(FALSE);
  Bytes out(std::size_t{clear_side} * clear_side * 4);
  std::uint8_t sequence = 0;
  for (auto _ : state) {
    // Its decoder insists on consecutive sequence numbers.
    Bytes numbered = bitmap;
    numbered[1] = sequence++;
    if (clear_decompress(decoder, numbered.data(), static_cast<std::uint32_t>(numbered.size()), clear_side, clear_side,
                         out.data(), PIXEL_FORMAT_BGRA32, clear_side * 4u, 0, 0, clear_side, clear_side, nullptr) != 0) {
      state.SkipWithError("not decoded");
    }
    benchmark::DoNotOptimize(out.data());
  }
  clear_context_free(decoder);
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * clear_side * clear_side * 4);
}

}  // namespace

BENCHMARK(nscodec_ours)->Unit(benchmark::kMillisecond);
BENCHMARK(nscodec_freerdp)->Unit(benchmark::kMillisecond);
BENCHMARK(clearcodec_ours)->Unit(benchmark::kMillisecond);
BENCHMARK(clearcodec_freerdp)->Unit(benchmark::kMillisecond);

BENCHMARK_MAIN();

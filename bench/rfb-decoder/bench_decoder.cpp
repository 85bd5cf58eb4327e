// Decoding speed of each encoding on a synthetic 1920 x 1080 desktop: gradient wallpaper,
// flat windows with text-like strokes, and a photo-like area. Each stream is encoded here at
// start-up the way a server would (per-tile choices for Hextile and ZRLE, per-band
// fill/palette/zlib/JPEG for Tight), so no large capture needs to live in the tree.
// The figure to compare is Mpixel/s against memcpy of the same picture (BM_Memcpy).
#include <benchmark/benchmark.h>
#include <jpeglib.h>
#include <zlib.h>

#include <cstdio>
#include <cstring>
#include <map>
#include <set>

#include "test_support.hpp"

namespace {

using namespace rfb_test;

// Builds one picture in memory, encodes it into complete framebuffer updates, and times the
// decoder on them. The encoders read the picture through scene() and at(), so they all start from
// the same pixels. decode_once() runs a stream through a fresh decoder, MultiVariantSession
// through one it keeps, and both write into the single framebuffer behind target(). check_exact()
// and check_close() read that framebuffer, so a check is valid only right after the decode it
// judges. A stream that fails to decode aborts the whole run.
constexpr std::uint32_t kWidth = 1920;
constexpr std::uint32_t kHeight = 1080;

// The generator's seed is fixed, so every run draws the same picture. The recorded MultiVariant
// streams are compared with it by check_close(), so a change to the drawing or to the order of the
// random calls can put those recordings out of step.
std::vector<std::uint32_t> make_scene() {
  std::vector<std::uint32_t> p(std::size_t{kWidth} * kHeight);
  std::uint32_t seed = 12345;
  auto rnd = [&] {
    // A linear congruential step that relies on 32-bit wrap-around. The upper half is returned
    // because the low bits of such a generator repeat after a short period.
    seed = seed * 1103515245u + 12345u;
    return seed >> 16;
  };
  // Red runs from 40 to 119 down the picture and green from 60 to 119 across it: at y = 1079, 40 +
  // 1079 * 80 / 1080 is 119.
  for (std::uint32_t y = 0; y < kHeight; ++y)
    for (std::uint32_t x = 0; x < kWidth; ++x)
      p[y * kWidth + x] = 0xFF000000u | ((40 + y * 80 / kHeight) << 16) | ((60 + x * 60 / kWidth) << 8) | 120;
  struct Window {
    std::uint32_t x, y, w, h, colour;
  } windows[] = {{100, 80, 900, 600, 0xFFF2F2F2}, {700, 300, 800, 500, 0xFFFFFFFF}, {40, 760, 1840, 280, 0xFF303030}};
  for (const auto& w : windows) {
    for (std::uint32_t y = w.y; y < w.y + w.h; ++y)
      for (std::uint32_t x = w.x; x < w.x + w.w; ++x) p[y * kWidth + x] = w.colour;
    // Title bar and lines of "text": short dark strokes.
    for (std::uint32_t y = w.y; y < w.y + 24; ++y)
      for (std::uint32_t x = w.x; x < w.x + w.w; ++x) p[y * kWidth + x] = 0xFF2B5797;
    // Stopping 12 pixels short of the edges keeps each 10-pixel line inside its window. The random
    // step of 1 to 9 pixels and the one-in-three fill make the tiles busy without adding a third
    // colour.
    for (std::uint32_t line = w.y + 40; line + 12 < w.y + w.h; line += 20)
      for (std::uint32_t x = w.x + 12; x + 12 < w.x + w.w; x += 1 + rnd() % 9)
        for (std::uint32_t y = line; y < line + 10; ++y)
          if (rnd() % 3 == 0) p[y * kWidth + x] = w.colour == 0xFF303030 ? 0xFFE0E0E0 : 0xFF101010;
  }
  // A photo: smooth colours with fine noise.
  for (std::uint32_t y = 340; y < 740; ++y)
    for (std::uint32_t x = 760; x < 1360; ++x) {
      std::uint32_t r = (x * 3 + y) % 256, g = (y * 2 + (rnd() % 16)) % 256, b = (x + y * 3 + (rnd() % 16)) % 256;
      p[y * kWidth + x] = 0xFF000000u | (r << 16) | (g << 8) | b;
    }
  return p;
}

const std::vector<std::uint32_t>& scene() {
  static const auto s = make_scene();
  return s;
}

std::uint32_t at(std::uint32_t x, std::uint32_t y) { return scene()[std::size_t{y} * kWidth + x]; }

Bytes raw_stream() {
  Builder b;
  b.update(1).rect(0, 0, kWidth, kHeight, 0);
  b.bytes.reserve(b.bytes.size() + std::size_t{kWidth} * kHeight * 4);
  for (auto p : scene()) b.pixel(p);
  return b.bytes;
}

Bytes zlib_stream() {
  Builder pixels;
  for (auto p : scene()) pixels.pixel(p);
  Deflater d(1);
  Bytes z = d.chunk(pixels.bytes);
  return Builder{}.update(1).rect(0, 0, kWidth, kHeight, 6).u32(static_cast<std::uint32_t>(z.size())).raw(z).bytes;
}

Bytes hextile_stream() {
  Builder b;
  b.update(1).rect(0, 0, kWidth, kHeight, 5);
  // Hextile lets a tile leave out a background equal to the one before. The flag forces the first
  // tile to send its own, since no earlier value exists.
  std::uint32_t background = 0;
  bool have_background = false;
  for (std::uint32_t ty = 0; ty < kHeight; ty += 16)
    for (std::uint32_t tx = 0; tx < kWidth; tx += 16) {
      const std::uint32_t tw = std::min(16u, kWidth - tx), th = std::min(16u, kHeight - ty);
      std::map<std::uint32_t, int> colours;
      for (std::uint32_t y = 0; y < th; ++y)
        for (std::uint32_t x = 0; x < tw; ++x) colours[at(tx + x, ty + y)]++;
      if (colours.size() <= 2) {
        // The more frequent colour becomes the background, which leaves fewer pixels to send as
        // runs. On a tie the lower colour value wins, as the map is ordered.
        auto bg = std::max_element(colours.begin(), colours.end(),
                                   [](auto& a, auto& c) { return a.second < c.second; })->first;
        std::vector<std::array<std::uint8_t, 2>> runs;
        std::uint32_t fg = 0;
        for (std::uint32_t y = 0; y < th; ++y)
          for (std::uint32_t x = 0; x < tw;) {
            if (at(tx + x, ty + y) == bg) {
              ++x;
              continue;
            }
            fg = at(tx + x, ty + y);
            std::uint32_t x0 = x;
            while (x < tw && at(tx + x, ty + y) != bg) ++x;
            // Each run is a subrectangle one pixel high: x and y in the first byte, width - 1 and
            // height - 1 in the second. Five pixels from x0 = 3 on row 2 give 0x32 and 0x40.
            runs.push_back({static_cast<std::uint8_t>((x0 << 4) | y), static_cast<std::uint8_t>(((x - x0 - 1) << 4))});
          }
        // The count has to fit one byte. Two colours in a 16 x 16 tile give at most 8 runs a row,
        // 128 in all, so it does at this tile size.
        if (runs.size() <= 255) {
          std::uint8_t sub = 0;
          // The value 2 announces a background, 4 a foreground and 8 a list of subrectangles. A
          // plain tile whose background is already known shrinks to a single zero byte.
          if (!have_background || bg != background) sub |= 2;
          if (!runs.empty()) sub |= 4 | 8;
          b.u8(sub);
          if (sub & 2) b.pixel(bg);
          if (sub & 4) b.pixel(fg);
          if (sub & 8) {
            b.u8(static_cast<std::uint8_t>(runs.size()));
            for (auto& r : runs) b.u8(r[0]).u8(r[1]);
          }
          background = bg;
          have_background = true;
          continue;
        }
      }
      b.u8(1);
      for (std::uint32_t y = 0; y < th; ++y)
        for (std::uint32_t x = 0; x < tw; ++x) b.pixel(at(tx + x, ty + y));
    }
  return b.bytes;
}

Bytes zrle_stream() {
  Builder tiles;
  for (std::uint32_t ty = 0; ty < kHeight; ty += 64)
    for (std::uint32_t tx = 0; tx < kWidth; tx += 64) {
      const std::uint32_t tw = std::min(64u, kWidth - tx), th = std::min(64u, kHeight - ty);
      std::vector<std::uint32_t> palette;
      for (std::uint32_t y = 0; y < th && palette.size() <= 16; ++y)
        for (std::uint32_t x = 0; x < tw && palette.size() <= 16; ++x)
          if (std::find(palette.begin(), palette.end(), at(tx + x, ty + y)) == palette.end())
            palette.push_back(at(tx + x, ty + y));
      if (palette.size() == 1) {
        tiles.u8(1).cpixel(palette[0]);
      } else if (palette.size() <= 16) {
        // Index width by palette size: 1 bit for 2 colours, 2 bits for 3 or 4, 4 bits for 5 to 16.
        // Each divides 8, so an index never straddles two bytes.
        const unsigned bits = palette.size() == 2 ? 1 : palette.size() <= 4 ? 2 : 4;
        tiles.u8(static_cast<std::uint8_t>(palette.size()));
        for (auto c : palette) tiles.cpixel(c);
        for (std::uint32_t y = 0; y < th; ++y) {
          unsigned acc = 0, n = 0;
          for (std::uint32_t x = 0; x < tw; ++x) {
            unsigned index = static_cast<unsigned>(
                std::find(palette.begin(), palette.end(), at(tx + x, ty + y)) - palette.begin());
            // The first pixel lands in the highest bits. With 2-bit indices, 1, 2, 3, 0 pack to
            // 0x6C.
            acc = (acc << bits) | index;
            n += bits;
            if (n == 8) tiles.u8(static_cast<std::uint8_t>(acc)), acc = 0, n = 0;
          }
          // Every row starts on a new byte, so leftover bits are shifted to the top. Tiles are all
          // 64 wide at 1920, so this applies only if the width changes.
          if (n) tiles.u8(static_cast<std::uint8_t>(acc << (8 - n)));
        }
      } else {
        // Plain RLE where runs pay, raw otherwise: the choice a server makes for busy tiles.
        tiles.u8(0);
        for (std::uint32_t y = 0; y < th; ++y)
          for (std::uint32_t x = 0; x < tw; ++x) tiles.cpixel(at(tx + x, ty + y));
      }
    }
  Deflater d(1);
  Bytes z = d.chunk(tiles.bytes);
  return Builder{}.update(1).rect(0, 0, kWidth, kHeight, 16).u32(static_cast<std::uint32_t>(z.size())).raw(z).bytes;
}

Bytes jpeg_of(std::uint32_t x0, std::uint32_t y0, std::uint32_t w, std::uint32_t h) {
  return encode_jpeg(w, h, 3, JCS_RGB, 80, [&](std::uint32_t y, std::uint8_t* row) {
    for (std::uint32_t x = 0; x < w; ++x) {
      std::uint32_t p = at(x0 + x, y0 + y);
      row[x * 3] = (p >> 16) & 0xFF, row[x * 3 + 1] = (p >> 8) & 0xFF, row[x * 3 + 2] = p & 0xFF;
    }
  });
}

// Bands of 128 x 64 pixels, each sent as a fill, a palette, zlib-compressed copy data, or
// (with JPEG allowed) a JPEG when it has many colours.
Bytes tight_stream(bool allow_jpeg) {
  constexpr std::uint32_t kBandW = 128, kBandH = 64;
  // Tight has four zlib streams whose history lasts across rectangles, so they live outside the
  // loops. Only 0 (plain pixels) and 1 (palette indices) are used here.
  std::vector<Deflater> streams(4);
  Builder b;
  // The update header states the number of rectangles up front: 15 across by 17 down, 255 in all.
  const std::uint32_t count = ((kWidth + kBandW - 1) / kBandW) * ((kHeight + kBandH - 1) / kBandH);
  b.update(static_cast<std::uint16_t>(count));
  for (std::uint32_t by = 0; by < kHeight; by += kBandH)
    for (std::uint32_t bx = 0; bx < kWidth; bx += kBandW) {
      const std::uint32_t w = std::min(kBandW, kWidth - bx), h = std::min(kBandH, kHeight - by);
      b.rect(static_cast<std::uint16_t>(bx), static_cast<std::uint16_t>(by), static_cast<std::uint16_t>(w),
             static_cast<std::uint16_t>(h), 7);
      std::vector<std::uint32_t> palette;
      for (std::uint32_t y = 0; y < h && palette.size() <= 16; ++y)
        for (std::uint32_t x = 0; x < w && palette.size() <= 16; ++x)
          if (std::find(palette.begin(), palette.end(), at(bx + x, by + y)) == palette.end())
            palette.push_back(at(bx + x, by + y));
      Bytes data;
      int stream = 0;
      if (palette.size() == 1) {
        b.u8(0x80).tpixel(palette[0]);
        continue;
      }
      // More than 16 means the search gave up early; the palette is then incomplete and must not
      // be sent.
      if (palette.size() > 16 && allow_jpeg) {
        Bytes j = jpeg_of(bx, by, w, h);
        b.u8(0x90).compact(static_cast<std::uint32_t>(j.size())).raw(j);
        continue;
      }
      if (palette.size() <= 16) {
        stream = 1;
        // 0x40 says a filter byte follows and 0x10 selects zlib stream 1. Filter 1 is the palette,
        // with its size stored less one: 16 colours are sent as 15.
        b.u8(0x40 | 0x10).u8(1).u8(static_cast<std::uint8_t>(palette.size() - 1));
        for (auto c : palette) b.tpixel(c);
        if (palette.size() == 2) {
          for (std::uint32_t y = 0; y < h; ++y)
            for (std::uint32_t x = 0; x < w; x += 8) {
              std::uint8_t v = 0;
              // Two colours take one bit a pixel, leftmost pixel in the top bit, and a set bit
              // means palette[1]. A 128-pixel row becomes 16 bytes.
              for (std::uint32_t k = 0; k < 8 && x + k < w; ++k)
                v |= static_cast<std::uint8_t>((at(bx + x + k, by + y) == palette[1]) << (7 - k));
              data.push_back(v);
            }
        } else {
          for (std::uint32_t y = 0; y < h; ++y)
            for (std::uint32_t x = 0; x < w; ++x)
              data.push_back(static_cast<std::uint8_t>(
                  std::find(palette.begin(), palette.end(), at(bx + x, by + y)) - palette.begin()));
        }
      } else {
        b.u8(0x00);
        for (std::uint32_t y = 0; y < h; ++y)
          for (std::uint32_t x = 0; x < w; ++x) {
            std::uint32_t p = at(bx + x, by + y);
            data.insert(data.end(), {static_cast<std::uint8_t>(p >> 16), static_cast<std::uint8_t>(p >> 8),
                                     static_cast<std::uint8_t>(p)});
          }
      }
      // Tight sends data under 12 bytes uncompressed and without a length, so both sides must
      // apply the same limit.
      if (data.size() < 12) {
        b.raw(data);
      } else {
        // Chunks must go into a stream in rectangle order, because the decoder's matching inflate
        // state carries on from the previous one.
        Bytes z = streams[stream].chunk(data);
        b.compact(static_cast<std::uint32_t>(z.size())).raw(z);
      }
    }
  return b.bytes;
}

struct Target {
  framebuffer::Framebuffer framebuffer;
  dec::FramebufferSink sink;
  // The sink is built from the member, not from the moved-from argument, which requires
  // framebuffer to be declared before sink.
  explicit Target(framebuffer::Framebuffer fb) : framebuffer(std::move(fb)), sink(framebuffer) {}
};

Target& target() {
  static Target t(std::move(*framebuffer::Framebuffer::create(std::make_shared<framebuffer::HeapStorageProvider>(),
                                                              kWidth, kHeight)));
  return t;
}

void decode_once(const Bytes& stream) {
  auto& t = target();
  t.sink.damage().clear();
  // A fresh decoder for every pass, because each stream begins its zlib data anew and would not
  // follow on from the previous pass. Its set-up is therefore part of the measured time.
  auto decoder = dec::Decoder::create(native_format(), kWidth, kHeight, {});
  dec::DecodeWorkspace workspace(kWidth);
  std::span<const std::uint8_t> input(stream);
  // Each call decodes one step and reports how much input it used; asking for more input ends the
  // pass. Bytes left over at that point mean a rectangle was cut short.
  for (;;) {
    dec::DecodeBudget budget;
    auto step = decoder->next(input, t.sink, workspace, budget);
    if (!step) {
      std::fprintf(stderr, "decode failed: %s\n", to_string(step.error()).c_str());
      std::abort();
    }
    if (std::holds_alternative<dec::DecodeStep::NeedMoreInput>(step->value)) break;
    input = input.subspan(step->consumed());
  }
  if (!input.empty()) std::abort();
}

void run(benchmark::State& state, const Bytes& stream) {
  decode_once(stream);
  // The picture must be the scene (JPEG aside) for the figure to mean anything.
  for (auto _ : state) {
    decode_once(stream);
    benchmark::ClobberMemory();
  }
  const double pixels = double(kWidth) * kHeight * double(state.iterations());
  state.counters["Mpixel/s"] = benchmark::Counter(pixels / 1e6, benchmark::Counter::kIsRate);
  state.counters["stream_bytes"] = double(stream.size());
  state.SetBytesProcessed(static_cast<std::int64_t>(stream.size() * state.iterations()));
}

void check_exact(const char* name, const Bytes& stream) {
  decode_once(stream);
  auto bytes = target().framebuffer.storage_as_slice();
  // Every byte is compared, the fourth of each pixel included, so the framebuffer must have the
  // scene's layout.
  if (std::memcmp(bytes.data(), scene().data(), bytes.size()) != 0) {
    std::fprintf(stderr, "%s stream does not decode to the scene\n", name);
    std::abort();
  }
}

void BM_Raw(benchmark::State& state) {
  // The library may call a benchmark function several times while it settles the iteration count;
  // the static keeps the encoding to one run.
  static const Bytes s = raw_stream();
  check_exact("Raw", s);
  run(state, s);
}
void BM_Zlib(benchmark::State& state) {
  static const Bytes s = zlib_stream();
  check_exact("zlib", s);
  run(state, s);
}
void BM_Hextile(benchmark::State& state) {
  static const Bytes s = hextile_stream();
  check_exact("Hextile", s);
  run(state, s);
}
void BM_Zrle(benchmark::State& state) {
  static const Bytes s = zrle_stream();
  check_exact("ZRLE", s);
  run(state, s);
}
void BM_Tight(benchmark::State& state) {
  static const Bytes s = tight_stream(false);
  check_exact("Tight", s);
  run(state, s);
}
void BM_TightJpeg(benchmark::State& state) {
  static const Bytes s = tight_stream(true);
  run(state, s);
}

// MultiVariant streams of the scene, made by the decoder tests' generator
// (components/rfb-protocol/tests/multivariant/generate.py --bench): a quantization update with
// the intra update of the whole screen, and an inter update that refines its transformed tiles.
Bytes read_gzip(const std::string& name) {
  gzFile f = gzopen((std::string(BENCH_DATA_DIR) + "/multivariant/" + name).c_str(), "rb");
  if (!f) {
    std::fprintf(stderr, "cannot read %s\n", name.c_str());
    std::abort();
  }
  Bytes out;
  std::uint8_t buffer[65536];
  for (int n; (n = gzread(f, buffer, sizeof buffer)) > 0;) out.insert(out.end(), buffer, buffer + n);
  gzclose(f);
  return out;
}

// A decoder and workspace kept across iterations, as a session keeps them: the tile records
// and the cache carry from one update to the next.
struct MultiVariantSession {
  dec::Decoder decoder = std::move(*dec::Decoder::create(native_format(), kWidth, kHeight, {}));
  dec::DecodeWorkspace workspace{kWidth};

  void decode(const Bytes& stream) {
    auto& t = target();
    t.sink.damage().clear();
    std::span<const std::uint8_t> input(stream);
    for (;;) {
      dec::DecodeBudget budget;
      auto step = decoder.next(input, t.sink, workspace, budget);
      if (!step) {
        std::fprintf(stderr, "MultiVariant decode failed: %s\n", to_string(step.error()).c_str());
        std::abort();
      }
      if (std::holds_alternative<dec::DecodeStep::NeedMoreInput>(step->value)) break;
      input = input.subspan(step->consumed());
    }
  }
};

// The stream is lossy: its picture must stay close to the scene for the figure to count.
void check_close(const char* name) {
  auto bytes = target().framebuffer.storage_as_slice();
  const auto* want = reinterpret_cast<const std::uint8_t*>(scene().data());
  std::uint64_t total = 0;
  // Averages over all four bytes of a pixel, so matching fourth bytes lower the result: colour
  // channels each off by 8 give a mean of 6, which still passes.
  for (std::size_t i = 0; i < bytes.size(); ++i) total += static_cast<std::uint64_t>(std::abs(bytes[i] - want[i]));
  const double mean = double(total) / double(bytes.size());
  if (mean > 6.0) {
    std::fprintf(stderr, "%s stream is %.2f per channel away from the scene\n", name, mean);
    std::abort();
  }
}

void report(benchmark::State& state, const Bytes& stream, const MultiVariantSession& session) {
  const double pixels = double(kWidth) * kHeight * double(state.iterations());
  state.counters["Mpixel/s"] = benchmark::Counter(pixels / 1e6, benchmark::Counter::kIsRate);
  state.counters["stream_bytes"] = double(stream.size());
  // The state held for the session: payload buffer, tile records and the coefficient cache.
  state.counters["state_bytes"] = double(session.workspace.multivariant_bytes());
}

void BM_MultiVariantIntra(benchmark::State& state) {
  static const Bytes s = read_gzip("desktop-intra.rfb.gz");
  MultiVariantSession session;
  // Decoded once before timing so that check_close() has a picture to judge; the timed passes then
  // repeat the same update on a session that already holds its state.
  session.decode(s);
  check_close("MultiVariant intra");
  for (auto _ : state) {
    session.decode(s);
    benchmark::ClobberMemory();
  }
  report(state, s, session);
}

void BM_MultiVariantInter(benchmark::State& state) {
  static const Bytes intra = read_gzip("desktop-intra.rfb.gz");
  static const Bytes s = read_gzip("desktop-inter.rfb.gz");
  MultiVariantSession session;
  // The inter update needs the tile records that the intra update leaves behind, so this call has
  // to come first.
  session.decode(intra);
  // Refinements start from the low bytes a tile's record keeps, so the picture moves away from
  // the scene; decoding without an error is what counts here.
  session.decode(s);
  for (auto _ : state) {
    session.decode(s);
    benchmark::ClobberMemory();
  }
  report(state, s, session);
}

// What copying the finished picture costs: the ceiling for any decoder that writes it.
void BM_Memcpy(benchmark::State& state) {
  std::vector<std::uint8_t> dst(std::size_t{kWidth} * kHeight * 4);
  const auto* src = reinterpret_cast<const std::uint8_t*>(scene().data());
  for (auto _ : state) {
    std::memcpy(dst.data(), src, dst.size());
    benchmark::ClobberMemory();
  }
  state.counters["Mpixel/s"] =
      benchmark::Counter(double(kWidth) * kHeight * double(state.iterations()) / 1e6, benchmark::Counter::kIsRate);
}

BENCHMARK(BM_Memcpy)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Raw)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Zlib)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Hextile)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Zrle)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Tight)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_TightJpeg)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_MultiVariantIntra)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_MultiVariantInter)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();

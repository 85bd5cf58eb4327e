// Helpers for decoder tests and benchmarks: a byte-stream builder for server messages, a
// persistent deflate stream, a JPEG encoder, and a harness that runs a decoder over a heap
// framebuffer.
#pragma once

#include <cstdio>

#include <jpeglib.h>
#include <zlib.h>

#include <cstdint>
#include <cstring>
#include <expected>
#include <functional>
#include <memory>
#include <ostream>
#include <span>
#include <stdexcept>
#include <string>
#include <vector>

#include "framebuffer/framebuffer.hpp"
#include "rfb_protocol/decoder/decoder.hpp"
#include "rfb_protocol/decoder/framebuffer_sink.hpp"
#include "rfb_protocol/decoder/workspace.hpp"

namespace rfb_test {

using Bytes = std::vector<std::uint8_t>;
namespace dec = rfb_protocol::decoder;

// A JPEG of w x h pixels of `components` samples each in `space`, at `quality`; `fill(y, row)`
// writes row y, and `adjust` may change the compressor's settings (sampling, progression) before
// it starts.
inline Bytes encode_jpeg(std::uint32_t w, std::uint32_t h, int components, J_COLOR_SPACE space, int quality,
                         const std::function<void(std::uint32_t, std::uint8_t*)>& fill,
                         const std::function<void(jpeg_compress_struct&)>& adjust = nullptr) {
  jpeg_compress_struct c{};
  jpeg_error_mgr err{};
  c.err = jpeg_std_error(&err);
  jpeg_create_compress(&c);
  unsigned char* out = nullptr;
  unsigned long size = 0;
  jpeg_mem_dest(&c, &out, &size);
  c.image_width = w;
  c.image_height = h;
  c.input_components = components;
  c.in_color_space = space;
  jpeg_set_defaults(&c);
  jpeg_set_quality(&c, quality, TRUE);
  if (adjust) adjust(c);
  jpeg_start_compress(&c, TRUE);
  std::vector<std::uint8_t> row(std::size_t{w} * static_cast<std::size_t>(components));
  while (c.next_scanline < h) {
    fill(c.next_scanline, row.data());
    JSAMPROW r = row.data();
    jpeg_write_scanlines(&c, &r, 1);
  }
  jpeg_finish_compress(&c);
  Bytes result(out, out + size);
  jpeg_destroy_compress(&c);
  std::free(out);
  return result;
}

struct Builder {
  Bytes bytes;

  Builder& u8(std::uint8_t v) {
    bytes.push_back(v);
    return *this;
  }
  Builder& u16(std::uint16_t v) { return u8(v >> 8).u8(v & 0xFF); }
  Builder& u32(std::uint32_t v) { return u16(v >> 16).u16(v & 0xFFFF); }
  Builder& s32(std::int32_t v) { return u32(static_cast<std::uint32_t>(v)); }
  Builder& raw(std::span<const std::uint8_t> b) {
    bytes.insert(bytes.end(), b.begin(), b.end());
    return *this;
  }
  Builder& raw(std::initializer_list<std::uint8_t> b) { return raw(std::span(b.begin(), b.size())); }
  Builder& update(std::uint16_t count) { return u8(0).u8(0).u16(count); }
  Builder& rect(std::uint16_t x, std::uint16_t y, std::uint16_t w, std::uint16_t h, std::int32_t encoding) {
    return u16(x).u16(y).u16(w).u16(h).s32(encoding);
  }
  // A pixel in the native 32-bit little-endian format (blue, green, red, padding).
  Builder& pixel(std::uint32_t argb) {
    return u8(argb & 0xFF).u8((argb >> 8) & 0xFF).u8((argb >> 16) & 0xFF).u8(0);
  }
  // A ZRLE CPIXEL or Tight TPIXEL for the native format: three bytes.
  Builder& cpixel(std::uint32_t argb) { return u8(argb & 0xFF).u8((argb >> 8) & 0xFF).u8((argb >> 16) & 0xFF); }
  Builder& tpixel(std::uint32_t argb) { return u8((argb >> 16) & 0xFF).u8((argb >> 8) & 0xFF).u8(argb & 0xFF); }
  Builder& compact(std::uint32_t n) {
    u8((n & 0x7F) | (n > 0x7F ? 0x80 : 0));
    if (n > 0x7F) {
      u8(((n >> 7) & 0x7F) | (n > 0x3FFF ? 0x80 : 0));
      if (n > 0x3FFF) u8(n >> 14);
    }
    return *this;
  }
};

// A deflate stream that lives across rectangles, as a server's does.
class Deflater {
 public:
  explicit Deflater(int level = 6) {
    if (deflateInit(&z_, level) != Z_OK) throw std::runtime_error("deflateInit");
  }
  ~Deflater() { deflateEnd(&z_); }
  Deflater(const Deflater&) = delete;
  Deflater& operator=(const Deflater&) = delete;

  Bytes chunk(std::span<const std::uint8_t> in, int flush = Z_SYNC_FLUSH) {
    Bytes out(deflateBound(&z_, in.size()) + 64);
    z_.next_in = const_cast<Bytef*>(in.data());
    z_.avail_in = static_cast<uInt>(in.size());
    std::size_t produced = 0;
    for (;;) {
      z_.next_out = out.data() + produced;
      z_.avail_out = static_cast<uInt>(out.size() - produced);
      deflate(&z_, flush);
      produced = out.size() - z_.avail_out;
      if (z_.avail_out != 0) break;
      out.resize(out.size() * 2);
    }
    // Not resize: g++ 12 at -O1 reads a resize here as a possible huge growth and warns.
    out.erase(out.begin() + produced, out.end());
    return out;
  }
  void reset() { deflateReset(&z_); }

 private:
  z_stream z_{};
};

inline Bytes deflate_once(std::span<const std::uint8_t> in) {
  Deflater d;
  return d.chunk(in, Z_FINISH);
}

inline rfb_protocol::types::PixelFormat native_format() { return {}; }

struct Run {
  std::vector<dec::DecodedItem> items;
  std::vector<dec::DecodeStep> steps;
  std::optional<rfb_protocol::ProtocolError> error;
  std::size_t consumed = 0;
};

// A decoder over a heap framebuffer with its workspace and sink.
class Harness {
 public:
  Harness(std::uint32_t width, std::uint32_t height, rfb_protocol::types::PixelFormat format = native_format(),
          dec::DecoderLimits limits = {}, dec::Inflater inflater = dec::default_inflater())
      : framebuffer_(make_framebuffer(width, height)),
        sink_(framebuffer_),
        workspace_(width, inflater),
        decoder_(make_decoder(format, width, height, limits)) {}

  // Feeds `input` in pieces of at most `chunk` bytes (0: everything at once), as a socket
  // would deliver it, until the input is used up or an error occurs.
  Run feed(std::span<const std::uint8_t> input, std::size_t chunk = 0, bool keep_steps = false) {
    Run run;
    Bytes pending;
    std::size_t start = 0;  // what the decoder used of `pending`, dropped before more is added
    std::size_t offset = 0;
    for (;;) {
      if (chunk == 0) {
        pending.insert(pending.end(), input.begin() + offset, input.end());
        offset = input.size();
      }
      for (;;) {
        dec::DecodeBudget budget;
        auto step = decoder_.next(std::span(pending).subspan(start), sink_, workspace_, budget);
        if (!step) {
          run.error = step.error();
          return run;
        }
        if (keep_steps) run.steps.push_back(*step);
        if (auto* i = std::get_if<dec::DecodeStep::Item>(&step->value)) run.items.push_back(i->item);
        if (std::holds_alternative<dec::DecodeStep::NeedMoreInput>(step->value)) break;
        if (std::holds_alternative<dec::DecodeStep::BudgetExhausted>(step->value)) return run;
        std::size_t used = step->consumed();
        start += used;
        run.consumed += used;
      }
      if (offset >= input.size()) return run;
      pending.erase(pending.begin(), pending.begin() + static_cast<std::ptrdiff_t>(start));
      start = 0;
      std::size_t n = std::min(chunk, input.size() - offset);
      pending.insert(pending.end(), input.begin() + offset, input.begin() + offset + n);
      offset += n;
    }
  }

  std::expected<dec::DecodeStep, rfb_protocol::ProtocolError> step(std::span<const std::uint8_t> input,
                                                                   dec::DecodeBudget budget = {}) {
    return decoder_.next(input, sink_, workspace_, budget);
  }
  std::expected<dec::DecodeStep, rfb_protocol::ProtocolError> step_with(std::span<const std::uint8_t> input,
                                                                        dec::DecodeBudget& budget) {
    return decoder_.next(input, sink_, workspace_, budget);
  }

  std::uint32_t pixel(std::uint32_t x, std::uint32_t y) const {
    std::uint32_t v;
    std::memcpy(&v, framebuffer_.storage_as_slice().data() + y * framebuffer_.stride() + x * 4, 4);
    return v;
  }
  framebuffer::Framebuffer& framebuffer() { return framebuffer_; }
  dec::FramebufferSink& sink() { return sink_; }
  dec::DecodeWorkspace& workspace() { return workspace_; }
  dec::Decoder& decoder() { return decoder_; }

 private:
  static framebuffer::Framebuffer make_framebuffer(std::uint32_t w, std::uint32_t h) {
    auto fb = framebuffer::Framebuffer::create(std::make_shared<framebuffer::HeapStorageProvider>(), w, h);
    if (!fb) throw std::runtime_error("framebuffer");
    return std::move(*fb);
  }
  static dec::Decoder make_decoder(const rfb_protocol::types::PixelFormat& f, std::uint32_t w, std::uint32_t h,
                                   const dec::DecoderLimits& l) {
    auto d = dec::Decoder::create(f, w, h, l);
    if (!d) throw std::runtime_error("decoder");
    return std::move(*d);
  }

  framebuffer::Framebuffer framebuffer_;
  dec::FramebufferSink sink_;
  dec::DecodeWorkspace workspace_;
  dec::Decoder decoder_;
};

inline rfb_protocol::ProtocolError limit(rfb_protocol::LimitName n) { return rfb_protocol::ProtocolError::limit_exceeded(n); }
inline rfb_protocol::ProtocolError malformed(rfb_protocol::MalformedName n) {
  return rfb_protocol::ProtocolError::malformed(n);
}

}  // namespace rfb_test

namespace rfb_protocol {
// Readable failures in test output.
inline void PrintTo(const ProtocolError& error, std::ostream* os) { *os << to_string(error); }
}  // namespace rfb_protocol

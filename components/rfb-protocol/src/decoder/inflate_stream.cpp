#include "inflate_stream.hpp"

#include <algorithm>
#include <limits>

#include "logging/log.hpp"

namespace rfb_protocol::decoder::detail {

namespace {
constexpr std::size_t kMaxChunk = std::numeric_limits<uInt>::max();
}

InflateStream::InflateStream() {
  if (inflateInit(&stream_) != Z_OK) logging::panic("zlib inflate stream could not be created");
  ready_ = true;
}

InflateStream::~InflateStream() {
  if (ready_) inflateEnd(&stream_);
}

void InflateStream::reset() {
  inflateReset(&stream_);
  ended_ = false;
}

InflateStream::Result InflateStream::inflate(const std::uint8_t* input, std::size_t input_size, std::uint8_t* output,
                                             std::size_t output_size) {
  Result result;
  // A finished stream takes nothing more, so whatever follows its end stalls it.
  if (ended_) return result;
  stream_.next_in = const_cast<Bytef*>(input);
  stream_.avail_in = static_cast<uInt>(std::min(input_size, kMaxChunk));
  stream_.next_out = output;
  stream_.avail_out = static_cast<uInt>(std::min(output_size, kMaxChunk));
  const uInt in_before = stream_.avail_in;
  const uInt out_before = stream_.avail_out;
  int rc = ::inflate(&stream_, Z_SYNC_FLUSH);
  result.consumed = in_before - stream_.avail_in;
  result.produced = out_before - stream_.avail_out;
  stream_.next_in = nullptr;
  stream_.next_out = nullptr;
  if (rc == Z_STREAM_END) {
    ended_ = true;
  } else if (rc != Z_OK && rc != Z_BUF_ERROR) {
    result.status = Status::Error;
  }
  return result;
}

std::optional<std::vector<std::uint8_t>> inflate_exact(std::span<const std::uint8_t> input, std::size_t expected) {
  z_stream s{};
  if (inflateInit(&s) != Z_OK) return std::nullopt;
  // One spare byte shows a stream that expands beyond what was announced.
  std::vector<std::uint8_t> out(expected + 1);
  std::size_t in_pos = 0;
  std::size_t out_pos = 0;
  bool ok = true;
  for (;;) {
    s.next_in = const_cast<Bytef*>(input.data() + in_pos);
    s.avail_in = static_cast<uInt>(std::min(input.size() - in_pos, kMaxChunk));
    s.next_out = out.data() + out_pos;
    s.avail_out = static_cast<uInt>(std::min(out.size() - out_pos, kMaxChunk));
    uInt in_before = s.avail_in, out_before = s.avail_out;
    int rc = ::inflate(&s, Z_SYNC_FLUSH);
    in_pos += in_before - s.avail_in;
    out_pos += out_before - s.avail_out;
    if (rc == Z_STREAM_END) break;
    if (rc != Z_OK && rc != Z_BUF_ERROR) {
      ok = false;
      break;
    }
    if (in_before == s.avail_in && out_before == s.avail_out) break;
    if (out_pos == out.size()) break;
  }
  inflateEnd(&s);
  if (!ok || out_pos != expected) return std::nullopt;
  out.resize(expected);
  return out;
}

}  // namespace rfb_protocol::decoder::detail

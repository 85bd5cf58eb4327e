// Independent zlib round trips for checking the codec's compressed payloads.
#pragma once

#include <zlib.h>

#include <cstdint>
#include <span>
#include <stdexcept>
#include <vector>

namespace rfb_protocol::testing {

inline std::vector<std::uint8_t> zlib_compress(std::span<const std::uint8_t> plain) {
  // compressBound gives the worst case, so compress2 cannot run out of room. size then becomes the
  // real length, used for the trim below.
  uLongf size = compressBound(static_cast<uLong>(plain.size()));
  std::vector<std::uint8_t> out(size);
  if (compress2(out.data(), &size, plain.data(), static_cast<uLong>(plain.size()), 6) != Z_OK) {
    throw std::runtime_error("compress2 failed");
  }
  out.resize(size);
  return out;
}

// Inflates everything the stream yields, finished or not.
inline std::vector<std::uint8_t> zlib_inflate(std::span<const std::uint8_t> compressed) {
  z_stream zs{};
  if (inflateInit(&zs) != Z_OK) throw std::runtime_error("inflateInit failed");
  std::vector<std::uint8_t> out;
  // zlib declares next_in without const by default, but inflate does not write to its input.
  zs.next_in = const_cast<Bytef*>(compressed.data());
  zs.avail_in = static_cast<uInt>(compressed.size());
  std::uint8_t chunk[4096];
  int ret = Z_OK;
  // Goes on while input is left or the chunk came back full, since more output may then be
  // waiting.
  do {
    zs.next_out = chunk;
    zs.avail_out = sizeof chunk;
    ret = inflate(&zs, Z_SYNC_FLUSH);
    out.insert(out.end(), chunk, chunk + (sizeof chunk - zs.avail_out));
  } while (ret == Z_OK && (zs.avail_in > 0 || zs.avail_out == 0));
  inflateEnd(&zs);
  // A sync-flushed stream has no end marker, so Z_OK is a normal finish. Z_BUF_ERROR only means
  // that no further progress was possible.
  if (ret != Z_OK && ret != Z_STREAM_END && ret != Z_BUF_ERROR) throw std::runtime_error("inflate failed");
  return out;
}

}  // namespace rfb_protocol::testing

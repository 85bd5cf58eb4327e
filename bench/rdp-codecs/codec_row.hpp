// One row of the codec table: a payload both sides decode into 32-bit pixels, and what the
// pictures they make must have in common before the row is timed. Also the checked-in pictures
// the payloads are made from, and the build tree's cache of made payloads.
#pragma once

#include <cstdint>
#include <functional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace codec_bench {

inline constexpr std::uint32_t width = 1920, height = 1080;
using Bytes = std::vector<std::uint8_t>;

// The column being measured, fixed before the rows are made.
struct Column {
  bool threaded = false;
  // Our decode threads: none single-thread, the session's default threaded.
  std::size_t our_threads() const;
  // FreeRDP's context flags: no threads single-thread, its thread pool threaded.
  std::uint32_t freerdp_threading() const;
};

// One side of a row: decode the payload, then show the picture it made.
struct Side {
  std::function<bool()> decode;
  std::function<std::span<const std::uint8_t>()> picture;
};

struct Row {
  std::string name;
  // Pixels (bytes for ZGFX) one decode yields.
  std::uint64_t units = std::uint64_t{width} * height;
  bool bytes = false;
  // How far a colour byte may differ, and whether the fourth byte counts: FreeRDP leaves it
  // unset where the codec carries no alpha.
  int bound = 0;
  bool alpha = true;
  // Where the two sides rebuild colour their own ways (AVC): both pictures against this source,
  // ours no further from it than FreeRDP's less 0.1 dB, instead of the byte bound.
  std::function<const Bytes&()> source;
  // Rows whose two sides spend most of their time in libavcodec print its share.
  bool library_share = false;
  std::function<Side()> ours, freerdp;
};

template <typename T>
std::span<const std::uint8_t> view(const T& bytes) {
  return {bytes.data(), bytes.size()};
}

// The checked-in 1920 x 1080 pictures, BGRA with opaque alpha, top row first.
enum class Picture { photo, text_ui, desktop };
const Bytes& picture(Picture which);
std::string_view picture_name(Picture which);
inline constexpr Picture all_pictures[] = {Picture::photo, Picture::text_ui, Picture::desktop};

// A payload made by `make` from `source` once, then read back from the build tree: FreeRDP's
// encoders take seconds on these pictures. Keyed by name, the source's bytes and FreeRDP's
// version.
Bytes cached_payload(const std::string& name, std::span<const std::uint8_t> source, const std::function<Bytes()>& make);

// Several payloads as one, for the cache.
Bytes pack(const std::vector<Bytes>& parts);
std::vector<Bytes> unpack(std::span<const std::uint8_t> packed);

std::uint32_t read_le(std::span<const std::uint8_t> bytes, std::size_t at, int count);
void append_le(Bytes& out, std::uint32_t value, int count);

std::vector<Row> codec_rows(const Column& column);
std::vector<Row> avc_rows(const Column& column);

// Time spent inside libavcodec's decoding calls, by every thread, since the process started.
std::uint64_t library_nanoseconds();

}  // namespace codec_bench

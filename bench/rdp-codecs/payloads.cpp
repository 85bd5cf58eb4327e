/*
 * Supplies the inputs of the codec measurements: pictures decoded from PNG into BGRA pixels, and
 * payloads made from source bytes and kept on disk between runs. A cache entry is one block of
 * bytes; pack and unpack turn a list of blocks into one and back, with the little-endian helpers
 * handling the lengths. A Column's threaded flag becomes each side's own thread setting here.
 */
#include "codec_row.hpp"

#include "session_core/decode_threads.hpp"

#include <freerdp/codec/rfx.h>
#include <freerdp/freerdp.h>
#include <png.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>

namespace codec_bench {

std::size_t Column::our_threads() const { return threaded ? session_core::default_decode_threads() : 0; }
std::uint32_t Column::freerdp_threading() const { return threaded ? 0 : THREADING_FLAGS_DISABLE_THREADS; }

std::string_view picture_name(Picture which) {
  switch (which) {
    case Picture::photo: return "photo";
    case Picture::text_ui: return "text_ui";
    case Picture::desktop: return "desktop";
  }
  return {};
}

namespace {

Bytes load_png(Picture which) {
  const std::string path = std::string(BENCH_IMAGES_DIR) + "/" + std::string(picture_name(which)) + ".png";
  png_image image{};
  image.version = PNG_IMAGE_VERSION;
  Bytes out;
  if (png_image_begin_read_from_file(&image, path.c_str())) {
    image.format = PNG_FORMAT_BGRA;
    out.resize(PNG_IMAGE_SIZE(image));
    if (!png_image_finish_read(&image, nullptr, out.data(), 0, nullptr)) out.clear();
  }
  // One check covers every failure: a file that does not open or decode leaves out empty, and a
  // picture of another size fails on its dimensions.
  if (image.width != width || image.height != height || out.size() != std::size_t{width} * height * 4) {
    std::fprintf(stderr, "bench_rdp_codecs: %s is not a readable %ux%u picture\n", path.c_str(), width, height);
    std::exit(EXIT_FAILURE);
  }
  return out;
}

std::uint64_t fnv1a(std::uint64_t hash, std::span<const std::uint8_t> bytes) {
  for (const std::uint8_t b : bytes) hash = (hash ^ b) * 0x100000001B3ull;
  return hash;
}

}  // namespace

const Bytes& picture(Picture which) {
  // All three load on the first call, whichever is asked for, so one bad file ends the program.
  // The references stay valid until exit.
  static const Bytes photo = load_png(Picture::photo), text_ui = load_png(Picture::text_ui),
                     desktop = load_png(Picture::desktop);
  switch (which) {
    case Picture::photo: return photo;
    case Picture::text_ui: return text_ui;
    case Picture::desktop: return desktop;
  }
  return photo;
}

Bytes cached_payload(const std::string& name, std::span<const std::uint8_t> source, const std::function<Bytes()>& make) {
  const std::string_view version = freerdp_get_version_string();
  // The key covers the source bytes and FreeRDP's version, so a change in either leads to a new
  // file. Anything else make depends on has to show in name, or the old file is returned.
  std::uint64_t key = fnv1a(0xCBF29CE484222325ull, source);
  key = fnv1a(key, {reinterpret_cast<const std::uint8_t*>(version.data()), version.size()});
  const std::filesystem::path folder = PAYLOAD_CACHE_DIR;
  const auto file = folder / (name + "-" + std::to_string(key) + ".bin");
  {
    std::ifstream in(file, std::ios::binary);
    if (in) return Bytes(std::istreambuf_iterator<char>(in), {});
  }
  Bytes made = make();
  // An empty result is not stored, so the next call tries again.
  if (made.empty()) return made;
  // Written aside and renamed, so that a check and a timing run started together never read half.
  std::error_code ignored;
  std::filesystem::create_directories(folder, ignored);
  const auto part = folder / (file.filename().string() + "." + std::to_string(::getpid()));
  {
    std::ofstream out(part, std::ios::binary);
    out.write(reinterpret_cast<const char*>(made.data()), static_cast<std::streamsize>(made.size()));
  }
  std::filesystem::rename(part, file, ignored);
  return made;
}

std::uint32_t read_le(std::span<const std::uint8_t> bytes, std::size_t at, int count) {
  std::uint32_t v = 0;
  // Bytes past the end read as zero. count may be at most 4, the width of the result; bytes 34 12
  // (hex) with count 2 give 0x1234.
  for (int i = 0; i < count && at + i < bytes.size(); ++i) v |= std::uint32_t{bytes[at + i]} << (8 * i);
  return v;
}

void append_le(Bytes& out, std::uint32_t value, int count) {
  for (int i = 0; i < count; ++i) out.push_back(static_cast<std::uint8_t>(value >> (8 * i)));
}

// Each part follows its 4-byte length, so empty parts survive: parts of 3 and 0 bytes give 4 + 3 +
// 4 + 0 = 11 bytes.
Bytes pack(const std::vector<Bytes>& parts) {
  Bytes out;
  for (const Bytes& p : parts) {
    append_le(out, static_cast<std::uint32_t>(p.size()), 4);
    out.insert(out.end(), p.begin(), p.end());
  }
  return out;
}

std::vector<Bytes> unpack(std::span<const std::uint8_t> packed) {
  std::vector<Bytes> parts;
  for (std::size_t at = 0; at + 4 <= packed.size();) {
    const std::size_t size = read_le(packed, at, 4);
    at += 4;
    // A length larger than what is left ends the list; the parts before it are kept.
    if (size > packed.size() - at) break;
    parts.emplace_back(packed.begin() + static_cast<std::ptrdiff_t>(at),
                       packed.begin() + static_cast<std::ptrdiff_t>(at + size));
    at += size;
  }
  return parts;
}

}  // namespace codec_bench

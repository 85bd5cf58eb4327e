// One tile's libavcodec context: Annex B packets in, shared frames out. It reopens only when
// the coded size or chroma format changes, so references survive everything else.
#pragma once

#include <cstdint>
#include <expected>
#include <memory>
#include <span>
#include <string>
#include <vector>

#include "media_native/surface_store.hpp"

namespace media_native::detail {

struct StreamShape {
  std::uint32_t coded_width = 0;
  std::uint32_t coded_height = 0;
  std::uint8_t chroma_format_idc = 0;
  friend bool operator==(const StreamShape&, const StreamShape&) = default;
};

class TileDecoder {
 public:
  enum class Codec : std::uint8_t { H264, Hevc };
  TileDecoder(Codec codec, bool vaapi);
  ~TileDecoder();
  TileDecoder(const TileDecoder&) = delete;
  TileDecoder& operator=(const TileDecoder&) = delete;

  // Opens or reopens the context for this shape; `prefix` (HEVC parameter sets from configure)
  // goes in front of the first packet after an open.
  std::expected<void, std::string> prepare(const StreamShape& shape);
  void set_prefix(std::vector<std::uint8_t> prefix);
  // One access unit; the picture it gave, or nothing when it gave none.
  std::expected<std::shared_ptr<const surface_store::DecodedSurface>, std::string> decode(
      std::span<const std::vector<std::uint8_t>> units, std::uint64_t tag);

  unsigned opens() const { return opens_; }
  bool hardware() const { return hardware_; }

 private:
  void close();

  Codec codec_;
  bool vaapi_;
  bool hardware_ = false;
  struct Av;
  std::unique_ptr<Av> av_;
  StreamShape shape_;
  std::vector<std::uint8_t> prefix_;
  bool prefix_due_ = false;
  unsigned opens_ = 0;
  std::vector<std::uint8_t> packet_;
};

bool vaapi_available();

}  // namespace media_native::detail

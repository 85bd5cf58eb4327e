// The planar bitmap codec (MS-RDPEGDI RDP 6.0 bitmap streams): raw or run-length planes of
// red, green and blue or of luma and colour-loss chroma, optionally subsampled, after an alpha
// plane that is read and checked but not shown (pixels come out with alpha 255). Every plane
// size and run is checked against the picture's width and height here.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <span>
#include <string>
#include <vector>

namespace rdp_engine::planar {

// Slow-path and fast-path bitmaps store their rows bottom-up; the pipeline's rows are top-down.
enum class RowOrder : std::uint8_t { TopDown, BottomUp };

struct PlanarError {
  std::string text;
};

// Row buffers kept from one picture to the next: two rows of each run-length plane.
struct PlanarScratch {
  std::vector<std::uint8_t> rows;
};

// The rows of one checked stream, decoded into BGRA a few at a time in the stream's order, so
// that a picture needs no plane-sized buffer. Refers to the stream's bytes and the scratch.
class PlanarRows {
 public:
  // Reads every plane of the stream for width x height pixels, checking its runs and sizes;
  // decodes nothing, so a stream refused here has written no pixel.
  static std::expected<PlanarRows, PlanarError> open(std::span<const std::uint8_t> data, std::uint16_t width,
                                                     std::uint16_t height, PlanarScratch& scratch);

  // The next rows (at most those left) into dst, a row every stride bytes (negative to go up).
  void decode(std::uint8_t* dst, std::ptrdiff_t stride, std::uint32_t rows);

  std::uint32_t rows_left() const { return height_ - next_row_; }

 private:
  struct Plane {
    std::uint32_t width = 0;
    std::uint32_t height = 0;
    const std::uint8_t* raw = nullptr;  // raw planes: the plane's first row in the stream
    std::span<const std::uint8_t> runs;  // run-length planes: the plane's bytes
    std::size_t at = 0;                  // where the next row starts in runs
    std::uint32_t next_row = 0;
    std::uint8_t* row = nullptr;    // the row decoded last
    std::uint8_t* above = nullptr;  // the one before it
    const std::uint8_t* current = nullptr;  // the row given out last
  };

  PlanarRows() = default;
  const std::uint8_t* advance(Plane& plane);

  std::uint32_t width_ = 0;
  std::uint32_t height_ = 0;
  std::uint32_t next_row_ = 0;
  unsigned level_ = 0;
  bool subsampled_ = false;
  std::array<Plane, 3> planes_{};
};

// Decodes width x height pixels into out (resized to width x 4 x height bytes: blue, green,
// red, 255, top row first).
std::expected<void, PlanarError> decode_planar(std::span<const std::uint8_t> data, std::uint16_t width,
                                               std::uint16_t height, RowOrder order, PlanarScratch& scratch,
                                               std::vector<std::uint8_t>& out);

}  // namespace rdp_engine::planar

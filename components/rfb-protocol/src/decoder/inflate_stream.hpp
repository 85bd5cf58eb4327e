// A persistent zlib inflate stream (zlib wrapper, 32 KiB window) and one-shot inflation.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include <zlib.h>

namespace rfb_protocol::decoder::detail {

class InflateStream {
 public:
  InflateStream();
  ~InflateStream();
  InflateStream(const InflateStream&) = delete;
  InflateStream& operator=(const InflateStream&) = delete;

  enum class Status { Ok, Error };
  struct Result {
    Status status = Status::Ok;
    std::size_t consumed = 0;
    std::size_t produced = 0;
  };

  // Feeds input with a sync flush into the output window.
  Result inflate(const std::uint8_t* input, std::size_t input_size, std::uint8_t* output, std::size_t output_size);
  // Back to a fresh stream expecting a new zlib header.
  void reset();

 private:
  z_stream stream_{};
  bool ready_ = false;
  bool ended_ = false;
};

// Inflates a whole buffer with a fresh stream; the result must be exactly `expected` bytes.
std::optional<std::vector<std::uint8_t>> inflate_exact(std::span<const std::uint8_t> input, std::size_t expected);

}  // namespace rfb_protocol::decoder::detail

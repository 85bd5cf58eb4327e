// Reads a payload most significant bit first, through a 64-bit window refilled from the byte
// the next bit is in.
#pragma once

#include <cstdint>
#include <expected>
#include <span>

#include "../errors.hpp"

namespace rfb_protocol::mvs {

using decoder::detail::Failure;
template <class T>
using Result = std::expected<T, ProtocolError>;

inline Failure bitstream_end() { return decoder::detail::malformed("MultiVariant bitstream"); }

class BitReader {
 public:
  BitReader() = default;
  BitReader(std::span<const std::uint8_t> bytes, std::uint64_t bit_position) : bytes_(bytes), position_(bit_position) {
    refill();
  }

  std::uint64_t position() const { return position_; }
  std::uint64_t bits_left() const {
    std::uint64_t total = std::uint64_t{bytes_.size()} * 8;
    return position_ < total ? total - position_ : 0;
  }

  // The next n bits (1 to 32) without consuming them, zero past the end.
  std::uint32_t peek(unsigned n) {
    if (valid_ < n) refill();
    return static_cast<std::uint32_t>(window_ >> (64 - n));
  }
  Result<std::uint32_t> read(unsigned n) {
    if (n == 0) return 0u;
    if (valid_ < n) {
      refill();
      if (valid_ < n) return bitstream_end();
    }
    auto v = static_cast<std::uint32_t>(window_ >> (64 - n));
    consume(n);
    return v;
  }
  Result<bool> bit() {
    auto v = read(1);
    if (!v) return std::unexpected(v.error());
    return *v != 0;
  }
  // Consumes n bits already seen through peek and known to be there.
  void consume(unsigned n) {
    window_ = n >= 64 ? 0 : window_ << n;
    valid_ -= n;
    position_ += n;
  }
  // The number of 1 bits before the next 0, at most `limit`; the 0 is not consumed.
  Result<unsigned> count_ones(unsigned limit) {
    unsigned k = 0;
    for (;;) {
      if (valid_ == 0) {
        refill();
        if (valid_ == 0) return bitstream_end();
      }
      std::uint64_t inverted = ~window_;
      unsigned run = inverted == 0 ? 64u : static_cast<unsigned>(__builtin_clzll(inverted));
      if (run > valid_) run = valid_;
      if (k + run >= limit) {
        // Only the ones up to the limit matter to the caller.
        return limit;
      }
      k += run;
      consume(run);
      if (valid_ > 0) return k;
    }
  }

 private:
  void refill() {
    std::uint64_t byte = position_ / 8;
    unsigned shift = static_cast<unsigned>(position_ % 8);
    std::uint64_t size = bytes_.size();
    if (byte >= size) {
      window_ = 0;
      valid_ = 0;
      return;
    }
    std::uint64_t available = size - byte;
    std::uint64_t w = 0;
    unsigned count = available >= 8 ? 8u : static_cast<unsigned>(available);
    for (unsigned i = 0; i < count; ++i) w |= std::uint64_t{bytes_[byte + i]} << (56 - 8 * i);
    window_ = w << shift;
    valid_ = count * 8 - shift;
  }

  std::span<const std::uint8_t> bytes_;
  std::uint64_t position_ = 0;
  std::uint64_t window_ = 0;
  unsigned valid_ = 0;
};

}  // namespace rfb_protocol::mvs

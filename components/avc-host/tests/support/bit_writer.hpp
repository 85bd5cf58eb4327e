// Writes H.264/H.265 syntax for tests: fixed-width fields, Exp-Golomb codes, the stop bit and
// emulation prevention, so a test states its stream element by element.
#pragma once

#include <cstdint>
#include <vector>

namespace bitstream_test {

class BitWriter {
 public:
  BitWriter& bits(std::uint64_t value, unsigned n) {
    for (unsigned i = n; i-- > 0;) bit((value >> i) & 1u);
    return *this;
  }
  BitWriter& flag(bool value) { return bit(value); }
  BitWriter& ue(std::uint64_t value) {
    const std::uint64_t code = value + 1;
    unsigned length = 0;
    while ((code >> length) > 1) ++length;
    bits(0, length);
    return bits(code, length + 1);
  }
  BitWriter& se(std::int64_t value) { return ue(value > 0 ? 2 * static_cast<std::uint64_t>(value) - 1 : 2 * static_cast<std::uint64_t>(-value)); }
  // rbsp_trailing_bits: a 1 and zeros to the byte boundary.
  BitWriter& stop() {
    bit(true);
    while (count_ % 8) bit(false);
    return *this;
  }
  BitWriter& align_zero() {
    while (count_ % 8) bit(false);
    return *this;
  }

  std::vector<std::uint8_t> rbsp() const { return bytes_; }
  std::size_t size_bits() const { return count_; }

  // A NAL unit: the header bytes, then the RBSP with emulation prevention inserted.
  std::vector<std::uint8_t> nal(std::vector<std::uint8_t> header) const {
    unsigned zeros = 0;
    for (std::uint8_t byte : bytes_) {
      if (zeros >= 2 && byte <= 3) {
        header.push_back(3);
        zeros = 0;
      }
      header.push_back(byte);
      zeros = byte == 0 ? zeros + 1 : 0;
    }
    return header;
  }

 private:
  BitWriter& bit(bool value) {
    if (count_ % 8 == 0) bytes_.push_back(0);
    if (value) bytes_.back() |= static_cast<std::uint8_t>(0x80u >> (count_ % 8));
    ++count_;
    return *this;
  }

  std::vector<std::uint8_t> bytes_;
  std::size_t count_ = 0;
};

}  // namespace bitstream_test

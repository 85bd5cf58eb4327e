// MSB-first reading of an RBSP with the Exp-Golomb codes of H.264.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string_view>
#include <vector>

#include "avc_host/error.hpp"

namespace avc_host::bits {

// The RBSP of a NAL unit's payload: emulation prevention bytes removed.
std::vector<std::uint8_t> unescape(std::span<const std::uint8_t> payload);

class BitReader {
 public:
  explicit BitReader(std::span<const std::uint8_t> rbsp) : data_(rbsp) {}

  Result<std::uint32_t> read_bits(unsigned n);
  Result<bool> read_flag();
  Result<std::uint32_t> read_ue();
  Result<std::int32_t> read_se();
  Result<std::uint32_t> read_ue_max(std::string_view name, std::uint32_t max);
  Result<std::int32_t> read_se_in(std::string_view name, std::int32_t min, std::int32_t max);
  Result<void> skip_bits(std::size_t n);

  std::size_t position() const { return position_; }
  // True while a 1 bit other than the stop bit remains (more_rbsp_data).
  bool more_rbsp_data() const;

 private:
  std::span<const std::uint8_t> data_;
  std::size_t position_ = 0;
};

// A reader whose first failure sticks: later reads give 0 and leave it in place, so a parser reads
// straight through the syntax and checks once where it must stop.
class Fields {
 public:
  explicit Fields(std::span<const std::uint8_t> rbsp) : reader_(rbsp) {}

  std::uint32_t bits(unsigned n) { return take(reader_.read_bits(n)); }
  bool flag() { return take(reader_.read_bits(1)) != 0; }
  std::uint32_t ue() { return take(reader_.read_ue()); }
  std::int32_t se() { return take(reader_.read_se()); }
  std::uint32_t ue_max(std::string_view name, std::uint32_t max) { return take(reader_.read_ue_max(name, max)); }
  std::int32_t se_in(std::string_view name, std::int32_t min, std::int32_t max) {
    return take(reader_.read_se_in(name, min, max));
  }
  void skip(std::size_t n) {
    if (ok()) take(reader_.skip_bits(n));
  }
  void refuse(Error error) {
    if (ok()) error_ = std::move(error);
  }

  bool ok() const { return !error_; }
  const Error& error() const { return *error_; }
  std::size_t position() const { return reader_.position(); }
  bool more_rbsp_data() const { return reader_.more_rbsp_data(); }

 private:
  template <class T>
  T take(Result<T> result) {
    if (!ok()) return T{};
    if (!result) {
      error_ = result.error();
      return T{};
    }
    return *result;
  }
  void take(Result<void> result) {
    if (!result) error_ = result.error();
  }

  BitReader reader_;
  std::optional<Error> error_;
};

}  // namespace avc_host::bits

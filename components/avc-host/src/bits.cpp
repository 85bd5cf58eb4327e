#include "avc_host/bits.hpp"

namespace avc_host::bits {

std::vector<std::uint8_t> unescape(std::span<const std::uint8_t> payload) {
  std::vector<std::uint8_t> out;
  out.reserve(payload.size());
  unsigned zeros = 0;
  for (std::uint8_t byte : payload) {
    if (zeros >= 2 && byte == 0x03) {
      zeros = 0;
      continue;
    }
    zeros = byte == 0 ? zeros + 1 : 0;
    out.push_back(byte);
  }
  return out;
}

Result<std::uint32_t> BitReader::read_bits(unsigned n) {
  if (n > 32) return fail(Error::truncated());
  if (data_.size() * 8 - position_ < n) return fail(Error::truncated());
  std::uint32_t value = 0;
  for (unsigned i = 0; i < n; ++i) {
    const std::uint8_t byte = data_[position_ >> 3];
    value = (value << 1) | ((byte >> (7 - (position_ & 7))) & 1u);
    ++position_;
  }
  return value;
}

Result<bool> BitReader::read_flag() {
  auto bit = read_bits(1);
  if (!bit) return fail(bit.error());
  return *bit != 0;
}

Result<void> BitReader::skip_bits(std::size_t n) {
  if (data_.size() * 8 - position_ < n) return fail(Error::truncated());
  position_ += n;
  return {};
}

Result<std::uint32_t> BitReader::read_ue() {
  unsigned zeros = 0;
  for (;;) {
    auto bit = read_bits(1);
    if (!bit) return fail(bit.error());
    if (*bit) break;
    if (++zeros >= 32) return fail(Error::malformed_exp_golomb());
  }
  auto rest = read_bits(zeros);
  if (!rest) return fail(rest.error());
  const std::uint64_t value = ((std::uint64_t{1} << zeros) - 1) + *rest;
  if (value > UINT32_MAX) return fail(Error::malformed_exp_golomb());
  return static_cast<std::uint32_t>(value);
}

Result<std::int32_t> BitReader::read_se() {
  auto code = read_ue();
  if (!code) return fail(code.error());
  const std::uint64_t k = *code;
  if (k & 1) {
    const std::uint64_t positive = (k + 1) / 2;
    if (positive > INT32_MAX) return fail(Error::malformed_exp_golomb());
    return static_cast<std::int32_t>(positive);
  }
  return static_cast<std::int32_t>(-static_cast<std::int64_t>(k / 2));
}

Result<std::uint32_t> BitReader::read_ue_max(std::string_view name, std::uint32_t max) {
  auto value = read_ue();
  if (!value) return value;
  if (*value > max) return fail(Error::out_of_range(std::string(name), *value));
  return value;
}

Result<std::int32_t> BitReader::read_se_in(std::string_view name, std::int32_t min, std::int32_t max) {
  auto value = read_se();
  if (!value) return value;
  if (*value < min || *value > max) return fail(Error::out_of_range(std::string(name), *value));
  return value;
}

bool BitReader::more_rbsp_data() const {
  std::size_t last = data_.size();
  while (last > 0 && data_[last - 1] == 0) --last;
  if (last == 0) return false;
  const std::uint8_t byte = data_[last - 1];
  unsigned trailing = 0;
  while (((byte >> trailing) & 1u) == 0) ++trailing;
  const std::size_t stop_bit = (last - 1) * 8 + (7 - trailing);
  return position_ < stop_bit;
}

}  // namespace avc_host::bits

// The coefficient readers on arbitrary bytes. The first byte picks the reader: RLGR1 into a full
// plane, or one upgrade pass of SRL and raw bits over every band of a plane whose signs come from
// the second half of the input; then the plane goes through both inverse transforms.
#include "rdp_engine/wavelet/wavelet.hpp"

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>

using namespace rdp_engine::wavelet;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) {
    return 0;
  }
  std::array<std::int16_t, plane_size> plane{};
  std::array<std::int16_t, plane_size> scratch{};
  const std::span<const std::uint8_t> bytes(data + 1, size - 1);
  const bool reduce_extrapolate = data[0] & 2;
  const BandLayout& layout = reduce_extrapolate ? REDUCE_EXTRAPOLATE_BANDS : STANDARD_BANDS;
  if (data[0] & 1) {
    decode_rlgr_coefficients(bytes, plane);
    decode_ll3_differential(plane, layout);
    ComponentQuant quant{};
    quant.fill(static_cast<std::uint8_t>(6 + (data[0] >> 4)));
    dequantise(plane, layout, quant, ComponentQuant{});
  } else {
    const auto half = bytes.size() / 2;
    decode_rlgr_coefficients(bytes.subspan(half), plane);
    SignPlane signs;
    record_signs(plane, signs);
    SrlReader srl(bytes.first(half / 2));
    RawBitReader raw(bytes.subspan(half / 2, half - half / 2));
    const unsigned num_bits = 1 + (data[0] >> 4) % 15;
    for (std::size_t band = 0; band < band_count; ++band) {
      refine_band(plane, signs, layout, band, num_bits, (data[0] >> 2) & 3, srl, raw);
    }
  }
  if (reduce_extrapolate) {
    reconstruct_reduce_extrapolate(plane, scratch);
  } else {
    inverse_dwt_standard(plane, scratch);
  }
  return 0;
}

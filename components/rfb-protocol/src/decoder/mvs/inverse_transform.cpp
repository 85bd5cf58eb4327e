// Dequantization and the 8x8 inverse DCT in 16-bit fixed point: the output is in units of 1/64,
// so a DC-only block of d over a transmitted quantizer q is flat at d x q / 8 samples.
#include "lanes.hpp"

namespace rfb_protocol::mvs {

namespace {

std::int16_t dequantize(std::int16_t coefficient, std::uint16_t quantizer) {
  return sat16(std::int32_t{coefficient} * quantizer);
}

}  // namespace

void inverse_transform_reference(const std::array<std::int16_t, 64>& coefficients,
                                 const std::array<std::uint16_t, 64>& table, SampleBlock& out) {
  // Horizontal pass first: for each vertical frequency, across the horizontal ones.
  std::array<std::int16_t, 64> across{};  // x * 8 + vertical frequency
  for (unsigned v = 0; v < 8; ++v) {
    std::int16_t in[8], res[8];
    for (unsigned u = 0; u < 8; ++u) in[u] = dequantize(coefficients[u * 8 + v], table[u * 8 + v]);
    idct8(in, res);
    for (unsigned x = 0; x < 8; ++x) across[x * 8 + v] = res[x];
  }
  for (unsigned x = 0; x < 8; ++x) {
    std::int16_t in[8], res[8];
    for (unsigned v = 0; v < 8; ++v) in[v] = across[x * 8 + v];
    idct8(in, res);
    for (unsigned y = 0; y < 8; ++y) out[y * 8 + x] = res[y];
  }
}

void inverse_transform(const std::array<std::int16_t, 64>& coefficients, const std::array<std::uint16_t, 64>& table,
                       SampleBlock& out) {
  // Rows of the column-by-column block hold one horizontal frequency each, so the first pass
  // combines whole rows; a transpose turns its result into rows of one vertical frequency.
  // A block of its DC alone is flat at what both passes make of the DC: the case of every
  // chrominance block of an intra tile, and of flat luminance.
  bool dc_only = true;
  for (unsigned e = 1; e < 64 && dc_only; ++e) dc_only = coefficients[e] == 0;
  if (dc_only) {
    std::int16_t d = dequantize(coefficients[0], table[0]);
    out.fill(mulhi_round(mulhi_round(d, 46341), 46341));
    return;
  }
  Row8 in[8], across[8];
  for (unsigned u = 0; u < 8; ++u)
    for (unsigned v = 0; v < 8; ++v) in[u].v[v] = dequantize(coefficients[u * 8 + v], table[u * 8 + v]);
  idct8(in, across);
  Row8 by_frequency[8], rows[8];
  for (unsigned v = 0; v < 8; ++v)
    for (unsigned x = 0; x < 8; ++x) by_frequency[v].v[x] = across[x].v[v];
  idct8(by_frequency, rows);
  for (unsigned y = 0; y < 8; ++y)
    for (unsigned x = 0; x < 8; ++x) out[y * 8 + x] = rows[y].v[x];
}

Samples reconstruct(const CoefficientBlock& block, const QuantizationTables& tables) {
  Samples s;
  inverse_transform(block.y, tables.luminance, s.y);
  inverse_transform(block.cb, tables.chrominance, s.cb);
  inverse_transform(block.cr, tables.chrominance, s.cr);
  return s;
}

}  // namespace rfb_protocol::mvs

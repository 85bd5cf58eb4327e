// The row steps that combine AVC444's two 4:2:0 views into 4:4:4 planes, each in a plain form
// (one sample at a time, as the layout reads) and the form the compositor runs, which must give
// exactly the same bytes. Rows cover columns [left, right) of a plane whose chroma rows hold
// the samples of columns x / 2.
#pragma once

#include <cstdint>

namespace rdp_engine::testing::avc444 {

// Each chroma sample of a 4:2:0 row into both of its columns.
void widen_chroma_row(const std::uint8_t* chroma, std::uint32_t left, std::uint32_t right, std::uint8_t* out);
void widen_chroma_row_reference(const std::uint8_t* chroma, std::uint32_t left, std::uint32_t right, std::uint8_t* out);

// The auxiliary view's chroma row into the odd columns of an even 4:4:4 row.
void odd_columns_row(const std::uint8_t* chroma, std::uint32_t left, std::uint32_t right, std::uint8_t* out);
void odd_columns_row_reference(const std::uint8_t* chroma, std::uint32_t left, std::uint32_t right, std::uint8_t* out);

}  // namespace rdp_engine::testing::avc444

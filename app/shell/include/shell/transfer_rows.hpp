// The rows of the transfers panel and the comparison the application makes before it replaces
// them, so that an unchanged list does not rebuild the panel.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

namespace velmarquin::shell {

struct TransferRow {
  std::string first;
  std::string second;
  std::int32_t number = 0;
  float fraction = 0;
  bool flag = false;
};

// Whether the first `count` rows of both sequences are equal; the caller compared the lengths.
// Fractions compare as floats, so a row with a NaN fraction always differs.
bool ui_rows_equal(const TransferRow* rows_a, const TransferRow* rows_b, std::size_t count);

}  // namespace velmarquin::shell

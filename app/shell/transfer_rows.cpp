#include "shell/transfer_rows.hpp"

namespace velmarquin::shell {

bool ui_rows_equal(const TransferRow* rows_a, const TransferRow* rows_b, std::size_t count) {
  for (std::size_t i = 0; i < count; ++i) {
    const auto& a = rows_a[i];
    const auto& b = rows_b[i];
    if (a.flag != b.flag || a.number != b.number || !(a.fraction == b.fraction) || a.first != b.first ||
        a.second != b.second) {
      return false;
    }
  }
  return true;
}

}  // namespace velmarquin::shell

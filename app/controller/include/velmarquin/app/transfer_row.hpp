// One row of the transfers panel: what the sessions make of a transfer and what the panel's
// model lists.
#pragma once

#include <cstdint>
#include <string>

namespace velmarquin::app {

struct TransferRow {
  std::string name;
  std::string status;
  std::int32_t id = 0;
  float progress = 0.0F;
  bool active = false;

  friend bool operator==(const TransferRow&, const TransferRow&) = default;
};

}  // namespace velmarquin::app

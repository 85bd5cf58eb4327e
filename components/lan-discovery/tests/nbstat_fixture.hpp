// Builds NetBIOS node status answers for tests and benchmarks.
#pragma once

#include <cstdint>
#include <string_view>
#include <vector>

namespace lan_discovery_test {

struct NameEntry {
  std::string_view name;  // bytes, padded with spaces to 15
  std::uint8_t suffix = 0x00;
  bool group = false;
};

// An answer with the full wildcard name (or a compression pointer) and these entries.
inline std::vector<std::uint8_t> nbstat_answer(std::uint16_t id, const std::vector<NameEntry>& entries,
                                               bool pointer_name = false, int announced = -1) {
  std::vector<std::uint8_t> d = {static_cast<std::uint8_t>(id >> 8), static_cast<std::uint8_t>(id), 0x84, 0x00, 0, 0,
                                 0, 1, 0, 0, 0, 0};
  if (pointer_name) {
    d.insert(d.end(), {0xc0, 0x0c});
  } else {
    d.push_back(0x20);
    d.push_back('C');
    d.push_back('K');
    for (int i = 0; i < 30; ++i) d.push_back('A');
    d.push_back(0);
  }
  d.insert(d.end(), {0x00, 0x21, 0x00, 0x01, 0, 0, 0, 0, 0, 0});
  d.push_back(static_cast<std::uint8_t>(announced < 0 ? entries.size() : static_cast<std::size_t>(announced)));
  for (const auto& entry : entries) {
    for (std::size_t i = 0; i < 15; ++i) {
      d.push_back(i < entry.name.size() ? static_cast<std::uint8_t>(entry.name[i]) : ' ');
    }
    d.push_back(entry.suffix);
    d.push_back(entry.group ? 0x84 : 0x04);
    d.push_back(0x00);
  }
  return d;
}

inline std::vector<NameEntry> desktop7() {
  return {{"DESKTOP-7", 0x00, false}, {"DESKTOP-7", 0x20, false}, {"WORKGROUP", 0x00, true}};
}

}  // namespace lan_discovery_test

// What a recording's file name says: WORKLOAD-ENCODING.rfb or .rfb.gz.
#pragma once

#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

namespace vnc_compare {

// The name without its extension.
inline std::string stem(const std::filesystem::path& p) {
  std::string name = p.filename().string();
  for (std::string_view ext : {".rfb.gz", ".rfb"}) {
    if (name.ends_with(ext)) return name.substr(0, name.size() - ext.size());
  }
  return name;
}

// The entry of `table` whose `suffix` ends the name; none when no entry's does.
template <class Encoding>
const Encoding* encoding_of(const std::string& name, const std::vector<Encoding>& table) {
  for (const auto& e : table) {
    if (name.ends_with(e.suffix)) return &e;
  }
  return nullptr;
}

}  // namespace vnc_compare

// Bounds on texts that come from outside (a host's reasons, names) before the UI lays them out.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace ui {

// UTF-8 code points of `text`; a byte that does not continue a sequence starts one.
std::size_t code_points(std::string_view text);

// `text` when it has at most `limit` code points, otherwise its first `keep` code points and
// "…". The cut never falls inside a code point.
std::string limit_code_points(std::string_view text, std::size_t limit, std::size_t keep);

}  // namespace ui

#pragma once

#include <cstddef>

namespace session_core {

// How many threads of its own a session decodes on: four, or fewer when the process may run on
// fewer processors; none on one or two.
std::size_t default_decode_threads();

}  // namespace session_core

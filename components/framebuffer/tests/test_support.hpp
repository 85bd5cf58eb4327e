#pragma once

#include <ostream>

#include <fmt/format.h>

#include "framebuffer/framebuffer.hpp"

namespace framebuffer {

inline void PrintTo(const Rect& r, std::ostream* os) {
    *os << fmt::format("({}, {}, {}x{})", r.x, r.y, r.width, r.height);
}

inline void PrintTo(FramebufferError e, std::ostream* os) { *os << name(e); }

}  // namespace framebuffer

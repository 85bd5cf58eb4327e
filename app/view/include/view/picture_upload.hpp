// Copies framebuffer rectangles into the picture's GL texture; the caller holds the
// framebuffer's read lock and has a GL context current.
#pragma once

#include <vector>

#include "framebuffer/framebuffer.hpp"

class QOpenGLFunctions;

namespace velmarquin::picture {

// Rectangles must lie inside the framebuffer (see upload_rects); ones whose bytes are not all
// there are skipped. GL state it touches is restored.
void upload_to_texture(QOpenGLFunctions* f, unsigned texture, const framebuffer::Framebuffer& fb,
                       const std::vector<framebuffer::Rect>& rects);

}  // namespace velmarquin::picture

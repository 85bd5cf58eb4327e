/*
 * Places a picture centred in a view with its proportions kept, and maps view points back to
 * source pixels. The fit carries the source size beside the drawn rectangle, so the mapping needs
 * just the fit and a point.
 */
#include "session_core/view.hpp"

#include <algorithm>
#include <cmath>

namespace session_core::view {

ViewFit fit_contain(std::uint32_t view_width, std::uint32_t view_height, std::uint32_t source_width,
                    std::uint32_t source_height) {
  const double vw = std::max<std::uint32_t>(view_width, 1);
  const double vh = std::max<std::uint32_t>(view_height, 1);
  const std::uint32_t sw = std::max<std::uint32_t>(source_width, 1);
  const std::uint32_t sh = std::max<std::uint32_t>(source_height, 1);
  // The smaller ratio keeps both sides inside: a 400 x 300 source in 1000 x 1000 gives min(2.5,
  // 3.33), drawn 1000 x 750 at (0, 125).
  const double scale = std::min(vw / sw, vh / sh);
  const double width = sw * scale;
  const double height = sh * scale;
  return ViewFit{(vw - width) / 2, (vh - height) / 2, width, height, sw, sh};
}

ViewFit fit_no_upscale(std::uint32_t view_width, std::uint32_t view_height, std::uint32_t source_width,
                       std::uint32_t source_height) {
  ViewFit fit = fit_contain(view_width, view_height, source_width, source_height);
  // Both axes share one scale, so the width alone shows enlargement.
  if (fit.width > fit.source_width) {
    const double vw = std::max<std::uint32_t>(view_width, 1);
    const double vh = std::max<std::uint32_t>(view_height, 1);
    fit.width = fit.source_width;
    fit.height = fit.source_height;
    fit.offset_x = (vw - fit.width) / 2;
    fit.offset_y = (vh - fit.height) / 2;
  }
  return fit;
}

namespace {

double map_axis(double point, double offset, double drawn, std::uint32_t source) {
  double t = (point - offset) / drawn;
  // A hand-made fit with a zero size gives NaN here; it lands on the first pixel.
  if (!(t >= 0)) t = 0;
  t = std::min(t, 1.0);
  const double size = std::max<std::uint32_t>(source, 1);
  // At the far edge t is 1 and the floor gives the size itself, one past the last pixel, hence the
  // cap.
  return std::min(std::floor(t * size), size - 1);
}

}  // namespace

FramebufferPoint view_to_framebuffer(const ViewFit& fit, double x, double y) {
  return {map_axis(x, fit.offset_x, fit.width, fit.source_width),
          map_axis(y, fit.offset_y, fit.height, fit.source_height)};
}

}  // namespace session_core::view

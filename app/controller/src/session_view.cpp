#include "velmarquin/app/session_view.hpp"

#include <algorithm>
#include <cmath>
#include <limits>

namespace velmarquin::app {

double usable_scale(double factor) { return std::isfinite(factor) && factor > 0.0 ? factor : 1.0; }

std::uint32_t physical_length(double logical, double scale) {
  const double value = std::round(logical * scale);
  if (!(value > 0.0)) return 0;
  return static_cast<std::uint32_t>(std::min(value, 1'000'000.0));
}

PicturePlacement place_picture(double view_width, double view_height, double scale, std::uint32_t picture_width,
                               std::uint32_t picture_height, bool scale_to_view) {
  scale = usable_scale(scale);
  PicturePlacement p;
  p.view_width = physical_length(view_width, scale);
  p.view_height = physical_length(view_height, scale);
  p.fit = scale_to_view ? session_core::view::fit_contain(p.view_width, p.view_height, picture_width, picture_height)
                        : session_core::view::fit_no_upscale(p.view_width, p.view_height, picture_width, picture_height);
  p.rect = {static_cast<float>(p.fit.offset_x / scale), static_cast<float>(p.fit.offset_y / scale),
            static_cast<float>(p.fit.width / scale), static_cast<float>(p.fit.height / scale)};
  return p;
}

DesktopSize autofit_size(std::uint32_t view_width, std::uint32_t view_height) {
  return {std::clamp(view_width & ~1u, kMinDesktopSide, kMaxDesktopSide),
          std::clamp(view_height, kMinDesktopSide, kMaxDesktopSide)};
}

float sidebar_width(float width) {
  if (!std::isfinite(width)) return kSidebarDefaultWidth;
  return std::clamp(width, kSidebarMinWidth, kSidebarMaxWidth);
}

bool scale_differs(double built_for, double scale) { return !(std::abs(built_for - scale) < 0.001); }

std::int32_t current_tab_value(const std::optional<std::size_t>& shown) {
  if (!shown || *shown > static_cast<std::size_t>(std::numeric_limits<std::int32_t>::max())) return -1;
  return static_cast<std::int32_t>(*shown);
}

SessionStatus session_status(session_core::SessionPhase phase, bool has_picture,
                             const std::optional<ReconnectAttempt>& reconnect) {
  using enum session_core::SessionPhase;
  switch (phase) {
    case Idle:
    case Resolving: return {2};
    case Connecting: return {3};
    case NegotiatingProtocol:
    case NegotiatingSecurity: return {4};
    case AwaitingCredentials: return {5};
    case Authenticating: return {6};
    case AwaitingTrustDecision: return {7};
    case SelectingSession: return {9};
    case ReceivingServerInit:
    case InitializingFramebuffer: return {8};
    case Connected:
    case NegotiatingMedia:
    case MediaActive: return {has_picture ? 0 : 1};
    case Reconnecting:
      if (reconnect) return {10, std::max<std::uint32_t>(reconnect->attempt, 1), reconnect->delay_seconds};
      return {11};
    case Disconnecting: return {12};
    case Closed:
    case Failed: return {0};
  }
  return {0};
}

}  // namespace velmarquin::app

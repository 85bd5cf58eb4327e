/*
 * Maps two session enums to string literals, whose views never dangle, and hands a temporary
 * configuration on with media decoders set.
 */
#include "vnc_engine/session/config.hpp"

namespace vnc_engine {

std::string_view name(Quality quality) {
  switch (quality) {
    case Quality::BlackAndWhite:
      return "BlackAndWhite";
    case Quality::Grayscale:
      return "Grayscale";
    case Quality::Adaptive:
      return "Adaptive";
    case Quality::Highest:
      return "Highest";
  }
  // Reached only by a value matching no case, such as a cast integer.
  return "Adaptive";
}

std::string_view name(AppleSessionMode mode) {
  switch (mode) {
    case AppleSessionMode::ShareConsoleAsking:
      return "ShareConsoleAsking";
    case AppleSessionMode::ShareConsoleWithoutAsking:
      return "ShareConsoleWithoutAsking";
    case AppleSessionMode::VirtualDisplay:
      return "VirtualDisplay";
  }
  return "ShareConsoleAsking";
}

namespace session {

SessionConfig SessionConfig::with_media_decoders(std::shared_ptr<media::MediaDecoderFactory> factory) && {
  media_decoders = std::move(factory);
  // Switched on even when the factory passed in is null.
  high_performance = true;
  // `*this` is an lvalue even in an rvalue-qualified method, so the move avoids copying the
  // configuration.
  return std::move(*this);
}

}  // namespace session
}  // namespace vnc_engine

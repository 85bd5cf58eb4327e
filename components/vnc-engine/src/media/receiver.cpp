#include "vnc_engine/media/receiver.hpp"

namespace vnc_engine::media {

std::expected<MediaHandles, session_core::error::SessionError> MediaReceiver::start(ReceiverStart start) {
  start.ports.token.cancel();
  return std::unexpected(
      session_core::error::SessionError(session_core::error::SessionErrorKind::Media, "the media receiver is not built yet"));
}

}  // namespace vnc_engine::media

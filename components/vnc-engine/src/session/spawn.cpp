// spawn(): the objects the application and the session share, and the session's detached task.
#if defined(__GNUC__) && !defined(__clang__)
// GCC 12 inlines Asio's coroutine frame allocation and then mistakes its matching delete.
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"
#endif
#include "vnc_engine/session/spawn.hpp"

#include "runtime/runtime.hpp"
#include "runtime/task.hpp"
#include "vnc_engine/session/actor.hpp"

namespace vnc_engine::session {

using session_core::error::SessionError;

SessionParts make_session_parts(framebuffer::Framebuffer framebuffer) {
  return SessionParts{
      std::make_shared<SharedFramebuffer>(std::move(framebuffer)),
      std::make_shared<framebuffer::UpdateMailbox>(),
      std::make_shared<session_core::input::InputRoute>(),
      runtime::Channel<Command>(kCommandChannelCapacity),
      runtime::CancellationToken(),
      runtime::Watch<session_core::SessionSnapshot>(session_core::SessionSnapshot{}),
      runtime::Watch<std::shared_ptr<const session_core::RemoteClipboard>>(nullptr),
      runtime::Watch<std::shared_ptr<const PasteboardReply>>(nullptr),
      runtime::Watch<std::uint64_t>(0),
      runtime::Watch<std::shared_ptr<const PointerImage>>(nullptr),
  };
}

VncSessionHandle session_handle(const SessionParts& parts) {
  return VncSessionHandle{parts.commands,
                          parts.token,
                          parts.snapshots.subscribe(),
                          parts.remote_clipboard.subscribe(),
                          parts.pasteboard_replies.subscribe(),
                          parts.clipboard_requests.subscribe(),
                          parts.framebuffer,
                          parts.mailbox,
                          parts.input,
                          parts.remote_pointer.subscribe()};
}

std::expected<VncSessionHandle, SessionError> spawn(SessionConfig config, runtime::Runtime& rt) {
  std::shared_ptr<framebuffer::PixelStorageProvider> provider =
      config.pixel_storage ? config.pixel_storage : std::make_shared<framebuffer::HeapStorageProvider>();
  auto created = framebuffer::Framebuffer::create(std::move(provider), 1, 1);
  if (!created) return std::unexpected(SessionError::from_framebuffer(created.error()));

  SessionParts parts = make_session_parts(std::move(*created));
  VncSessionHandle handle = session_handle(parts);
  runtime::spawn(rt.executor(), run_session(std::move(parts), std::move(config), rt)).detach();
  return handle;
}

}  // namespace vnc_engine::session

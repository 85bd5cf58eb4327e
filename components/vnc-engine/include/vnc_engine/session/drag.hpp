// Drag and drop with an Apple host: asking the host to start a drag out of the session, and
// dropping local files or contents onto it.
#pragma once

#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include "secure/random.hpp"
#include "session_core/buffer.hpp"
#include "session_core/clipboard.hpp"
#include "session_core/error.hpp"
#include "vnc_engine/session/clipboard_send.hpp"
#include "vnc_engine/session/snapshot.hpp"

namespace vnc_engine::session::clipboard {

// The drag under way with the host: asked of the host (`ours` false) or started by our drop.
struct OpenDrag {
  std::uint32_t id = 0;
  bool ours = false;

  friend bool operator==(const OpenDrag&, const OpenDrag&) = default;
};

// The actor's drag fields. The reset after a lost connection clears both.
struct DragState {
  std::optional<OpenDrag> open_drag;
  // The paths of the last file drop, kept for the host's file request.
  std::vector<std::string> dropped_files;
};

// What the drag commands need to know of the session.
struct DragContext {
  bool drag_supported = false;
  bool view_only = false;
  std::uint64_t limit = 0;
};

// Four random bytes read as a u32, drawn again while they are 0.
std::expected<std::uint32_t, session_core::error::SessionError> draw_drag_id(secure::RandomSource& random);

// RequestHostDrag. Opens a drag asked of the host, drops the snapshot's drag offer and queues
// Apple message 14 into `staging`. True when the snapshot changed and must be published.
std::expected<bool, session_core::error::SessionError> request_host_drag(
    DragState& state, std::shared_ptr<const session_core::DragOffer>& drag_offer, const DragContext& context,
    secure::RandomSource& random, session_core::buffer::FixedBuffer& staging);

// CancelHostDrag: withdraws a drag asked of the host; true when the snapshot must be published.
bool cancel_host_drag(DragState& state, std::shared_ptr<const session_core::DragOffer>& drag_offer);

// StartDrop. Files go as one "public.file-url" flavor each, otherwise the content's flavors; the
// drop message waits in `pending` with the drop point, for the loop to queue it followed by a
// press there. Skipped with a log line when a message is pending or the body is above the limit.
std::expected<void, session_core::error::SessionError> start_drop(DragState& state, const DragContext& context,
                                                                  std::span<const std::string> paths,
                                                                  const session_core::ClipboardContent& content,
                                                                  double x, double y, secure::RandomSource& random,
                                                                  PendingCommandMessage& pending);

// Releases the drop's held button: the outbox's release, with or without a position. Empty when
// the session has no outbox.
using ReleasePointerHold =
    std::function<std::expected<void, session_core::error::SessionError>(std::optional<std::pair<double, double>>)>;

// FinishDrop: the held button is released at the drop point, which completes the drop.
std::expected<void, session_core::error::SessionError> finish_drop(double x, double y,
                                                                   const ReleasePointerHold& release);

// CancelDrop: releases the hold without a position and, when the open drag is ours, ends it and
// queues the empty drop message for its id into `staging`.
std::expected<void, session_core::error::SessionError> cancel_drop(DragState& state, const DragContext& context,
                                                                   const ReleasePointerHold& release,
                                                                   session_core::buffer::FixedBuffer& staging);

}  // namespace vnc_engine::session::clipboard

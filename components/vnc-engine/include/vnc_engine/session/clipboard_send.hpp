// The local clipboard toward the host: the messages that carry it (pasteboard scrap, extended
// clipboard or ClientCutText, by what the host takes), and the one pending command message that
// waits for outbox room.
#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <string_view>
#include <utility>
#include <vector>

#include "session_core/clipboard.hpp"
#include "session_core/error.hpp"

namespace vnc_engine::session::clipboard {

inline constexpr std::string_view kLogTarget = "vnc_engine::session::clipboard";

// What the host takes, from the snapshot and the actor's extended-clipboard record.
struct HostClipboard {
  bool pasteboard_supported = false;
  bool extended_clipboard = false;
  std::uint32_t extended_formats = 0;
};

// A clipboard, offer or drop message; a drop carries its drop point.
struct CommandMessage {
  enum class Kind : std::uint8_t { Clipboard, Offer, Drop };

  Kind kind = Kind::Clipboard;
  std::vector<std::uint8_t> bytes;
  std::optional<std::pair<double, double>> position;

  friend bool operator==(const CommandMessage&, const CommandMessage&) = default;
};

// The message waiting for outbox room, owned by the connected loop. A newer clipboard replaces a
// waiting clipboard or offer, so copying faster than the host reads costs only stale copies. A
// waiting drop is never replaced: a clipboard that comes meanwhile waits behind it (the newest
// one only) and moves up when the drop has been taken.
class PendingCommandMessage {
 public:
  bool empty() const { return !current_; }
  // The message to offer to the outbox; null when none waits. The caller may move its bytes
  // out for the offer and put them back when the outbox hands them back.
  CommandMessage* front() { return current_ ? &*current_ : nullptr; }
  const CommandMessage* front() const { return current_ ? &*current_ : nullptr; }
  // The outbox took the front message; a clipboard waiting behind a drop moves up.
  void pop();

  // A clipboard message; true when it replaced an older clipboard or offer.
  bool set_clipboard(CommandMessage message);
  // Only when nothing waits; false otherwise (the caller skips the drop or the offer).
  bool set_if_empty(CommandMessage message);

  void clear();

 private:
  std::optional<CommandMessage> current_;
  std::optional<CommandMessage> behind_drop_;
};

// The sum of the present flavors' byte lengths.
std::uint64_t content_bytes(const session_core::ClipboardContent& content);

// The message that carries `content` to this host, or nothing when the host cannot take any of
// its flavors. A content with no flavor at all goes only to a pasteboard host, as an empty scrap.
std::expected<std::optional<std::vector<std::uint8_t>>, session_core::error::SessionError> clipboard_message(
    const session_core::ClipboardContent& content, const HostClipboard& host);

// The offer of `flavors` without data, for a pasteboard host.
std::expected<std::vector<std::uint8_t>, session_core::error::SessionError> offer_message(
    const session_core::ClipboardFlavors& flavors);

// SendClipboardText and SendClipboard. A content above `limit` bytes is skipped with a log line
// and the session goes on; a pending clipboard or offer is replaced.
std::expected<void, session_core::error::SessionError> send_local_clipboard(
    const session_core::ClipboardContent& content, const HostClipboard& host, std::uint64_t limit,
    PendingCommandMessage& pending);

// OfferClipboard: only to a pasteboard host while nothing is pending; otherwise logged and dropped.
std::expected<void, session_core::error::SessionError> offer_clipboard(const session_core::ClipboardFlavors& flavors,
                                                                       bool pasteboard_supported,
                                                                       PendingCommandMessage& pending);

}  // namespace vnc_engine::session::clipboard

// What a session's clipboard window talks to: where local changes go and where promised remote
// contents come from. Free of Qt, so that the session side can implement it next to the engines.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "session_core/clipboard.hpp"

namespace clipboard::desktop {

class LocalClipboardSink {
 public:
  virtual ~LocalClipboardSink() = default;
  // The full local contents; true when the session took them.
  virtual bool local_changed(session_core::ClipboardContent content) = 0;
  // The flavors on offer without their data; false when the full contents must be sent.
  virtual bool offer(session_core::ClipboardFlavors flavors) = 0;
};

class RemoteClipboardSource {
 public:
  virtual ~RemoteClipboardSource() = default;
  // The remote contents behind the last promise, shared with whoever published them, or nothing;
  // may block the UI thread briefly.
  virtual std::shared_ptr<const session_core::ClipboardContent> fetch() = 0;
};

struct ClipboardError {
  enum class Kind : std::uint8_t { OpenFailed, Rejected, WindowCreate };
  Kind kind = Kind::Rejected;
  std::string detail;
  std::string text() const;
};

}  // namespace clipboard::desktop

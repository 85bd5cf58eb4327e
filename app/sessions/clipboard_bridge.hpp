// Clipboard sharing between one session and the desktop clipboard: the session's watches are
// followed by tasks on the runtime, and everything that touches the clipboard is posted to the
// UI thread, where the session's clipboard window lives.
#pragma once

#include <chrono>
#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>

#include "platform/clipboard_sink.hpp"
#include "runtime/watch.hpp"
#include "session_core/clipboard.hpp"
#include "state/ui_thread.hpp"

namespace runtime {
class Runtime;
}
namespace vnc_engine::session {
struct VncSessionHandle;
}
namespace rdp_engine::session {
struct RdpSessionHandle;
}

namespace clipboard::session {

inline constexpr std::string_view kTarget = "clipboard::session";

using RemoteWatch = runtime::Watch<std::shared_ptr<const session_core::RemoteClipboard>>;

// The three clipboard messages of a session's command channel; each is sent without waiting and
// answers whether the channel took it.
class SessionCommands {
 public:
  virtual ~SessionCommands() = default;
  virtual bool send_local(session_core::ClipboardContent content) = 0;
  virtual bool send_offer(session_core::ClipboardFlavors flavors) = 0;
  virtual bool request_remote() = 0;
};

struct ClipboardEndpoints {
  std::shared_ptr<SessionCommands> commands;
  // Closes when the session has ended; its value says whether the session takes offers now.
  runtime::Watch<bool>::Receiver state;
  RemoteWatch::Receiver remote_updates;  // contents pushed in full
  RemoteWatch::Receiver remote_offers;   // bare offers, and the answers to data requests
  runtime::Watch<std::uint64_t>::Receiver local_requests;
};

using PostToUi = std::function<bool(velmarquin::app::UiWork)>;

// UI thread. Creates the session's clipboard window and starts the four watching tasks; the
// window and the tasks then live on their own until the session ends.
std::expected<void, desktop::ClipboardError> attach(ClipboardEndpoints endpoints, runtime::Runtime& runtime,
                                                    PostToUi post);

// The endpoints of a VNC session. Its pasteboard replies carry the host's whole pasteboard, so
// they count as contents pushed in full; it makes no bare offers.
ClipboardEndpoints vnc_endpoints(const vnc_engine::session::VncSessionHandle& handle, runtime::Runtime& runtime);

// The endpoints of an RDP session. Its host clipboard watch carries the host's offers and the
// answers to data requests; nothing is pushed in full. It takes offers at any time, keeping them
// for its clipboard channel.
ClipboardEndpoints rdp_endpoints(const rdp_engine::session::RdpSessionHandle& handle, runtime::Runtime& runtime);

// Where local changes go.
class SessionSink final : public desktop::LocalClipboardSink {
 public:
  SessionSink(std::shared_ptr<SessionCommands> commands, runtime::Watch<bool>::Receiver state)
      : commands_(std::move(commands)), state_(std::move(state)) {}
  bool local_changed(session_core::ClipboardContent content) override;
  bool offer(session_core::ClipboardFlavors flavors) override;

 private:
  std::shared_ptr<SessionCommands> commands_;
  runtime::Watch<bool>::Receiver state_;
};

// Where promised remote contents come from: a data request, then the answer the session
// publishes on its offer watch, waited for on the calling (UI) thread for at most `deadline`.
class SessionSource final : public desktop::RemoteClipboardSource {
 public:
  SessionSource(std::shared_ptr<SessionCommands> commands, RemoteWatch::Receiver offers,
                std::chrono::milliseconds deadline = std::chrono::milliseconds(1500))
      : commands_(std::move(commands)), offers_(std::move(offers)), deadline_(deadline) {}
  std::shared_ptr<const session_core::ClipboardContent> fetch() override { return request_remote_data(); }
  std::shared_ptr<const session_core::ClipboardContent> request_remote_data();

 private:
  std::shared_ptr<SessionCommands> commands_;
  std::mutex fetching_;
  RemoteWatch::Receiver offers_;
  std::chrono::milliseconds deadline_;
};

}  // namespace clipboard::session

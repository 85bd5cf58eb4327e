/*
 * Joins one session's clipboard channels to one desktop clipboard window. vnc_endpoints and
 * rdp_endpoints bring the two engines' handles into the same shape; attach builds a window on it
 * and spawns four coroutines on the runtime. Remote contents travel from a watch through such a
 * coroutine and a posted closure to the window. Local ones go from the window through SessionSink,
 * or after a local request, to the command channel. Promised contents are fetched by SessionSource
 * when they are needed. Closing watches end the coroutines, and the closed state watch also
 * deletes the window.
 */
#include "clipboard_bridge.hpp"

#include <atomic>
#include <thread>

#include <fmt/format.h>

#include "logging/log.hpp"
#include "runtime/runtime.hpp"
#include "runtime/task.hpp"
#include "rdp_engine/session/start.hpp"
#include "vnc_engine/session/snapshot.hpp"
#include "vnc_engine/session/spawn.hpp"

// Qt last: its keyword macros would otherwise rewrite Asio's headers.
#include <QCoreApplication>
#include <QPointer>

#include "platform/clipboard_window.hpp"

namespace clipboard::session {
namespace {

using desktop::ClipboardWindow;
using Window = QPointer<ClipboardWindow>;

asio::awaitable<void> watch_session_end(runtime::Watch<bool>::Receiver state, Window window,
                                        PostToUi post) {
  // The values do not matter here: the loop only waits for the watch to close. The deletion is
  // then posted, because the window belongs to the UI thread.
  for (;;) {
    const bool more = co_await state.changed();
    if (!more) break;
  }
  (void)post([window] { delete window.data(); });
}

// Runs as posted work, perhaps after the session's end has deleted the window. The QPointer is
// null by then and the update is dropped.
void on_remote_update(std::shared_ptr<const session_core::RemoteClipboard> remote, const Window& window) {
  if (!window) return;
  if (auto written = window->set_contents(remote->content); !written)
    ::logging::warn(kTarget, fmt::format("remote clipboard update failed: {}", written.error().text()));
}

void on_remote_promise(std::shared_ptr<const session_core::RemoteClipboard> remote, const Window& window) {
  if (!window) return;
  if (auto promised = window->promise_contents(remote->content, remote->flavors); !promised)
    ::logging::warn(kTarget, fmt::format("remote clipboard promise failed: {}", promised.error().text()));
}

void on_local_request(const std::shared_ptr<SessionCommands>& commands, const Window& window) {
  if (!window) return;
  // When the window yields no content, an empty one is sent, so the request is still answered.
  auto content = window->read_local_unless_own().value_or(session_core::ClipboardContent{});
  (void)commands->send_local(std::move(content));
}

asio::awaitable<void> watch_remote_updates(RemoteWatch::Receiver updates, Window window, PostToUi post) {
  for (;;) {
    const bool more = co_await updates.changed();
    if (!more) break;
    auto remote = updates.borrow_and_mark();
    // A cleared remote clipboard leaves the local one alone.
    if (!remote) continue;
    // A refused post means that no UI takes work any more, so the task ends instead of waiting for
    // the next change.
    if (!post([remote = std::move(remote), window] { on_remote_update(remote, window); })) break;
  }
}

asio::awaitable<void> watch_remote_offers(RemoteWatch::Receiver offers, Window window, PostToUi post) {
  for (;;) {
    const bool more = co_await offers.changed();
    if (!more) break;
    auto remote = offers.borrow_and_mark();
    // A complete value answers a data request; the waiting fetch takes it.
    if (!remote || remote->complete) continue;
    if (!post([remote = std::move(remote), window] { on_remote_promise(remote, window); })) break;
  }
}

// The number in the watch is never read; a change of it is the whole request.
asio::awaitable<void> watch_local_requests(runtime::Watch<std::uint64_t>::Receiver requests,
                                           std::shared_ptr<SessionCommands> commands, Window window, PostToUi post) {
  for (;;) {
    const bool more = co_await requests.changed();
    if (!more) break;
    if (!post([commands, window] { on_local_request(commands, window); })) break;
  }
}

// Whether an engine's session takes offers, followed from its state watch until that closes.
template <class Snapshot, class TakesOffers>
asio::awaitable<void> forward_offer_gate(typename runtime::Watch<Snapshot>::Receiver in, runtime::Watch<bool> out,
                                         TakesOffers takes_offers) {
  for (;;) {
    // Publishing before the first wait covers a change made between offer_gate's own reading and
    // the start of this task.
    out.send_replace(in.with(takes_offers));
    const bool more = co_await in.changed();
    if (!more) break;
    (void)in.borrow_and_mark();
  }
  // Passes the session's end on: watch_session_end waits for this close to delete the window.
  out.close();
}

template <class Snapshot, class TakesOffers>
runtime::Watch<bool>::Receiver offer_gate(const typename runtime::Watch<Snapshot>::Receiver& state,
                                          runtime::Runtime& runtime, TakesOffers takes_offers) {
  // The first value is worked out here and not in the task, so the receiver gives the right answer
  // before the task has run. The subscription comes before the gate is moved away.
  runtime::Watch<bool> gate(state.with(takes_offers));
  auto receiver = gate.subscribe();
  runtime::spawn(runtime.executor(), forward_offer_gate<Snapshot>(state, std::move(gate), takes_offers));
  return receiver;
}

class RdpCommands final : public SessionCommands {
 public:
  explicit RdpCommands(runtime::Channel<rdp_engine::session::Command> commands) : commands_(std::move(commands)) {}
  bool send_local(session_core::ClipboardContent content) override {
    return commands_.try_send(rdp_engine::session::Command(rdp_engine::session::command::LocalContent{std::move(content)}));
  }
  bool send_offer(session_core::ClipboardFlavors flavors) override {
    return commands_.try_send(rdp_engine::session::Command(rdp_engine::session::command::OfferFlavors{flavors}));
  }
  bool request_remote() override {
    return commands_.try_send(rdp_engine::session::Command(rdp_engine::session::command::RequestHostClipboard{}));
  }

 private:
  runtime::Channel<rdp_engine::session::Command> commands_;
};

class VncCommands final : public SessionCommands {
 public:
  explicit VncCommands(runtime::Channel<vnc_engine::session::Command> commands) : commands_(std::move(commands)) {}
  bool send_local(session_core::ClipboardContent content) override {
    return commands_.try_send(vnc_engine::session::Command(vnc_engine::session::command::SendClipboard{std::move(content)}));
  }
  bool send_offer(session_core::ClipboardFlavors flavors) override {
    return commands_.try_send(vnc_engine::session::Command(vnc_engine::session::command::OfferClipboard{flavors}));
  }
  bool request_remote() override {
    return commands_.try_send(vnc_engine::session::Command(vnc_engine::session::command::RequestHostPasteboard{}));
  }

 private:
  runtime::Channel<vnc_engine::session::Command> commands_;
};

// Both of the session's content watches feed one; it closes when both have closed.
struct MergedContents {
  RemoteWatch out{nullptr};
  // One count for each forwarder, forward_cut_text and forward_pasteboard; another forwarder would
  // need a higher start value.
  std::atomic<int> open{2};
  void finished() {
    // fetch_sub gives the value before the subtraction: the first forwarder to finish sees 2 and
    // leaves the watch open, the second sees 1 and closes it.
    if (open.fetch_sub(1) == 1) out.close();
  }
};

asio::awaitable<void> forward_cut_text(RemoteWatch::Receiver in, std::shared_ptr<MergedContents> merged) {
  for (;;) {
    const bool more = co_await in.changed();
    if (!more) break;
    // Both forwarders write to the same watch, so the later write replaces the earlier one. A null
    // passes through and is skipped by watch_remote_updates.
    merged->out.send_replace(in.borrow_and_mark());
  }
  merged->finished();
}

asio::awaitable<void> forward_pasteboard(
    runtime::Watch<std::shared_ptr<const vnc_engine::session::PasteboardReply>>::Receiver in,
    std::shared_ptr<MergedContents> merged) {
  for (;;) {
    const bool more = co_await in.changed();
    if (!more) break;
    auto reply = in.borrow_and_mark();
    // Without a reply there is nothing to wrap. Otherwise the flavors are taken from the content
    // itself and the record is marked complete, as it holds everything.
    if (!reply) continue;
    auto remote = std::make_shared<session_core::RemoteClipboard>();
    remote->content = reply->content;
    remote->flavors = reply->content.flavors();
    remote->complete = true;
    merged->out.send_replace(std::move(remote));
  }
  merged->finished();
}

}  // namespace

bool SessionSink::local_changed(session_core::ClipboardContent content) {
  return commands_->send_local(std::move(content));
}

bool SessionSink::offer(session_core::ClipboardFlavors flavors) {
  // The gate is read at the moment of the offer. False tells the caller that nothing was sent,
  // either because the session takes no offers now or because the channel refused the message.
  const bool takes_offers = state_.with([](bool takes) { return takes; });
  if (!takes_offers) return false;
  return commands_->send_offer(flavors);
}

namespace {

// The record's content, without a copy of it.
std::shared_ptr<const session_core::ClipboardContent> content_of(
    std::shared_ptr<const session_core::RemoteClipboard> record) {
  // The address is taken before the move empties `record`. The returned pointer points at the
  // content but shares ownership of the whole record, which therefore lives as long as the content
  // is in use.
  const auto* content = &record->content;
  return {std::move(record), content};
}

}  // namespace

std::shared_ptr<const session_core::ClipboardContent> SessionSource::request_remote_data() {
  // One fetch at a time, since they share the receiver and its seen mark. Whatever the watch holds
  // already is marked as seen before the request goes out, so that an older answer is not taken
  // for the new one.
  std::lock_guard lock(fetching_);
  (void)offers_.borrow_and_mark();
  if (!commands_->request_remote()) return nullptr;
  // With the default of 1500 ms and pauses of 25 ms there are at most 60 rounds. The calling
  // thread is blocked meanwhile, so a longer deadline also means a longer standstill of the UI.
  const auto deadline = std::chrono::steady_clock::now() + deadline_;
  while (std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(std::chrono::milliseconds(25));
    if (!offers_.has_changed()) {
      if (!offers_.is_closed()) continue;
      // The session ended: only an answer it published last still counts.
      auto last = offers_.borrow();
      if (last && last->complete) return content_of(std::move(last));
      return nullptr;
    }
    // A bare offer may arrive while the answer is awaited; it is marked as seen and the wait goes
    // on within the same deadline.
    auto answer = offers_.borrow_and_mark();
    if (answer && answer->complete) return content_of(std::move(answer));
  }
  return nullptr;
}

std::expected<void, desktop::ClipboardError> attach(ClipboardEndpoints endpoints, runtime::Runtime& runtime,
                                                    PostToUi post) {
  // Sink and source get copies, because the originals are moved into the tasks further down.
  auto sink = std::make_shared<SessionSink>(endpoints.commands, endpoints.state);
  auto source = std::make_shared<SessionSource>(endpoints.commands, endpoints.remote_offers);
  auto created = ClipboardWindow::create(std::move(sink), std::move(source));
  if (!created) return std::unexpected(created.error());
  // The application owns what is left at exit; a session's end deletes its window before that.
  Window window = created->release();
  // The released pointer has no other owner, so the parent is set at once. A failed creation has
  // returned before this, with no task started.
  window->setParent(QCoreApplication::instance());

  auto executor = runtime.executor();
  runtime::spawn(executor, watch_session_end(std::move(endpoints.state), window, post));
  runtime::spawn(executor, watch_remote_updates(std::move(endpoints.remote_updates), window, post));
  runtime::spawn(executor, watch_remote_offers(std::move(endpoints.remote_offers), window, post));
  runtime::spawn(executor, watch_local_requests(std::move(endpoints.local_requests), std::move(endpoints.commands),
                                                window, post));
  return {};
}

ClipboardEndpoints vnc_endpoints(const vnc_engine::session::VncSessionHandle& handle, runtime::Runtime& runtime) {
  auto merged = std::make_shared<MergedContents>();
  // Subscribed before the forwarders are spawned, so the receiver is there for the first content
  // they publish.
  auto updates = merged->out.subscribe();
  auto executor = runtime.executor();
  runtime::spawn(executor, forward_cut_text(handle.remote_clipboard, merged));
  runtime::spawn(executor, forward_pasteboard(handle.pasteboard_replies, merged));
  // A watch that holds null and is closed from the start: watch_remote_offers ends on it without
  // posting anything.
  RemoteWatch no_offers(nullptr);
  no_offers.close();
  auto gate = offer_gate<session_core::SessionSnapshot>(
      handle.snapshots, runtime, [](const session_core::SessionSnapshot& s) { return s.pasteboard_supported; });
  return ClipboardEndpoints{std::make_shared<VncCommands>(handle.commands), std::move(gate), std::move(updates),
                            no_offers.subscribe(), handle.clipboard_requests};
}

ClipboardEndpoints rdp_endpoints(const rdp_engine::session::RdpSessionHandle& handle, runtime::Runtime& runtime) {
  // The answer is the same for every snapshot, but the gate is still needed: it closes with the
  // session's state watch, and that removes the window.
  auto gate = offer_gate<rdp_engine::session::RdpSnapshot>(handle.state, runtime,
                                                           [](const rdp_engine::session::RdpSnapshot&) { return true; });
  return ClipboardEndpoints{std::make_shared<RdpCommands>(handle.commands), std::move(gate), handle.spare_clipboard,
                            handle.host_clipboard, handle.host_requests};
}

}  // namespace clipboard::session

// A tab whose session is only its shared parts: no task runs it, so a test plays the engine by
// publishing states and reading the commands the tab queued.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "tab_session.hpp"

struct FakeSession {
  vnc_engine::session::SessionParts parts;

  static FakeSession make() {
    auto fb = framebuffer::Framebuffer::create(std::make_shared<framebuffer::HeapStorageProvider>(), 1, 1);
    return FakeSession{vnc_engine::session::make_session_parts(std::move(*fb))};
  }

  velmarquin::app::SessionTab tab(std::uint64_t id, std::string title) {
    velmarquin::app::SessionTab tab;
    tab.id = id;
    tab.endpoint = {connection_store::Protocol::Vnc, "127.0.0.1", 5901};
    tab.title = std::move(title);
    tab.session = std::make_shared<velmarquin::app::TabSession>(velmarquin::app::TabSession{vnc_engine::session::session_handle(parts), {}});
    return tab;
  }

  // The state the engine publishes and the watcher hands to the tab.
  void publish(velmarquin::app::SessionsState& state, std::uint64_t id, const session_core::SessionSnapshot& snapshot) {
    parts.snapshots.send_replace(snapshot);
    velmarquin::app::apply_snapshot(state, id, velmarquin::app::wrap_vnc_snapshot(snapshot, parts.snapshots.version()),
                                    true);
  }

  std::vector<vnc_engine::session::Command> commands() {
    std::vector<vnc_engine::session::Command> out;
    while (auto c = parts.commands.try_receive()) out.push_back(std::move(*c));
    return out;
  }
};

// The same for an RDP tab.
struct FakeRdpSession {
  runtime::Channel<rdp_engine::session::Command> commands{rdp_engine::session::kCommandChannelCapacity};
  runtime::Watch<rdp_engine::session::RdpSnapshot> state{rdp_engine::session::RdpSnapshot{}};
  runtime::Watch<std::shared_ptr<const rdp_engine::graphics::PointerImage>> pointer_images{nullptr};
  rdp_engine::clipboard::HostClipboardWatch host_clipboard{nullptr};
  runtime::Watch<std::uint64_t> host_requests{0};
  std::shared_ptr<framebuffer::SharedFramebuffer> framebuffer = std::make_shared<framebuffer::SharedFramebuffer>(
      std::move(*framebuffer::Framebuffer::create(std::make_shared<framebuffer::HeapStorageProvider>(), 1, 1)));

  velmarquin::app::SessionTab tab(std::uint64_t id, std::string title) {
    velmarquin::app::SessionTab tab;
    tab.id = id;
    tab.endpoint = {connection_store::Protocol::Rdp, "127.0.0.1", 3389};
    tab.title = std::move(title);
    rdp_engine::session::RdpSessionHandle handle{commands,    runtime::CancellationToken{},
                                                 state.subscribe(), framebuffer,
                                                 std::make_shared<framebuffer::UpdateMailbox>(),
                                                 std::make_shared<session_core::input::InputRoute>(),
                                                 pointer_images.subscribe(),
                                                 host_clipboard.subscribe(), host_requests.subscribe(),
                                                 host_clipboard.subscribe()};
    tab.session = std::make_shared<velmarquin::app::TabSession>(velmarquin::app::TabSession{std::move(handle), {}});
    return tab;
  }

  void publish(velmarquin::app::SessionsState& state_of_tabs, std::uint64_t id,
               const rdp_engine::session::RdpSnapshot& snapshot) {
    state.send_replace(snapshot);
    velmarquin::app::apply_snapshot(state_of_tabs, id, velmarquin::app::wrap_rdp_snapshot(snapshot, state.version()),
                                    false);
  }

  std::vector<rdp_engine::session::Command> sent() {
    std::vector<rdp_engine::session::Command> out;
    while (auto c = commands.try_receive()) out.push_back(std::move(*c));
    return out;
  }
};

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
    tab.endpoint = "127.0.0.1:5901";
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

// An actor with everything it shares with the application, but no connection: for tests of
// what a pass, a command or a reset does to the actor, the snapshot and the watches.
#pragma once

#include "framebuffer/framebuffer.hpp"
#include "runtime/runtime.hpp"
#include "vnc_engine/session/actor.hpp"

#include <gtest/gtest.h>

#include <memory>
#include <mutex>
#include <optional>

namespace vnc_engine::session::testing {

inline SessionParts make_parts(std::uint32_t width, std::uint32_t height) {
  auto fb = framebuffer::Framebuffer::create(std::make_shared<framebuffer::HeapStorageProvider>(), width, height);
  EXPECT_TRUE(fb.has_value());
  return make_session_parts(std::move(*fb));
}

inline std::shared_ptr<runtime::Runtime> shared_runtime() {
  static std::shared_ptr<runtime::Runtime> rt = [] {
    auto started = runtime::Runtime::start({.worker_threads = 1, .thread_name = "actor-test", .blocking_threads = 1});
    return std::shared_ptr<runtime::Runtime>(std::move(*started));
  }();
  return rt;
}

// An Apple prefix whose command set holds exactly `numbers`.
inline rfb_protocol::types::AppleServerInitPrefix apple_prefix_with(std::initializer_list<std::uint8_t> numbers) {
  rfb_protocol::types::AppleServerInitPrefix prefix;
  for (std::uint8_t n : numbers) prefix.opaque[n / 8] |= static_cast<std::uint8_t>(0x80 >> (n % 8));
  return prefix;
}

class ActorFixture : public ::testing::Test {
 protected:
  explicit ActorFixture(std::uint32_t width = 4, std::uint32_t height = 2)
      : runtime_(shared_runtime()), parts_(make_parts(width, height)), watch_(parts_.snapshots.subscribe()) {}

  Actor& actor(SessionConfig config = {}) {
    if (!actor_) actor_.emplace(parts_, std::move(config), *runtime_);
    return *actor_;
  }

  // Publications since the last call.
  bool published() { return watch_.has_changed() && (watch_.borrow_and_mark(), true); }

  std::shared_ptr<runtime::Runtime> runtime_;
  SessionParts parts_;
  runtime::Watch<session_core::SessionSnapshot>::Receiver watch_;
  std::optional<Actor> actor_;
};

}  // namespace vnc_engine::session::testing

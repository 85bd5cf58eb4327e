// An RDP session of the engine alone, for sizes the program's window cannot take: resize_client
// ADDRESS ACCOUNT PASSWORD FINGERPRINT asks for 1001 x 150 as soon as it is connected (before
// the host has offered display control), then for 1000 x 700, prints each size the host grants
// as "desktop WIDTHxHEIGHT framebuffer WIDTHxHEIGHT", and ends the session 2 s after the last.
#include "processes.hpp"
#include "rdp_engine/session/start.hpp"
#include "runtime/runtime.hpp"

#include <cstdio>
#include <shared_mutex>
#include <string>
#include <thread>

namespace {

using namespace std::chrono_literals;
using rdp_engine::session::RdpSnapshot;
using session_core::SessionPhase;
namespace command = rdp_engine::session::command;

rdp_engine::session::Fingerprint read_fingerprint(const std::string& hex) {
  rdp_engine::session::Fingerprint digest{};
  for (std::size_t i = 0; i < digest.size() && 2 * i + 1 < hex.size(); ++i) {
    digest[i] = static_cast<std::uint8_t>(std::stoul(hex.substr(2 * i, 2), nullptr, 16));
  }
  return digest;
}

bool ended(const RdpSnapshot& s) { return s.phase == SessionPhase::Failed || s.phase == SessionPhase::Closed; }

}  // namespace

int main(int argc, char** argv) {
  if (argc != 5) {
    std::fprintf(stderr, "usage: resize_client ADDRESS ACCOUNT PASSWORD FINGERPRINT\n");
    return 2;
  }
  auto runtime = runtime::Runtime::start({.worker_threads = 2, .thread_name = "resize", .blocking_threads = 2});
  if (!runtime) return 1;
  auto config = rdp_engine::session::RdpConfig::create(argv[1]).with_credentials(argv[2], argv[3]);
  config.trusted_certificate = read_fingerprint(argv[4]);
  auto handle = rdp_engine::session::start_rdp_session(std::move(config), **runtime);
  if (!handle) return 1;
  RdpSnapshot state;
  const auto reach = [&](auto&& done) {
    return integration_support::wait_until(
               [&] {
                 state = handle->state.borrow();
                 return done(state) || ended(state);
               },
               30s) &&
           !ended(state);
  };
  // Watched closely, so that the first request leaves before xrdp has offered display control.
  const auto connected = [](const RdpSnapshot& s) { return s.phase == SessionPhase::Connected && s.desktop_size; };
  for (const auto limit = std::chrono::steady_clock::now() + 30s; std::chrono::steady_clock::now() < limit;) {
    state = handle->state.borrow();
    if (connected(state) || ended(state)) break;
    std::this_thread::sleep_for(1ms);
  }
  if (!connected(state)) {
    std::fprintf(stderr, "not connected: %s\n", state.last_error ? state.last_error->message.c_str() : "");
    return 1;
  }
  std::printf("connected, display control %s\n", state.display_control_ready ? "ready" : "not ready yet");
  for (const auto& [width, height] : {std::pair<std::uint16_t, std::uint16_t>{1001, 150}, {1000, 700}}) {
    const auto before = *state.desktop_size;
    if (!handle->commands.try_send(command::Setting(command::Resize{width, height}))) return 1;
    reach([&](const RdpSnapshot& s) { return s.desktop_size && *s.desktop_size != before; });
    std::uint32_t fb_width = 0;
    std::uint32_t fb_height = 0;
    {
      std::shared_lock lock(handle->framebuffer->lock);
      fb_width = handle->framebuffer->framebuffer.width();
      fb_height = handle->framebuffer->framebuffer.height();
    }
    std::printf("desktop %ux%u framebuffer %ux%u\n", state.desktop_size->width, state.desktop_size->height, fb_width,
                fb_height);
    std::fflush(stdout);
  }
  // xrdp resizes its X server after the client has its new size: leave it the time.
  std::this_thread::sleep_for(2s);
  handle->cancel.cancel();
  reach([](const RdpSnapshot&) { return false; });
  return state.phase == SessionPhase::Closed && !state.last_error ? 0 : 1;
}

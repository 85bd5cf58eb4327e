// A scripted RDP host for the program's cases: it writes its address and certificate fingerprint
// into FOLDER, reports in FOLDER/status whether the client joined the sound channel, and plays a
// 1 kHz sine at 48,000 Hz until FOLDER/next appears, then at 44,100 Hz until FOLDER/stop does.
#include <fmt/format.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <thread>

#include "capture.hpp"
#include "processes.hpp"
#include "rdp_peer.hpp"

int main(int argc, char** argv) {
  using namespace std::chrono_literals;
  if (argc != 2) {
    std::fprintf(stderr, "usage: %s FOLDER\n", argv[0]);
    return 2;
  }
  const std::filesystem::path folder = argv[1];
  auto peer = integration_support::ScriptedRdpPeer::start(folder / "peer");
  if (!peer) return 1;
  {
    std::ofstream fingerprint(folder / "fingerprint.tmp");
    for (const auto byte : peer->fingerprint()) fingerprint << fmt::format("{:02X}", byte);
  }
  std::filesystem::rename(folder / "fingerprint.tmp", folder / "fingerprint");
  std::ofstream(folder / "address.tmp") << peer->address();
  std::filesystem::rename(folder / "address.tmp", folder / "address");

  const auto status = [&](const char* line) { std::ofstream(folder / "status", std::ios::app) << line << '\n'; };
  if (!integration_support::wait_until([&] { return peer->connected(); }, 120s)) return 1;
  if (!peer->sound_joined()) {
    status("no sound channel");
  } else if (peer->wait_for_sound(30s)) {
    status("sound");
    for (const std::uint32_t rate : {48000u, 44100u}) {
      const auto wave = host_sound::sine(rate, 1000, 0.5, 8000);
      const auto until = folder / (rate == 48000 ? "next" : "stop");
      while (!std::filesystem::exists(until) && peer->connected()) peer->play(rate, wave);
    }
  }
  while (!std::filesystem::exists(folder / "stop")) std::this_thread::sleep_for(100ms);
  return 0;
}

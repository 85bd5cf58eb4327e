// A scripted host of the Apple kind for the program's own integration tests: one connection on a
// free loopback port, the account-and-password sign-in (type 30) checked against the expected
// account and password, the extended ServerInit, and then the console-session record in one of
// three plays. Each step it reaches is printed on its own line; a step that goes wrong prints
// "failure: …" and ends the host with status 1.
//
//   apple_host PLAY ACCOUNT PASSWORD PORT_FILE
//
// Plays: "console" offers every way to join and accepts the virtual display;
// "no-console-command" sends a record that permits neither console command; "refusal" refuses the
// first virtual display with a new record naming "carol", then accepts the second.
#include "apple_host_steps.hpp"

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <string>
#include <vector>

namespace {

using namespace vnc_test;

// The selection numbers of the record's bits: ask the console user, take the console, a virtual
// display.
constexpr std::uint8_t kVirtualDisplay = 2;
constexpr std::uint32_t kEveryWay = 7;
constexpr std::uint32_t kNoConsoleCommand = 4;

Step note(std::string line) {
  return custom([line](asio::ip::tcp::socket&) -> std::string {
    std::cout << line << std::endl;
    return "";
  });
}

Step expect_selection(std::uint8_t mode) {
  return custom([mode](asio::ip::tcp::socket& socket) -> std::string {
    Bytes request(74);
    asio::read(socket, asio::buffer(request));
    if (request[8] != mode) return "selection " + std::to_string(request[8]);
    return "";
  });
}

std::vector<Step> play(const std::string& name, const std::string& account, const std::string& password) {
  const Bytes server_name = cat({apple_prefix(4, {}), text("iMac")});
  std::vector<Step> steps = {send(banner(3, 889)), expect(banner(3, 889)), send({1, 30}), expect({30}),
                             dh_exchange(account, password), note("signed in"), send(u32(0)), expect({0xC1}),
                             send(server_init(1024, 768, server_name))};
  const auto add = [&steps](std::initializer_list<Step> more) { steps.insert(steps.end(), more); };
  if (name == "console") {
    add({send(session_record(kEveryWay, "alice")), note("console record sent"), expect_selection(kVirtualDisplay),
         note("virtual display chosen"), send(ack(0))});
  } else if (name == "no-console-command") {
    add({send(session_record(kNoConsoleCommand, "alice")), note("console record sent")});
  } else if (name == "refusal") {
    add({send(session_record(kEveryWay, "alice")), note("console record sent"), expect_selection(kVirtualDisplay),
         send(ack(1, session_record(kEveryWay, "carol"))), note("choice refused"), expect_selection(kVirtualDisplay),
         note("virtual display chosen"), send(ack(0))});
  } else {
    return {};
  }
  steps.push_back(stall());
  return steps;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 5) {
    std::cerr << "usage: apple_host console|no-console-command|refusal ACCOUNT PASSWORD PORT_FILE\n";
    return 2;
  }
  auto steps = play(argv[1], argv[2], argv[3]);
  if (steps.empty()) {
    std::cerr << "unknown play: " << argv[1] << "\n";
    return 2;
  }
  ScriptedServer server(std::move(steps));
  const std::filesystem::path port_file = argv[4];
  const auto endpoint = server.endpoint();
  {
    std::ofstream out(port_file.string() + ".new");
    out << endpoint.substr(endpoint.rfind(':') + 1) << "\n";
  }
  std::filesystem::rename(port_file.string() + ".new", port_file);

  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(120);
  while (!server.wait_client_closed(std::chrono::milliseconds(200))) {
    if (!server.failure().empty() || std::chrono::steady_clock::now() > deadline) break;
  }
  if (const auto failure = server.failure(); !failure.empty()) {
    std::cout << "failure: " << failure << std::endl;
    return 1;
  }
  std::cout << "client gone" << std::endl;
  return 0;
}

// A scripted host of the Apple kind for the program's own integration tests: one connection on a
// free loopback port, the account-and-password sign-in (type 30) checked against the expected
// account and password, the extended ServerInit, and then the console-session record in one of
// three plays. Each step it reaches is printed on its own line; a step that goes wrong prints
// "failure: …" and ends the host with status 1.
//
//   apple_host PLAY ACCOUNT PASSWORD PORT_FILE [ADDRESS PORT STREAMS [HOLD_FILE]]
//
// ADDRESS and PORT replace the free loopback port; the plays "high-performance" and
// "high-performance-display" need them and the folder STREAMS of the test streams, and hold a
// play's last picture until HOLD_FILE appears where one is named (apple_host_media.cpp); the
// display play needs HOLD_FILE.
//
// Plays: "console" offers every way to join and accepts the virtual display;
// "no-console-command" sends a record that permits neither console command; "refusal" refuses the
// first virtual display with a new record naming "carol", then accepts the second.
//
// Plays offering [30, 33], signing in by SRP: "srp" checks the client's evidence, paints the
// screen #2050A0 in the clear, waits for the file PORT_FILE.rekey, then rekeys and paints the
// screen #D02010 in records; "srp-wrong" refuses evidence made with another password;
// "srp-forged" rekeys and then sends a record whose digest fails; "srp-slow" asks for ten million
// derivation iterations and waits.
//
// The file-copy play "files" (type 30, commands 10, 14, 21, 30, 32 and 34, a 1024 x 768 screen
// painted #336699) then serves drags and copies until the client leaves: each drag request (14)
// is printed, "drag requested", and answered: the first with the files /Users/ann/report.pdf and
// /Users/ann/notes.txt, the second with /Users/ann/slow.bin, the rest with /Users/ann/bad; each
// download request (1) is printed, "download PATH", and answered with that file ("report from the
// host", "notes from the host"), for slow.bin, once the file PORT_FILE.answer appears, with the
// first 64 KiB of 64 MiB and nothing more, for bad with an item named "../x"; each cancel (5) is
// printed, "cancel SESSION"; each drop (32) is printed, "drop", and answered with the folder
// /Users/ann/Desktop/; each file a send brings is printed, "received PATH SHA256", and the send
// answered with end status 0.
//
// MultiVariant plays (type 30, a 40 x 24 screen) print the encodings the client asks for, as
// "set encodings E,E,...": "mvs" then sends the generator's "updates" stream; "mvs-bad" sends an
// update whose first tile copies the tile before it.
#include "apple_host_media.hpp"
#include "apple_host_steps.hpp"
#include "test_record_host.hpp"

#include <openssl/evp.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <iterator>
#include <string>
#include <thread>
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

constexpr std::uint16_t kSrpWidth = 1024;
constexpr std::uint16_t kSrpHeight = 768;

// Waits for the file at path to appear (the test's go-ahead), for at most a minute; what went
// wrong, or nothing.
std::string file_awaited(const std::filesystem::path& path) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::minutes(1);
  while (!std::filesystem::exists(path)) {
    if (std::chrono::steady_clock::now() > deadline) return "no " + path.filename().string() + " within a minute";
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  return "";
}

Step await_file(std::filesystem::path path) {
  return custom([path](asio::ip::tcp::socket&) -> std::string { return file_awaited(path); });
}

// The rekey and a red screen in records, then (when forged) a record whose last byte is flipped.
Step rekey_and_paint(std::shared_ptr<Bytes> wrapping, bool forged) {
  return custom([wrapping, forged](asio::ip::tcp::socket& socket) -> std::string {
    const Rekey rekey;
    auto stream = rekey.to_client();
    asio::write(socket, asio::buffer(cat({rekey.update(*wrapping), stream.seal_all(raw_paint(kSrpWidth, kSrpHeight, 0xD02010), 32768)})));
    std::cout << "painted in records" << std::endl;
    if (forged) {
      Bytes record = stream.seal(raw_paint(16, 16, 0x00FF00));
      record.back() ^= 1;
      asio::write(socket, asio::buffer(record));
      std::cout << "forged record sent" << std::endl;
    }
    return "";
  });
}

std::vector<Step> srp_play(const std::string& name, const std::string& account, const std::string& password,
                           const std::filesystem::path& rekey_file) {
  if (name != "srp" && name != "srp-wrong" && name != "srp-forged" && name != "srp-slow") return {};
  auto wrapping = std::make_shared<Bytes>();
  SrpPlay exchange;
  exchange.user = account;
  exchange.password = password;
  exchange.wrapping_key = wrapping;
  if (name == "srp-slow") exchange.edit_challenge = [](SrpHost::Challenge& c) { c.iterations = 10'000'000; };
  std::vector<Step> steps = {send(banner(3, 889)), expect(banner(3, 889)), send({2, 30, 33}), note("srp offered"),
                             srp_exchange(std::move(exchange))};
  if (name == "srp-slow") {
    steps.push_back(note("slow challenge sent"));
  } else if (name == "srp-wrong") {
    steps.push_back(note("evidence answered"));
  } else {
    const Bytes server_name = cat({apple_prefix(3, {10, 16, 21}), text("iMac")});
    steps.insert(steps.end(), {note("signed in"), send(u32(0)), expect({0xC1}),
                               send(server_init(kSrpWidth, kSrpHeight, server_name))});
    if (name == "srp")
      steps.insert(steps.end(), {send(raw_paint(kSrpWidth, kSrpHeight, 0x2050A0)), note("painted in the clear"),
                                 await_file(rekey_file)});
    steps.push_back(rekey_and_paint(wrapping, name == "srp-forged"));
  }
  steps.push_back(stall());
  return steps;
}

Bytes read_data_file(const std::string& name) {
  std::ifstream in(std::string(MULTIVARIANT_DATA_DIR) + "/" + name, std::ios::binary);
  return Bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

std::uint32_t be32(const Bytes& b, std::size_t at) {
  return std::uint32_t{b[at]} << 24 | std::uint32_t{b[at + 1]} << 16 | std::uint32_t{b[at + 2]} << 8 | b[at + 3];
}

// The client's SetPixelFormat and SetEncodings, which follow ServerInit; the list printed.
Step print_encodings() {
  return custom([](asio::ip::tcp::socket& socket) -> std::string {
    Bytes head(24);
    asio::read(socket, asio::buffer(head));
    if (head[0] != 0 || head[20] != 2) return "no SetPixelFormat and SetEncodings after ServerInit";
    Bytes list(std::size_t{4} * static_cast<std::size_t>(head[22] << 8 | head[23]));
    asio::read(socket, asio::buffer(list));
    std::string line = "set encodings ";
    for (std::size_t at = 0; at < list.size(); at += 4)
      line += (at ? "," : "") + std::to_string(static_cast<std::int32_t>(be32(list, at)));
    std::cout << line << std::endl;
    return "";
  });
}

constexpr std::uint16_t kMvsWidth = 40;
constexpr std::uint16_t kMvsHeight = 24;

// One update of one MultiVariant rectangle over the first tile, whose op copies "the tile before"
// (op 1, a run of one): there is none.
Bytes bad_tile_index_update() {
  const Bytes payload = {0, 10, 40, 0, 0, 7, 0x10, 0x6D};
  return cat({{0, 0}, u16(1), u16(0), u16(0), u16(8), u16(8), u32(1011), u32(static_cast<std::uint32_t>(payload.size())),
              payload});
}

std::vector<Step> mvs_play(const std::string& name, const std::string& account, const std::string& password) {
  if (name != "mvs" && name != "mvs-bad") return {};
  const Bytes server_name = cat({apple_prefix(3, {10, 16, 21}), text("Mac mini")});
  const Bytes updates = name == "mvs" ? read_data_file("updates.rfb") : bad_tile_index_update();
  if (updates.empty()) return {};
  return {send(banner(3, 889)), expect(banner(3, 889)), send({1, 30}), expect({30}), dh_exchange(account, password),
          note("signed in"), send(u32(0)), expect({0xC1}), send(server_init(kMvsWidth, kMvsHeight, server_name)),
          print_encodings(), send(updates), note("updates sent"), stall()};
}

std::string sha256_hex(const std::string& data) {
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int length = 0;
  EVP_Digest(data.data(), data.size(), digest, &length, EVP_sha256(), nullptr);
  std::string hex;
  for (unsigned int i = 0; i < length; ++i) {
    constexpr char kHex[] = "0123456789abcdef";
    hex += kHex[digest[i] >> 4];
    hex += kHex[digest[i] & 15];
  }
  return hex;
}

// The paths the host drags out at its Nth drag request, counted from 1.
std::vector<std::string> dragged_paths(int request) {
  if (request == 1) return {"/Users/ann/report.pdf", "/Users/ann/notes.txt"};
  if (request == 2) return {"/Users/ann/slow.bin"};
  return {"/Users/ann/bad"};
}

// The host's file for a download request.
Bytes serve_download(std::uint32_t session, const std::string& path) {
  namespace filecopy = rfb_protocol::filecopy;
  const std::string name = path.substr(path.rfind('/') + 1);
  constexpr std::uint64_t kHostDate = 1700000000 + filecopy::kHostEpochOffset;
  if (name == "slow.bin") {
    // A receive that stays running until it is cancelled.
    constexpr std::uint64_t kSize = std::uint64_t{64} << 20;
    return cat({filecopy::session_info_message(session, {kSize, 1, 1, 0}),
                host_item(session, filecopy::ItemKind::File, name, kSize, 0, kHostDate),
                host_chunk(session, std::string(65536, 's'))});
  }
  if (name == "bad") {
    return cat({filecopy::session_info_message(session, {1, 1, 1, 0}),
                host_item(session, filecopy::ItemKind::File, "../x", 1, 0, kHostDate), host_chunk(session, "x"),
                host_message(filecopy::command::kSessionEnd, session)});
  }
  const std::string content = name == "report.pdf" ? "report from the host" : "notes from the host";
  return cat({filecopy::session_info_message(session, {content.size(), 1, 1, 0}),
              host_item(session, filecopy::ItemKind::File, name, content.size(), 0, kHostDate), host_chunk(session, content),
              host_message(filecopy::command::kSessionEnd, session)});
}

// Serves drags and copies until the client leaves; slow.bin's answer waits for answer_file.
Step serve_file_copies(std::filesystem::path answer_file) {
  return custom([answer_file](asio::ip::tcp::socket& socket) -> std::string {
    UploadCollector uploads;
    int drag_requests = 0;
    for (;;) {
      Bytes message;
      try {
        if (auto wrong = read_client_message(socket, message); !wrong.empty()) return wrong;
      } catch (const std::exception&) {
        return "";  // the client left
      }
      if (message[0] == 14) {
        std::cout << "drag requested" << std::endl;
        asio::write(socket, asio::buffer(drag_answer(be32_at(message, 4), dragged_paths(++drag_requests))));
      } else if (message[0] == 32) {
        std::cout << "drop" << std::endl;
        asio::write(socket, asio::buffer(file_request(be32_at(message, 4), "/Users/ann/Desktop/")));
      } else if (message[0] == 34) {
        const auto frame = file_copy_frame(message);
        if (frame.command == rfb_protocol::filecopy::command::kDownloadRequest) {
          const std::size_t length = std::size_t{frame.payload[8]} << 8 | frame.payload[9];
          const std::string path(frame.payload.begin() + 10, frame.payload.begin() + 10 + static_cast<long>(length));
          std::cout << "download " << path << std::endl;
          if (path.ends_with("/slow.bin"))
            if (auto wrong = file_awaited(answer_file); !wrong.empty()) return wrong;
          asio::write(socket, asio::buffer(serve_download(frame.session, path)));
          continue;
        }
        if (frame.command == rfb_protocol::filecopy::command::kCancel) {
          std::cout << "cancel " << frame.session << std::endl;
          continue;
        }
        std::string wrong;
        const auto ended = uploads.take(frame, wrong);
        if (!wrong.empty()) return wrong;
        if (ended) {
          for (const auto& [path, content] : uploads.uploads[*ended].tree)
            if (content != "<dir>") std::cout << "received " << path << " " << sha256_hex(content) << std::endl;
          asio::write(socket, asio::buffer(end_status(*ended, 0)));
        }
      }
    }
  });
}

std::vector<Step> files_play(const std::string& name, const std::string& account, const std::string& password,
                             const std::filesystem::path& answer_file) {
  if (name != "files") return {};
  const Bytes server_name = cat({apple_prefix(3, {10, 14, 21, 30, 32, 34}), text("iMac")});
  return {send(banner(3, 889)), expect(banner(3, 889)), send({1, 30}), expect({30}), dh_exchange(account, password),
          note("signed in"), send(u32(0)), expect({0xC1}), send(server_init(1024, 768, server_name)),
          send(raw_paint(1024, 768, 0x336699)), note("painted"), serve_file_copies(answer_file)};
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 5 && argc != 8 && argc != 9) {
    std::cerr << "usage: apple_host console|no-console-command|refusal|srp|srp-wrong|srp-forged|srp-slow|mvs|mvs-bad|files|"
                 "high-performance|high-performance-display ACCOUNT PASSWORD PORT_FILE [ADDRESS PORT STREAMS [HOLD_FILE]]\n";
    return 2;
  }
  const std::filesystem::path port_file = argv[4];
  asio::ip::tcp::endpoint at(asio::ip::make_address("127.0.0.1"), 0);
  if (argc >= 8) at = {asio::ip::make_address(argv[5]), static_cast<std::uint16_t>(std::stoi(argv[6]))};
  auto steps = play(argv[1], argv[2], argv[3]);
  if (steps.empty()) steps = srp_play(argv[1], argv[2], argv[3], port_file.string() + ".rekey");
  if (steps.empty()) steps = mvs_play(argv[1], argv[2], argv[3]);
  if (steps.empty()) steps = files_play(argv[1], argv[2], argv[3], port_file.string() + ".answer");
  if (steps.empty() && argc >= 8 && std::string(argv[1]) == "high-performance")
    steps = apple_host::high_performance_play(argv[2], argv[3], argv[5], at.port(), argv[7], argc == 9 ? argv[8] : "");
  if (steps.empty() && argc == 9 && std::string(argv[1]) == "high-performance-display")
    steps = apple_host::high_performance_play(argv[2], argv[3], argv[5], at.port(), argv[7], argv[8],
                                              apple_host::Play::DisplayChange);
  if (steps.empty()) {
    std::cerr << "unknown play: " << argv[1] << "\n";
    return 2;
  }
  ScriptedServer server(std::move(steps), at);
  const auto endpoint = server.endpoint();
  {
    std::ofstream out(port_file.string() + ".new");
    out << endpoint.substr(endpoint.rfind(':') + 1) << "\n";
  }
  std::filesystem::rename(port_file.string() + ".new", port_file);
  std::cout << "listening on " << endpoint << std::endl;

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

// A signed-in Apple host that takes drags (14, 32), names folders for drops (30) and copies files
// (34), and the session set up to copy files with it: shared by the engine's tests and the
// file-copy benchmark.
#pragma once

#include "apple_host_steps.hpp"
#include "session_harness.hpp"
#include "vnc_engine/transfer/transfers.hpp"

#include <string>
#include <vector>

namespace vnc_test {

// Unix time 1700000000 as the host counts it.
inline constexpr std::uint64_t kHostDate = 1700000000 + rfb_protocol::filecopy::kHostEpochOffset;

inline std::vector<Step> signed_in_file_host() {
  const Bytes name = cat({apple_prefix(3, {10, 14, 21, 30, 32, 34}), text("Mac Studio")});
  return {send(banner(3, 889)), expect(banner(3, 889)), send({1, 30}), expect({30}), dh_exchange("bob", "hunter2"),
          send(u32(0)),         expect({0xC1}),         send(server_init(1440, 900, name))};
}

inline vnc_engine::session::SessionConfig file_copy_config(const std::string& endpoint) {
  auto config = config_for(endpoint);
  config.apple_user = "bob";
  config.apple_password.emplace("hunter2");
  config.file_transfer = true;
  config.drag_and_drop = true;
  return config;
}

inline bool all_finished(const Snapshot& s, std::size_t count) {
  using vnc_engine::transfer::TransferEntry;
  if (s.transfers.size() != count) return false;
  for (const auto& t : s.transfers)
    if (t.state == TransferEntry::State::Queued || t.state == TransferEntry::State::Running) return false;
  return true;
}

// The host answers the client's drop (32) with the folder the files go to.
inline Step answer_drop_with_folder(std::string folder) {
  return custom([folder](asio::ip::tcp::socket& socket) -> std::string {
    Bytes drop;
    if (auto wrong = read_until_type(socket, 32, drop); !wrong.empty()) return wrong;
    asio::write(socket, asio::buffer(file_request(be32_at(drop, 4), folder)));
    return "";
  });
}

}  // namespace vnc_test

// Steps of a scripted host of the Apple kind, shared by the engine's tests and the program's
// scripted host: the Diffie-Hellman sign-in checked on the host's side, and the acknowledgement
// of a session selection.
#pragma once

#include "scripted_server.hpp"
#include "test_crypto.hpp"

#include <string>

namespace vnc_test {

// Sends the Diffie-Hellman challenge, opens the answer and checks the account in it.
inline Step dh_exchange(std::string user, std::string password) {
  return custom([user, password](asio::ip::tcp::socket& socket) -> std::string {
    DhHost host;
    asio::write(socket, asio::buffer(host.challenge()));
    Bytes answer(128 + host.key_length());
    asio::read(socket, asio::buffer(answer));
    const auto credentials = host.open(answer);
    if (credentials.user != user) return "the host read the user name '" + credentials.user + "'";
    if (credentials.password != password) return "the host read another password";
    return "";
  });
}

// The acknowledgement of a session selection: its status and, after a refusal, a new record.
inline Bytes ack(std::uint8_t status, const Bytes& record = {}) {
  const Bytes body = cat({{0, 0, status, 0}, record});
  return cat({u16(static_cast<std::uint16_t>(body.size())), body});
}

}  // namespace vnc_test

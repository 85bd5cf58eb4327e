// Steps of a scripted host of the Apple kind, shared by the engine's tests and the program's
// scripted host: the Diffie-Hellman sign-in checked on the host's side, and the acknowledgement
// of a session selection.
#pragma once

#include "scripted_server.hpp"
#include "test_crypto.hpp"
#include "test_srp_host.hpp"

#include <array>
#include <functional>
#include <memory>
#include <optional>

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

namespace vnc_test {

// How a scripted SRP host behaves after the client's hello.
struct SrpPlay {
  std::string user = "bob";
  std::string password = "hunter2";
  std::uint64_t iterations = 1000;
  // Edits the honest challenge before it is sent (a hostile host).
  std::function<void(SrpHost::Challenge&)> edit_challenge;
  // Edits the proof before it is sent.
  std::function<void(Bytes&)> edit_proof;
  // Replaces the message after the hello, identity or evidence (index 0, 1, 2) when set.
  std::array<std::optional<Bytes>, 3> replace;
  // Receives the wrapping key once the proof went out.
  std::shared_ptr<Bytes> wrapping_key;
};

// The whole SRP exchange from the client's hello to the host's proof. A wrong M1 is answered
// with the refusal, as the real host does.
inline Step srp_exchange(SrpPlay play) {
  return custom([play](asio::ip::tcp::socket& socket) -> std::string {
    SrpHost host(play.password, play.iterations);
    Bytes hello(15);
    asio::read(socket, asio::buffer(hello));
    if (hello != Bytes({33, 0, 0, 0, 10, 1, 0, 'R', 'S', 'A', '1', 0, 0, 0, 0})) return "the client's SRP hello";
    asio::write(socket, asio::buffer(play.replace[0] ? *play.replace[0] : host.public_key_message()));
    if (play.replace[0]) return "";
    const Bytes identity = read_length_prefixed(socket);
    const std::string name = host.open_identity(identity);
    if (name != "=" + play.user) return "the host read the account " + name;
    auto challenge = host.challenge();
    if (play.edit_challenge) play.edit_challenge(challenge);
    asio::write(socket, asio::buffer(play.replace[1] ? *play.replace[1] : SrpHost::challenge_message(challenge)));
    if (play.replace[1] || play.edit_challenge) return "";
    const Bytes evidence = read_length_prefixed(socket);
    if (const std::string wrong = host.check_evidence(evidence); !wrong.empty()) {
      asio::write(socket, asio::buffer(kSrpRejected));
      return wrong == "M1 does not match" ? "" : wrong;
    }
    if (host.options_echo() != text(challenge.options)) return "the client did not echo the options";
    Bytes proof = host.proof();
    if (play.edit_proof) play.edit_proof(proof);
    asio::write(socket, asio::buffer(play.replace[2] ? *play.replace[2] : SrpHost::proof_message(proof)));
    if (play.wrapping_key) *play.wrapping_key = host.wrapping_key();
    return "";
  });
}

}  // namespace vnc_test

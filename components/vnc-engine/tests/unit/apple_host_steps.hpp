// Steps of a scripted host of the Apple kind, shared by the engine's tests and the program's
// scripted host: the Diffie-Hellman sign-in checked on the host's side, the acknowledgement of a
// session selection, and the host's side of drags and file copies.
#pragma once

#include "rfb_protocol/filecopy.hpp"
#include "rfb_protocol/scrap.hpp"
#include "scripted_server.hpp"
#include "test_crypto.hpp"
#include "test_srp_host.hpp"

#include <array>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

namespace vnc_test {

// Sends the Diffie-Hellman challenge, opens the answer and checks the account in it; the AES
// key, which wraps the rekeys, goes to `key` when given.
inline Step dh_exchange(std::string user, std::string password, std::shared_ptr<Bytes> key = nullptr) {
  return custom([user, password, key](asio::ip::tcp::socket& socket) -> std::string {
    DhHost host;
    asio::write(socket, asio::buffer(host.challenge()));
    Bytes answer(128 + host.key_length());
    asio::read(socket, asio::buffer(answer));
    const auto credentials = host.open(answer);
    if (credentials.user != user) return "the host read the user name '" + credentials.user + "'";
    if (credentials.password != password) return "the host read another password";
    if (key) *key = credentials.aes_key;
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

namespace vnc_test {

inline std::uint32_t be32_at(const Bytes& b, std::size_t at) {
  return std::uint32_t{b[at]} << 24 | std::uint32_t{b[at + 1]} << 16 | std::uint32_t{b[at + 2]} << 8 | b[at + 3];
}

// Reads the rest of a client message of the kinds a signed-in session sends, whose type byte was
// read already, into `out`. An empty text on success.
inline std::string read_client_message_after(asio::ip::tcp::socket& socket, std::uint8_t type, Bytes& out) {
  const Bytes head{type};
  std::size_t fixed = 0;
  switch (head[0]) {
    case 0: fixed = 20; break;
    case 3: fixed = 10; break;
    case 4: fixed = 8; break;
    case 5: fixed = 6; break;
    case 8: fixed = 10; break;
    case 9: fixed = 16; break;
    case 10: fixed = 4; break;
    case 13: fixed = 8; break;
    case 14: fixed = 8; break;
    case 16: fixed = 18; break;
    case 18: fixed = 12; break;
    case 21: fixed = 8; break;
    case 23: fixed = 16; break;
    case 33: fixed = 66; break;
    case 2:
    case 6:
    case 31:
    case 32:
    case 34: fixed = 0; break;
    default: return "client message type " + std::to_string(head[0]);
  }
  Bytes message = head;
  const auto more = [&](std::size_t n) {
    const std::size_t at = message.size();
    message.resize(at + n);
    asio::read(socket, asio::buffer(message.data() + at, n));
  };
  if (fixed != 0) {
    more(fixed - 1);
  } else if (head[0] == 2) {
    more(3);
    more(std::size_t{4} * (std::size_t{message[2]} << 8 | message[3]));
  } else if (head[0] == 6) {
    more(7);
    more(be32_at(message, 4));
  } else if (head[0] == 34) {
    more(5);
    more(be32_at(message, 2));
  } else {
    more(15);
    more(be32_at(message, 12));
  }
  out = std::move(message);
  return "";
}

// Reads one client message of the kinds a signed-in session sends into `out`.
inline std::string read_client_message(asio::ip::tcp::socket& socket, Bytes& out) {
  std::uint8_t type = 0;
  asio::read(socket, asio::buffer(&type, 1));
  return read_client_message_after(socket, type, out);
}

// Reads client messages until one of `type` arrives, into `out`; the session's other messages
// (pointer and key events, update requests, its settings) are passed over.
inline std::string read_until_type(asio::ip::tcp::socket& socket, std::uint8_t type, Bytes& out) {
  for (;;) {
    if (auto wrong = read_client_message(socket, out); !wrong.empty()) return wrong;
    if (out[0] == type) return "";
  }
}

// Message 32 answering drag request `id` with one file URL per path.
inline Bytes drag_answer(std::uint32_t id, const std::vector<std::string>& paths) {
  namespace scrap = rfb_protocol::scrap;
  std::vector<std::string> urls;
  for (const auto& path : paths) urls.push_back(scrap::file_url(std::string_view(path)));
  std::vector<scrap::FlavorData> flavors;
  for (const auto& url : urls)
    flavors.push_back({scrap::kFileUrlFlavor, std::span(reinterpret_cast<const std::uint8_t*>(url.data()), url.size())});
  return scrap::encode_drop(id, scrap::encode_scrap(flavors)).value();
}

// Message 30: the host names the folder the dropped files go to.
inline Bytes file_request(std::uint32_t id, const std::string& folder) {
  return cat({{30, 0, 0, 0}, u32(id), u32(static_cast<std::uint32_t>(folder.size())), text(folder)});
}

// A file-copy message, framed as both sides frame it.
struct FileCopyFrame {
  std::uint16_t command = 0;
  std::uint32_t session = 0;
  Bytes payload;
};

inline FileCopyFrame file_copy_frame(const Bytes& message) {
  return {static_cast<std::uint16_t>(message[8] << 8 | message[9]), be32_at(message, 10),
          Bytes(message.begin() + 14, message.end())};
}

inline Bytes host_message(std::uint16_t command, std::uint32_t session, const Bytes& payload = {}) {
  return rfb_protocol::filecopy::message(command, session, payload);
}

inline Bytes host_item(std::uint32_t session, rfb_protocol::filecopy::ItemKind kind, const std::string& name,
                       std::uint64_t size, std::uint32_t depth, std::uint64_t host_date) {
  rfb_protocol::filecopy::NewItem item;
  item.kind = kind;
  item.name = name;
  item.size = size;
  item.depth = depth;
  item.dates = {host_date, host_date, host_date};
  return rfb_protocol::filecopy::item_message(session, item).value();
}

inline Bytes host_chunk(std::uint32_t session, const std::string& data) {
  return host_message(rfb_protocol::filecopy::command::kChunk, session,
                      cat({u32(static_cast<std::uint32_t>(data.size())), text(data)}));
}

// The end status (command 200) a host gives a send.
inline Bytes end_status(std::uint32_t session, std::uint16_t code, const std::string& note = {}) {
  return host_message(200, session, cat({u16(code), u16(static_cast<std::uint16_t>(note.size())), text(note)}));
}

// What the host received of one send: the folder it was asked for and the tree, by path
// relative to that folder ("<dir>" for folders), in the order its items came.
struct ReceivedUpload {
  std::string folder;
  std::vector<std::string> order;
  std::map<std::string, std::string> tree;
  bool ended = false;
};

// The host's side of the client's sends, one file-copy message at a time.
class UploadCollector {
 public:
  // Takes one client file-copy message; the session id of a send it ended, else nothing. An
  // unexpected message is noted in `wrong`.
  std::optional<std::uint32_t> take(const FileCopyFrame& frame, std::string& wrong) {
    namespace cmd = rfb_protocol::filecopy::command;
    auto& upload = uploads[frame.session];
    switch (frame.command) {
      case cmd::kUploadRequest: {
        const std::size_t length = std::size_t{frame.payload[8]} << 8 | frame.payload[9];
        upload.folder.assign(frame.payload.begin() + 10, frame.payload.begin() + 10 + static_cast<long>(length));
        break;
      }
      case cmd::kSessionInfo: break;
      case cmd::kNewItem: {
        auto item = rfb_protocol::filecopy::parse_item(frame.payload);
        if (!item) {
          wrong = "an item the host cannot read";
          break;
        }
        auto& stack = folders_[frame.session];
        if (item->depth > stack.size()) {
          wrong = "an item deeper than its folder: " + item->name;
          break;
        }
        stack.resize(item->depth);
        std::string path;
        for (const auto& folder : stack) path += folder + "/";
        path += item->name;
        upload.order.push_back(path);
        if (item->kind == rfb_protocol::filecopy::ItemKind::Folder) {
          upload.tree[path] = "<dir>";
          stack.push_back(item->name);
        } else {
          upload.tree[path];
          open_file_[frame.session] = path;
        }
        break;
      }
      case cmd::kChunk: {
        auto data = rfb_protocol::filecopy::parse_chunk(frame.payload);
        if (!data) {
          wrong = "a chunk the host cannot read";
          break;
        }
        upload.tree[open_file_[frame.session]].append(data->begin(), data->end());
        break;
      }
      case cmd::kSessionEnd:
        upload.ended = true;
        return frame.session;
      default: wrong = "file-copy command " + std::to_string(frame.command) + " in a send";
    }
    return std::nullopt;
  }

  std::map<std::uint32_t, ReceivedUpload> uploads;

 private:
  std::map<std::uint32_t, std::vector<std::string>> folders_;
  std::map<std::uint32_t, std::string> open_file_;
};

// Reads the client's file-copy messages until `count` sends have ended (command 104), answering
// each end with `code` and `note`. A short read or an unexpected message fails.
inline std::string receive_uploads(asio::ip::tcp::socket& socket, std::size_t count,
                                   std::map<std::uint32_t, ReceivedUpload>& uploads, std::uint16_t code = 0,
                                   const std::string& note = {}) {
  UploadCollector collector;
  std::size_t ended = 0;
  while (ended < count) {
    Bytes message;
    if (auto wrong = read_until_type(socket, 34, message); !wrong.empty()) return wrong;
    std::string wrong;
    const auto finished = collector.take(file_copy_frame(message), wrong);
    if (!wrong.empty()) return wrong;
    if (finished) {
      ++ended;
      asio::write(socket, asio::buffer(end_status(*finished, code, note)));
    }
  }
  uploads = std::move(collector.uploads);
  return "";
}

}  // namespace vnc_test

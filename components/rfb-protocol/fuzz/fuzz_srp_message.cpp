// One Apple SRP server message parsed from arbitrary bytes: every parse either asks for more
// input, fails with a protocol error, or returns fields that lie inside the message it used.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <span>
#include <variant>

#include "rfb_protocol/apple_srp.hpp"

namespace {

using namespace rfb_protocol::apple_srp;

void inside(std::span<const std::uint8_t> message, std::span<const std::uint8_t> field) {
  if (field.empty()) return;
  if (field.data() < message.data() || field.data() + field.size() > message.data() + message.size()) std::abort();
}
void inside(std::span<const std::uint8_t> message, std::string_view text) {
  inside(message, std::span(reinterpret_cast<const std::uint8_t*>(text.data()), text.size()));
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::span<const std::uint8_t> bytes(data, size);
  const auto parsed = parse_message(bytes, 8188);
  if (!parsed) return 0;
  if (parsed->used > size) std::abort();
  const auto message = bytes.first(parsed->used);
  if (const auto* key = std::get_if<PublicKey>(&parsed->message)) inside(message, key->key);
  if (const auto* c = std::get_if<Challenge>(&parsed->message)) {
    for (auto field : {c->modulus, c->generator, c->salt, c->server_public}) inside(message, field);
    inside(message, c->options);
  }
  if (const auto* p = std::get_if<ServerProof>(&parsed->message)) {
    inside(message, p->proof);
    inside(message, p->extra);
    inside(message, p->options);
  }
  return 0;
}

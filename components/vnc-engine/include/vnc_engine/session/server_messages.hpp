// One pass of the server-message handler: the decoder turns the buffered bytes into items, the
// session acts on each, and what the pass wrote reaches the application at its end (damage or
// resize through the mailbox, cursor, pointer position, console user and display layout).
#pragma once

#include "rfb_protocol/decoder/decoder.hpp"
#include "session_core/buffer.hpp"
#include "session_core/error.hpp"
#include "vnc_engine/apple_record.hpp"
#include "vnc_engine/outbound.hpp"
#include "vnc_engine/session/decode_sink.hpp"

#include <array>
#include <cstdint>
#include <expected>
#include <optional>

namespace vnc_engine::session {
class Actor;
}

namespace vnc_engine::session::actor {

using session_core::error::SessionError;

struct PassResult {
  bool needs_input = false;
  // The pass stopped before the next message because the staging buffer has no room for the
  // answers a message may need; it goes on once the outbox has taken what waits there.
  bool answers_waiting = false;
  bool rekey = false;
  std::array<std::uint8_t, 36> rekey_payload{};
};

// The session's error for what the decoder refused.
SessionError protocol_failure(const rfb_protocol::ProtocolError& error);

std::expected<PassResult, SessionError> handle_server_messages(Actor& actor, rfb_protocol::decoder::Decoder& decoder,
                                                               rfb_protocol::decoder::DecodeWorkspace& workspace,
                                                               session_core::buffer::FixedBuffer& receive,
                                                               session_core::buffer::FixedBuffer& staging,
                                                               decode::UpdateHints& hints,
                                                               decode::OpenUpdate& open_update);

// The requests that follow a completed update, by the hints: a FramebufferUpdateRequest for the
// whole framebuffer (incremental once pixels arrived), Apple continuous updates once armed, or
// nothing while requests are suspended or continuous updates are on.
std::expected<void, SessionError> request_updates(std::uint32_t width, std::uint32_t height,
                                                  decode::UpdateHints& hints,
                                                  session_core::buffer::FixedBuffer& staging);

// The host switched the stream to encrypted records, or to new record keys: the acknowledgement
// goes out with the new encryptor and input key, and a new decryptor takes over the received
// bytes that are still encrypted. At the first rekey that is every unread byte; at a later one
// the unread plaintext was opened under the old keys and stays, and only the old decryptor's
// accumulator moves over.
std::expected<void, SessionError> apply_rekey(Actor& actor, const std::array<std::uint8_t, 36>& payload,
                                              std::optional<apple_record::RecordDecryptor>& records,
                                              const apple_record::WrappingKey* wrapping_key, outbound::Outbox& outbox,
                                              session_core::buffer::FixedBuffer& receive,
                                              session_core::buffer::FixedBuffer& staging);

}  // namespace vnc_engine::session::actor

// The clipboard channel's traffic as the session sees it below the protocol library: which
// chunks from the host reach the library, and how many clipboard bytes an outgoing PDU carries
// to the host.
#pragma once

#include <array>
#include <cstdint>
#include <deque>
#include <optional>
#include <span>
#include <vector>

#include "rdp_engine/clipboard/bridge.hpp"

namespace rdp_engine::clipboard {

// The host's answers are assembled here and never reach the library: its reassembly allocates
// whatever a first chunk declares before anything checks it, and its callback lends the bytes,
// which would be copied once more. An answer goes into one buffer reserved at its declared
// length and leaves as an event; any other message declaring more than one answer may carry is
// dropped chunk by chunk.
class ReceiveGate {
 public:
  enum class Verdict : std::uint8_t {
    Pass,            // for the library
    Taken,           // a chunk of an answer, or of a dropped message
    DropOtherFirst,  // the first chunk of a dropped message other than an answer
    PassLead,        // for the library as a first chunk: `lead()`, the held start and this chunk
  };
  // A finished answer joins `events`; one that failed, was malformed, was cut short by the next
  // message or was too large joins it without bytes, so that its request is still answered.
  Verdict chunk(std::span<const std::uint8_t> data, bool first, bool last, std::uint64_t declared_total,
                std::deque<ChannelEvent>& events);
  // The bytes a `PassLead` verdict hands on, valid until the next chunk.
  std::span<const std::uint8_t> lead() const { return lead_; }

 private:
  // Undecided: a first chunk too short to name its message is held until the type is known.
  enum class Holding : std::uint8_t { Nothing, Undecided, Answer, Dropped };
  Verdict start(std::span<const std::uint8_t> data, bool last, std::uint64_t declared_total,
                std::deque<ChannelEvent>& events);
  void take(std::span<const std::uint8_t> data);
  event::HostAnswer finish();

  Holding holding_ = Holding::Nothing;
  std::vector<std::uint8_t> lead_;
  std::uint64_t lead_total_ = 0;
  std::array<std::uint8_t, kMessageHeader> header_{};
  std::size_t header_seen_ = 0;
  std::vector<std::uint8_t> body_;
  std::size_t body_room_ = 0;
  bool overrun_ = false;
};

// The channel data an outgoing slow-path PDU carries on `channel` (the chunk after its channel
// PDU header), or nothing for any other PDU.
std::optional<std::uint64_t> channel_bytes_written(std::span<const std::uint8_t> pdu, std::uint16_t channel);

}  // namespace rdp_engine::clipboard

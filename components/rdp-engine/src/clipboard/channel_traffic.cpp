/*
 * Sorts incoming clipboard chunks and measures outgoing ones. ReceiveGate recognises a format data
 * response by its first two bytes, gathers it across chunks and queues it as a HostAnswer, while
 * other messages within the size limit pass on to the library. Its state carries over between
 * calls, so chunks must arrive in order. channel_bytes_written reads a finished outgoing packet
 * and tells how much clipboard data it carried.
 */
#include "rdp_engine/clipboard/channel_traffic.hpp"

#include <algorithm>
#include <utility>

#include "../wire/little_endian.hpp"

namespace rdp_engine::clipboard {
namespace {

constexpr std::uint16_t kFormatDataResponse = 0x0005;
constexpr std::uint16_t kResponseFail = 0x0002;
// TPKT, X.224 data, then the MCS Send Data Request's type, initiator, channel and priority.
constexpr std::size_t kMcsDataAt = 4 + 3;
// The packet type sits in the upper six bits of its byte, hence the shift: 25 << 2 = 100.
constexpr std::uint8_t kSendDataRequest = 25 << 2;
constexpr std::uint64_t kChannelPduHeader = 8;

}  // namespace

ReceiveGate::Verdict ReceiveGate::chunk(std::span<const std::uint8_t> data, bool first, bool last,
                                        std::uint64_t declared_total, std::deque<ChannelEvent>& events) {
  if (!first && holding_ == Holding::Undecided) {
    lead_.insert(lead_.end(), data.begin(), data.end());
    if (lead_.size() < 2 && !last) return Verdict::Taken;
    holding_ = Holding::Nothing;
    // Two bytes or the last chunk: `start` decides and never holds again.
    const Verdict verdict = start(lead_, last, lead_total_, events);
    // The caller needs the held bytes too, so lead_ stays filled until the next chunk. A first
    // chunk of 05 followed by 00 is decided on 05 00, which reads as 0x0005.
    if (verdict == Verdict::Pass) return Verdict::PassLead;
    lead_.clear();
    return verdict;
  }
  lead_.clear();
  if (first) return start(data, last, declared_total, events);
  if (holding_ == Holding::Nothing) return Verdict::Pass;
  if (holding_ == Holding::Answer) take(data);
  if (last) {
    if (holding_ == Holding::Answer) events.push_back(finish());
    holding_ = Holding::Nothing;
  }
  return Verdict::Taken;
}

ReceiveGate::Verdict ReceiveGate::start(std::span<const std::uint8_t> data, bool last, std::uint64_t declared_total,
                                        std::deque<ChannelEvent>& events) {
  // The library would have lost an answer the next message cut short; it is answered empty.
  if (holding_ == Holding::Answer) events.push_back(event::HostAnswer{});
  // A held start the next message cut short never reached the library, so it is let go.
  if (data.size() < 2 && !last) {
    holding_ = Holding::Undecided;
    lead_.assign(data.begin(), data.end());
    lead_total_ = declared_total;
    return Verdict::Taken;
  }
  const bool answer = data.size() >= 2 && wire::u16(data, 0) == kFormatDataResponse;
  Verdict verdict = Verdict::Taken;
  if (declared_total > kMaxHostAnswer + kMessageHeader) {
    holding_ = Holding::Dropped;
    // An oversized answer is reported empty at once, so the request it belongs to does not stay
    // open; its remaining chunks are taken and discarded.
    if (answer) events.push_back(event::HostAnswer{});
    verdict = answer ? Verdict::Taken : Verdict::DropOtherFirst;
  } else if (answer) {
    holding_ = Holding::Answer;
    header_seen_ = 0;
    overrun_ = false;
    // Guards the unsigned subtraction when the declared total is shorter than a header.
    body_room_ = declared_total > kMessageHeader ? declared_total - kMessageHeader : 0;
    body_ = {};
    body_.reserve(body_room_);
  } else {
    holding_ = Holding::Nothing;
    return Verdict::Pass;
  }
  if (holding_ == Holding::Answer) take(data);
  if (last) {
    if (holding_ == Holding::Answer) events.push_back(finish());
    holding_ = Holding::Nothing;
  }
  return verdict;
}

void ReceiveGate::take(std::span<const std::uint8_t> data) {
  // The header itself may be split: if 3 bytes came earlier, only the missing ones are taken here
  // and the rest goes to the body.
  const std::size_t head = std::min(kMessageHeader - header_seen_, data.size());
  std::copy_n(data.begin(), head, header_.begin() + static_cast<std::ptrdiff_t>(header_seen_));
  header_seen_ += head;
  data = data.subspan(head);
  // More than declared: the library refuses such a message; it is never reallocated here.
  if (data.size() > body_room_ - body_.size()) {
    overrun_ = true;
    return;
  }
  body_.insert(body_.end(), data.begin(), data.end());
}

// Leaves the bytes unset for an overrun, a short header, a failure flag or a length beyond what
// arrived. Extra bytes are cut: length 10 with 12 received keeps 10.
event::HostAnswer ReceiveGate::finish() {
  event::HostAnswer answer;
  std::vector<std::uint8_t> body = std::exchange(body_, {});
  if (overrun_ || header_seen_ < kMessageHeader) return answer;
  const std::uint16_t flags = wire::u16(header_, 2);
  const std::uint32_t length = wire::u32(header_, 4);
  if ((flags & kResponseFail) != 0 || length > body.size()) return answer;
  body.resize(length);
  answer.bytes = std::move(body);
  return answer;
}

std::optional<std::uint64_t> channel_bytes_written(std::span<const std::uint8_t> pdu, std::uint16_t channel) {
  if (pdu.size() < kMcsDataAt + 8 || pdu[0] != 3 || pdu[kMcsDataAt] != kSendDataRequest) return std::nullopt;
  const std::uint16_t id = static_cast<std::uint16_t>(pdu[kMcsDataAt + 3] << 8 | pdu[kMcsDataAt + 4]);
  if (id != channel) return std::nullopt;
  std::size_t at = kMcsDataAt + 6;
  std::uint64_t length = pdu[at];
  // A set top bit means a two-byte length: 82 10 gives 0x210 = 528, so 520 after the channel
  // header. The size check above already covers the second byte.
  if (length & 0x80) {
    length = (length & 0x7F) << 8 | pdu[at + 1];
    ++at;
  }
  if (length < kChannelPduHeader) return std::nullopt;
  return length - kChannelPduHeader;
}

}  // namespace rdp_engine::clipboard

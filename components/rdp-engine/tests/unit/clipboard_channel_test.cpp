#include <gtest/gtest.h>

#include <cstdint>
#include <deque>
#include <optional>
#include <span>
#include <vector>

#include "rdp_engine/clipboard/bridge.hpp"
#include "rdp_engine/clipboard/channel_traffic.hpp"

// Named: the tests build as one unity batch, where file-local names meet.
namespace clipboard_channel_test {

using namespace rdp_engine::clipboard;
using Verdict = ReceiveGate::Verdict;
using Bytes = std::vector<std::uint8_t>;

const Bytes kListStart{0x02, 0x00, 0x00, 0x00, 0, 0, 0, 0};

// A Format Data Response: header with `flags` and `length`, then `body`.
Bytes answer_message(std::uint16_t flags, std::uint32_t length, const Bytes& body) {
  Bytes out{0x05, 0x00, static_cast<std::uint8_t>(flags), static_cast<std::uint8_t>(flags >> 8),
            static_cast<std::uint8_t>(length), static_cast<std::uint8_t>(length >> 8),
            static_cast<std::uint8_t>(length >> 16), static_cast<std::uint8_t>(length >> 24)};
  out.insert(out.end(), body.begin(), body.end());
  return out;
}

struct Fed {
  std::vector<Verdict> verdicts;
  std::deque<ChannelEvent> events;
};

// `message` in chunks of `sizes` (the rest in a last one), declaring `total`.
Fed feed(ReceiveGate& gate, const Bytes& message, std::vector<std::size_t> sizes, std::uint64_t total) {
  Fed fed;
  std::size_t at = 0;
  for (std::size_t i = 0; i <= sizes.size(); ++i) {
    const std::size_t n = i < sizes.size() ? sizes[i] : message.size() - at;
    fed.verdicts.push_back(gate.chunk(std::span(message).subspan(at, n), i == 0, i == sizes.size(), total, fed.events));
    at += n;
  }
  return fed;
}

std::vector<std::optional<Bytes>> answers(const std::deque<ChannelEvent>& events) {
  std::vector<std::optional<Bytes>> out;
  for (const auto& e : events) out.push_back(std::get<event::HostAnswer>(e).bytes);
  return out;
}

TEST(ClipboardReceiveGate, AnswersAreAssembledHereAndNeverReachTheLibrary) {
  const Bytes body{'h', 0, 'i', 0, 0, 0};
  struct Case {
    const char* name;
    Bytes message;
    std::vector<std::size_t> chunks;
    std::optional<std::uint64_t> total;  // the message's own size when absent
    std::optional<Bytes> bytes;
  };
  const Case cases[] = {
      {"one chunk", answer_message(1, 6, body), {}, {}, body},
      {"the header split over chunks", answer_message(1, 6, body), {2, 3, 6}, {}, body},
      {"a first chunk too short to name it", answer_message(1, 6, body), {1, 0, 5}, {}, body},
      {"empty, not failed", answer_message(1, 0, {}), {}, {}, Bytes{}},
      {"the failure flag", answer_message(2, 6, body), {3}, {}, std::nullopt},
      {"a length past its bytes", answer_message(1, 7, body), {}, {}, std::nullopt},
      {"bytes past its length are cut", answer_message(1, 4, body), {}, {}, Bytes{'h', 0, 'i', 0}},
      {"more bytes than declared", answer_message(1, 6, body), {8}, 12, std::nullopt},
      {"fewer bytes than declared", answer_message(1, 6, body), {8}, 20, body},
      {"a header cut short", Bytes{0x05, 0x00, 0x01}, {}, {}, std::nullopt},
  };
  for (const auto& c : cases) {
    ReceiveGate gate;
    const auto fed = feed(gate, c.message, c.chunks, c.total.value_or(c.message.size()));
    EXPECT_EQ(fed.verdicts, std::vector<Verdict>(c.chunks.size() + 1, Verdict::Taken)) << c.name;
    EXPECT_EQ(answers(fed.events), (std::vector<std::optional<Bytes>>{c.bytes})) << c.name;
  }
}

TEST(ClipboardReceiveGate, AMessageDeclaringMoreThanOneAnswerIsDroppedChunkByChunk) {
  ReceiveGate gate;
  // A first chunk declaring 4 GiB: nothing of it reaches the library; its request is answered.
  auto fed = feed(gate, answer_message(1, 0xFFFFFFF7u, Bytes(1610)), {8, 1600}, 0xFFFFFFFFull);
  EXPECT_EQ(fed.verdicts, (std::vector<Verdict>{Verdict::Taken, Verdict::Taken, Verdict::Taken}));
  EXPECT_EQ(answers(fed.events), (std::vector<std::optional<Bytes>>{std::nullopt}));
  // Any other message of that size is dropped without an answer.
  fed = feed(gate, kListStart, {}, kMaxHostAnswer + 9);
  EXPECT_EQ(fed.verdicts, std::vector<Verdict>{Verdict::DropOtherFirst});
  EXPECT_TRUE(fed.events.empty());
  // The largest answer a message may carry is taken whole.
  Bytes largest = answer_message(1, kMaxHostAnswer, Bytes(kMaxHostAnswer, 'p'));
  fed = feed(gate, largest, {1600}, largest.size());
  ASSERT_EQ(fed.events.size(), 1u);
  EXPECT_EQ(std::get<event::HostAnswer>(fed.events[0]).bytes->size(), kMaxHostAnswer);
}

TEST(ClipboardReceiveGate, OtherMessagesPassAndAnAnswerCutShortIsAnsweredEmpty) {
  ReceiveGate gate;
  std::deque<ChannelEvent> events;
  EXPECT_EQ(gate.chunk(kListStart, true, true, 8, events), Verdict::Pass);
  EXPECT_EQ(gate.chunk(kListStart, true, false, 16, events), Verdict::Pass);
  EXPECT_EQ(gate.chunk(Bytes(8), false, true, 16, events), Verdict::Pass);
  // An answer whose last chunk never comes: the next message ends it.
  EXPECT_EQ(gate.chunk(answer_message(1, 6, {}), true, false, 14, events), Verdict::Taken);
  EXPECT_EQ(gate.chunk(kListStart, true, true, 8, events), Verdict::Pass);
  EXPECT_EQ(answers(events), (std::vector<std::optional<Bytes>>{std::nullopt}));
}

TEST(ClipboardReceiveGate, AStartTooShortToNameItsMessageIsHeldThenHandedOnWhole) {
  ReceiveGate gate;
  const Bytes list{0x02, 0x00, 0x00, 0x00, 4, 0, 0, 0, 1, 2, 3, 4};
  auto fed = feed(gate, list, {1, 5}, list.size());
  EXPECT_EQ(fed.verdicts, (std::vector<Verdict>{Verdict::Taken, Verdict::PassLead, Verdict::Pass}));
  EXPECT_TRUE(fed.events.empty());
  // The library gets what it would have had: the held byte and the chunk, as one first chunk.
  std::deque<ChannelEvent> events;
  EXPECT_EQ(gate.chunk(std::span(list).first(1), true, false, list.size(), events), Verdict::Taken);
  EXPECT_EQ(gate.chunk(std::span(list).subspan(1, 5), false, false, list.size(), events), Verdict::PassLead);
  EXPECT_EQ(Bytes(gate.lead().begin(), gate.lead().end()), Bytes(list.begin(), list.begin() + 6));
  // A held start the next message cuts short is let go, and nothing is answered for it.
  EXPECT_EQ(gate.chunk(std::span(list).first(1), true, false, list.size(), events), Verdict::Taken);
  EXPECT_EQ(gate.chunk(kListStart, true, true, 8, events), Verdict::Pass);
  // A whole message of one byte is the library's to refuse.
  EXPECT_EQ(gate.chunk(std::span(list).first(1), true, true, 1, events), Verdict::Pass);
  EXPECT_TRUE(events.empty());
}

// A slow-path Send Data Request on `channel` carrying `chunk` bytes after the channel PDU header.
Bytes send_data(std::uint16_t channel, std::size_t chunk) {
  const std::size_t user = 8 + chunk;
  Bytes pdu{3, 0, 0, 0, 2, 0xF0, 0x80, 0x64, 0x00, 0x06, static_cast<std::uint8_t>(channel >> 8),
            static_cast<std::uint8_t>(channel), 0x70};
  if (user < 0x80) {
    pdu.push_back(static_cast<std::uint8_t>(user));
  } else {
    pdu.push_back(static_cast<std::uint8_t>(0x80 | user >> 8));
    pdu.push_back(static_cast<std::uint8_t>(user));
  }
  pdu.resize(pdu.size() + user, 0);
  return pdu;
}

TEST(ClipboardWrittenBytes, CountsTheChunksOfItsChannelOnly) {
  EXPECT_EQ(channel_bytes_written(send_data(1005, 20), 1005), 20u);
  EXPECT_EQ(channel_bytes_written(send_data(1005, 1592), 1005), 1592u);
  EXPECT_EQ(channel_bytes_written(send_data(1004, 20), 1005), std::nullopt);
  Bytes fast_path = send_data(1005, 20);
  fast_path[0] = 0x04;
  EXPECT_EQ(channel_bytes_written(fast_path, 1005), std::nullopt);
  EXPECT_EQ(channel_bytes_written(Bytes{3, 0, 0, 8}, 1005), std::nullopt);
}

}  // namespace clipboard_channel_test

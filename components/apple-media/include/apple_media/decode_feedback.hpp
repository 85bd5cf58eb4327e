// What a decoder reports of each decoded access unit that carried a decoding order number, and
// the bounded queue between its decode thread and the media path.
#pragma once

#include <cstddef>
#include <cstdint>
#include <deque>
#include <mutex>
#include <vector>

namespace apple_media {

struct DecodeFeedback {
  std::uint16_t donl = 0;
  std::uint8_t tile = 0;

  friend bool operator==(const DecodeFeedback&, const DecodeFeedback&) = default;
};

class DecodeFeedbackQueue {
 public:
  static constexpr std::size_t capacity = 256;

  // Drops the oldest record when the queue is full.
  void push(DecodeFeedback feedback);
  // Appends every queued record, oldest first, to `out` and empties the queue.
  void drain(std::vector<DecodeFeedback>& out);

 private:
  std::mutex mutex_;
  std::deque<DecodeFeedback> queue_;
};

}  // namespace apple_media

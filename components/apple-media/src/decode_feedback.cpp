#include "apple_media/decode_feedback.hpp"

namespace apple_media {

void DecodeFeedbackQueue::push(DecodeFeedback feedback) {
  std::lock_guard lock(mutex_);
  if (queue_.size() >= capacity) queue_.pop_front();
  queue_.push_back(feedback);
}

void DecodeFeedbackQueue::drain(std::vector<DecodeFeedback>& out) {
  std::lock_guard lock(mutex_);
  out.insert(out.end(), queue_.begin(), queue_.end());
  queue_.clear();
}

}  // namespace apple_media

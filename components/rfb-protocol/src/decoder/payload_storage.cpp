/*
 * Keeps used byte buffers for reuse, within a limit on their number and on their total capacity,
 * so that new payloads need fewer allocations.
 */
#include "rfb_protocol/decoder/payload_storage.hpp"

namespace rfb_protocol::decoder {

void PayloadStorage::give_back(std::vector<std::uint8_t> storage) {
  const std::size_t capacity = storage.capacity();
  if (capacity == 0 || kept_.size() >= kMaxCount || bytes_ + capacity > kMaxBytes) return;
  storage.clear();
  bytes_ += capacity;
  kept_.push_back(std::move(storage));
}

std::vector<std::uint8_t> PayloadStorage::take(std::size_t size) {
  auto best = kept_.end();
  for (auto kept = kept_.begin(); kept != kept_.end(); ++kept) {
    // Picks the smallest buffer that is large enough: for 100 bytes, one of 128 wins over one of
    // 4096.
    if (kept->capacity() >= size && (best == kept_.end() || kept->capacity() < best->capacity())) best = kept;
  }
  std::vector<std::uint8_t> storage;
  if (best == kept_.end()) {
    storage.reserve(size);
    return storage;
  }
  bytes_ -= best->capacity();
  storage = std::move(*best);
  kept_.erase(best);
  return storage;
}

void PayloadStorage::clear() {
  kept_.clear();
  bytes_ = 0;
}

}  // namespace rfb_protocol::decoder

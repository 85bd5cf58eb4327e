/*
 * Zeroes secret storage and grows it without leaving the old buffer's contents behind.
 * OPENSSL_cleanse is used because a compiler may drop a plain memset on memory that is about to be
 * freed.
 */
#include "secure/secret.hpp"

#include <openssl/crypto.h>

namespace secure {

void wipe(void* data, std::size_t size) {
  if (data != nullptr && size != 0) OPENSSL_cleanse(data, size);
}

void SecretBytes::append(std::span<const std::uint8_t> more) {
  if (bytes_.size() + more.size() <= bytes_.capacity()) {
    bytes_.insert(bytes_.end(), more.begin(), more.end());
    return;
  }
  std::vector<std::uint8_t> grown;
  // Doubling keeps reallocations rare: single-byte appends from empty reserve 2, 6, 14, then 30
  // bytes.
  grown.reserve((bytes_.size() + more.size()) * 2);
  grown.assign(bytes_.begin(), bytes_.end());
  grown.insert(grown.end(), more.begin(), more.end());
  clear();
  bytes_ = std::move(grown);
}

void SecretBytes::resize(std::size_t size) {
  if (size <= bytes_.capacity()) {
    // The cut-off tail is zeroed while it still belongs to the vector.
    if (size < bytes_.size()) wipe(bytes_.data() + size, bytes_.size() - size);
    bytes_.resize(size, 0);
    return;
  }
  std::vector<std::uint8_t> grown(size, 0);
  std::copy(bytes_.begin(), bytes_.end(), grown.begin());
  clear();
  bytes_ = std::move(grown);
}

}  // namespace secure

// Coefficient sets kept for later updates, each cut to 100 bytes: a valid flag, the luminance
// in element order, then the first 20 Cb and 15 Cr coefficients in scan order.
#include <cstring>
#include <new>

#include "coding.hpp"

namespace rfb_protocol::mvs {

namespace {

// The parts lie end to end: the flag at 0, 64 luminance bytes from 1, 20 Cb from 65 and 15 Cr from
// 85, which ends at 100.
constexpr std::size_t kLuminanceAt = 1;
constexpr std::size_t kCbAt = 65;
constexpr std::size_t kCbCount = 20;
constexpr std::size_t kCrAt = 85;
constexpr std::size_t kCrCount = 15;

}  // namespace

// Must have returned true before store or load, which use the buffer unchecked. The trailing ()
// zeroes it, so no entry starts out valid, and a failed allocation returns false instead of
// throwing.
bool CoefficientCache::ensure() {
  if (entries_) return true;
  entries_.reset(new (std::nothrow) std::uint8_t[kCacheEntries * kCacheEntryBytes]());
  return entries_ != nullptr;
}

void CoefficientCache::store(const CoefficientBlock& block) {
  // The cursor moves before the write and wraps to 1, so store never fills entry 0. Once the ring
  // is full, the oldest entry is replaced.
  cursor_ = cursor_ + 1 >= kCacheEntries ? 1 : cursor_ + 1;
  std::uint8_t* entry = entries_.get() + std::size_t{cursor_} * kCacheEntryBytes;
  entry[0] = 1;
  // Only -128 to 127 survive the round trip: 200 is read back as -56.
  for (std::size_t e = 0; e < 64; ++e) entry[kLuminanceAt + e] = low_byte(block.y[e]);
  for (std::size_t k = 0; k < kCbCount; ++k) entry[kCbAt + k] = low_byte(block.cb[kScanOrder[k]]);
  for (std::size_t k = 0; k < kCrCount; ++k) entry[kCrAt + k] = low_byte(block.cr[kScanOrder[k]]);
}

std::optional<CoefficientBlock> CoefficientCache::load(std::uint64_t index) {
  if (index >= kCacheEntries) return std::nullopt;
  const std::uint8_t* entry = entries_.get() + index * kCacheEntryBytes;
  if (entry[0] == 0) return std::nullopt;
  CoefficientBlock block;
  for (std::size_t e = 0; e < 64; ++e) block.y[e] = sign_extended(entry[kLuminanceAt + e]);
  for (std::size_t k = 0; k < kCbCount; ++k) block.cb[kScanOrder[k]] = sign_extended(entry[kCbAt + k]);
  for (std::size_t k = 0; k < kCrCount; ++k) block.cr[kScanOrder[k]] = sign_extended(entry[kCrAt + k]);
  // Reached only on a hit; a failed lookup leaves last_used_ as it was.
  last_used_ = static_cast<std::uint32_t>(index);
  return block;
}

}  // namespace rfb_protocol::mvs

// Storage for the payloads of file-copy messages that their consumer hands back once done with
// them, so that a file's chunks are collected into memory already in use instead of each taking
// fresh memory (which the allocator may just have returned to the system).
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace rfb_protocol::decoder {

class PayloadStorage {
 public:
  // Kept at most: beyond these, storage handed back is freed.
  static constexpr std::size_t kMaxBytes = std::size_t{8} << 20;
  static constexpr std::size_t kMaxCount = 64;

  void give_back(std::vector<std::uint8_t> storage);
  // Empty storage for `size` bytes: the smallest kept that holds them, else fresh.
  std::vector<std::uint8_t> take(std::size_t size);
  void clear();

 private:
  std::vector<std::vector<std::uint8_t>> kept_;
  std::size_t bytes_ = 0;
};

}  // namespace rfb_protocol::decoder

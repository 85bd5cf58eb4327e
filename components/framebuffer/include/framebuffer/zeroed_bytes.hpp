// Zeroed memory straight from the system, for pictures and the decoders' large scratch: pages
// are zero as they are first touched, so nothing writes the bytes up front. From 2 MiB on a block
// is mapped on 2 MiB boundaries and offered huge pages, so that a 1080p picture faults in four
// pages instead of two thousand and its rows take fewer TLB entries.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>

namespace framebuffer {

struct ZeroedBytesRelease {
    ZeroedBytesRelease() noexcept : mapped(0) {}
    explicit ZeroedBytesRelease(std::size_t length) noexcept : mapped(length) {}
    void operator()(std::uint8_t* bytes) const noexcept;
    std::size_t mapped;  // the length of a mapping; 0 for calloc's memory
};

using ZeroedBytes = std::unique_ptr<std::uint8_t[], ZeroedBytesRelease>;

// `length` (non-zero) zero bytes; null when memory is short.
[[nodiscard]] ZeroedBytes allocate_zeroed(std::size_t length) noexcept;

}  // namespace framebuffer

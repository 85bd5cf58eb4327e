#include "framebuffer/zeroed_bytes.hpp"

#include <sys/mman.h>

#include <cstdlib>
#include <limits>

namespace framebuffer {

namespace {

constexpr std::size_t kHugePage = std::size_t{2} << 20;

// Anonymous memory is zero; mapped with a huge page's worth to spare, then trimmed to the
// boundaries. Null when the system has no such mapping to give.
std::uint8_t* map_huge_aligned(std::size_t length) {
    void* raw = ::mmap(nullptr, length + kHugePage, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (raw == MAP_FAILED) return nullptr;
    const auto begin = reinterpret_cast<std::uintptr_t>(raw);
    const auto start = (begin + kHugePage - 1) & ~(kHugePage - 1);
    const auto end = begin + length + kHugePage;
    if (start > begin) ::munmap(raw, start - begin);
    if (end > start + length) ::munmap(reinterpret_cast<void*>(start + length), end - start - length);
    // Only a wish: without transparent huge pages the block stays on small pages.
    (void)::madvise(reinterpret_cast<void*>(start), length, MADV_HUGEPAGE);
    return reinterpret_cast<std::uint8_t*>(start);
}

}  // namespace

void ZeroedBytesRelease::operator()(std::uint8_t* bytes) const noexcept {
    if (mapped != 0) {
        ::munmap(bytes, mapped);
    } else {
        std::free(bytes);
    }
}

ZeroedBytes allocate_zeroed(std::size_t length) noexcept {
    if (length >= kHugePage && length <= std::numeric_limits<std::size_t>::max() - 2 * kHugePage) {
        const std::size_t mapped = (length + kHugePage - 1) & ~(kHugePage - 1);
        if (auto* block = map_huge_aligned(mapped)) return ZeroedBytes(block, ZeroedBytesRelease(mapped));
    }
    return ZeroedBytes(static_cast<std::uint8_t*>(std::calloc(length, 1)));
}

}  // namespace framebuffer

// A bounded list of dirty rectangles that merges the ones that meet.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <span>

#include "framebuffer/framebuffer.hpp"

namespace framebuffer {

class UpdateMailbox;

// Rectangles that overlap or share an edge or corner are merged into their union; once more
// than `capacity` entries would be needed the list collapses into one bounding rectangle and is
// marked overflowed. A taken update whose damage is overflowed means the whole frame changed
// (the mailbox may mark it so with no entry at all).
class DamageList {
public:
    static constexpr std::size_t capacity = 32;

    // An empty rectangle changes nothing. `DimensionsOverflow` when the rectangle's right or
    // bottom edge does not fit in 32 bits.
    [[nodiscard]] std::expected<void, FramebufferError> add(Rect rect);
    void clear() noexcept;

    [[nodiscard]] std::uint32_t len() const noexcept { return len_; }
    [[nodiscard]] std::span<const Rect> rects() const noexcept { return {rects_.data(), len_}; }
    [[nodiscard]] bool overflowed() const noexcept { return overflowed_; }
    [[nodiscard]] bool is_empty() const noexcept { return len_ == 0 && !overflowed_; }

private:
    friend class UpdateMailbox;

    // The merge loop, then collapse or append; `mark_overflow` says whether a collapse sets
    // `overflowed_`.
    [[nodiscard]] std::expected<void, FramebufferError> merge(Rect rect, bool mark_overflow);
    void remove_at(std::uint32_t index) noexcept;

    std::uint32_t len_ = 0;
    std::array<Rect, capacity> rects_{};
    bool overflowed_ = false;
};

}  // namespace framebuffer

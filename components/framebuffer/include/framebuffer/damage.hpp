// A bounded list of dirty rectangles that merges the ones that meet.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <limits>
#include <optional>
#include <span>

#include "framebuffer/framebuffer.hpp"

namespace framebuffer {

class UpdateMailbox;

namespace detail {
struct Edges;
}  // namespace detail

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
    // Takes the entries in `hits` and every entry the growing union meets, then appends the
    // union; collapses a full list when nothing was taken.
    void absorb(const detail::Edges& start, std::uint32_t hits, bool mark_overflow) noexcept;

    std::uint32_t len_ = 0;
    std::array<Rect, capacity> rects_{};
    bool overflowed_ = false;
};

// Damage of a writer that reports each rectangle in pieces (row segments, tiles, fills): a piece
// that meets the pending rectangle joins it, and the pending rectangle goes to the list when a
// piece does not, or at `flush`. The list then holds exactly what adding every piece on its own
// would have left (entries of a list never meet, so a joined piece ends in the same union), as
// long as nothing else changes the list while a rectangle is pending.
class DamageCoalescer {
public:
    [[nodiscard]] std::expected<void, FramebufferError> add(DamageList& list, Rect rect) {
        // Most pieces (a tile's subrectangles) lie inside the pending rectangle; in 64 bits no
        // edge overflows.
        if (pending_ && rect.x >= pending_->x && rect.y >= pending_->y &&
            std::uint64_t{rect.x} + rect.width <= std::uint64_t{pending_->x} + pending_->width &&
            std::uint64_t{rect.y} + rect.height <= std::uint64_t{pending_->y} + pending_->height) {
            return {};
        }
        // The next row of a rectangle drawn row by row extends the pending rectangle down.
        if (pending_ && rect.x == pending_->x && rect.width == pending_->width && rect.height != 0 &&
            rect.y == std::uint64_t{pending_->y} + pending_->height &&
            std::uint64_t{rect.y} + rect.height <= std::numeric_limits<std::uint32_t>::max()) {
            pending_->height += rect.height;
            return {};
        }
        return add_outside(list, rect);
    }
    void flush(DamageList& list) noexcept;
    void discard() noexcept { pending_.reset(); }
    [[nodiscard]] bool has_pending() const noexcept { return pending_.has_value(); }

private:
    [[nodiscard]] std::expected<void, FramebufferError> add_outside(DamageList& list, Rect rect);

    std::optional<Rect> pending_;
};

}  // namespace framebuffer

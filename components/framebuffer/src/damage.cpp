#include "framebuffer/damage.hpp"

#include <algorithm>
#include <optional>

#include "checked.hpp"

namespace framebuffer {

namespace {

using detail::add32;

struct Edges {
    std::uint32_t left, top, right, bottom;
};

std::optional<Edges> edges(Rect r) {
    const auto right = add32(r.x, r.width);
    const auto bottom = add32(r.y, r.height);
    if (!right || !bottom) return std::nullopt;
    return Edges{r.x, r.y, *right, *bottom};
}

// Overlapping rectangles meet, and so do ones that only share an edge or a corner.
bool meet(const Edges& a, const Edges& b) {
    return a.left <= b.right && b.left <= a.right && a.top <= b.bottom && b.top <= a.bottom;
}

bool contains(const Edges& outer, const Edges& inner) {
    return outer.left <= inner.left && outer.top <= inner.top && inner.right <= outer.right &&
           inner.bottom <= outer.bottom;
}

// Both inputs have edges that fit, so the union's do too.
Edges unite(const Edges& a, const Edges& b) {
    return Edges{std::min(a.left, b.left), std::min(a.top, b.top), std::max(a.right, b.right),
                 std::max(a.bottom, b.bottom)};
}

Rect to_rect(const Edges& e) { return Rect{e.left, e.top, e.right - e.left, e.bottom - e.top}; }

}  // namespace

std::expected<void, FramebufferError> DamageList::add(Rect rect) {
    if (rect.is_empty()) return {};
    // Checked before anything changes: a rectangle whose edges do not fit can be neither kept
    // nor merged.
    const auto incoming = edges(rect);
    if (!incoming) return std::unexpected(FramebufferError::DimensionsOverflow);
    if (overflowed_) {
        // A list the mailbox marked has no entry; a marked list means the whole frame anyway.
        if (len_ > 0) rects_[0] = to_rect(unite(*edges(rects_[0]), *incoming));
        return {};
    }
    for (std::uint32_t i = 0; i < len_; ++i) {
        if (contains(*edges(rects_[i]), *incoming)) return {};
    }
    return merge(rect, true);
}

std::expected<void, FramebufferError> DamageList::merge(Rect rect, bool mark_overflow) {
    const auto start = edges(rect);
    if (!start) return std::unexpected(FramebufferError::DimensionsOverflow);
    Edges grown = *start;
    for (std::uint32_t i = 0; i < len_;) {
        const Edges entry = *edges(rects_[i]);
        if (meet(entry, grown)) {
            grown = unite(entry, grown);
            remove_at(i);
            i = 0;
        } else {
            ++i;
        }
    }
    if (len_ == capacity) {
        for (std::uint32_t i = 0; i < len_; ++i) grown = unite(grown, *edges(rects_[i]));
        rects_[0] = to_rect(grown);
        len_ = 1;
        if (mark_overflow) overflowed_ = true;
        return {};
    }
    rects_[len_++] = to_rect(grown);
    return {};
}

void DamageList::remove_at(std::uint32_t index) noexcept {
    std::copy(rects_.begin() + index + 1, rects_.begin() + len_, rects_.begin() + index);
    --len_;
}

void DamageList::clear() noexcept {
    len_ = 0;
    overflowed_ = false;
}

}  // namespace framebuffer

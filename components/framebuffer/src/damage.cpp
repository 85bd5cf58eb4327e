#include "framebuffer/damage.hpp"

#include <algorithm>
#include <optional>

#include "checked.hpp"

namespace framebuffer {

namespace detail {
struct Edges {
    std::uint32_t left, top, right, bottom;
};
}  // namespace detail

namespace {

using detail::add32;
using detail::Edges;

std::optional<Edges> edges(Rect r) {
    const auto right = add32(r.x, r.width);
    const auto bottom = add32(r.y, r.height);
    if (!right || !bottom) return std::nullopt;
    return Edges{r.x, r.y, *right, *bottom};
}

// Only for rectangles already known to fit: the entries of a list and what was checked on entry.
Edges edges_of(const Rect& r) { return Edges{r.x, r.y, r.x + r.width, r.y + r.height}; }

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

static_assert(DamageList::capacity <= 32, "entry masks are 32 bits wide");

}  // namespace

std::expected<void, FramebufferError> DamageList::add(Rect rect) {
    if (rect.is_empty()) return {};
    // Checked before anything changes: a rectangle whose edges do not fit can be neither kept
    // nor merged.
    const auto incoming = edges(rect);
    if (!incoming) return std::unexpected(FramebufferError::DimensionsOverflow);
    if (overflowed_) {
        // A list the mailbox marked has no entry; a marked list means the whole frame anyway.
        if (len_ > 0) rects_[0] = to_rect(unite(edges_of(rects_[0]), *incoming));
        return {};
    }
    // One pass finds a container (nothing changes then) and the entries the rectangle meets.
    std::uint32_t hits = 0;
    for (std::uint32_t i = 0; i < len_; ++i) {
        const Edges entry = edges_of(rects_[i]);
        if (contains(entry, *incoming)) return {};
        if (meet(entry, *incoming)) hits |= std::uint32_t{1} << i;
    }
    absorb(*incoming, hits, true);
    return {};
}

std::expected<void, FramebufferError> DamageList::merge(Rect rect, bool mark_overflow) {
    const auto start = edges(rect);
    if (!start) return std::unexpected(FramebufferError::DimensionsOverflow);
    std::uint32_t hits = 0;
    for (std::uint32_t i = 0; i < len_; ++i) {
        if (meet(edges_of(rects_[i]), *start)) hits |= std::uint32_t{1} << i;
    }
    absorb(*start, hits, mark_overflow);
    return {};
}

// The entries taken are the smallest set closed under "meets the growing union", which does
// not depend on the order they are found in: so growing by whole passes ends where removing one
// entry at a time and starting over would, and the entries left keep their order.
void DamageList::absorb(const Edges& start, std::uint32_t hits, bool mark_overflow) noexcept {
    Edges grown = start;
    if (hits == 0 && len_ == capacity) {
        for (std::uint32_t i = 0; i < len_; ++i) grown = unite(grown, edges_of(rects_[i]));
        rects_[0] = to_rect(grown);
        len_ = 1;
        if (mark_overflow) overflowed_ = true;
        return;
    }
    std::uint32_t taken = 0;
    while (hits != 0) {
        taken |= hits;
        for (std::uint32_t i = 0; i < len_; ++i) {
            if (hits & (std::uint32_t{1} << i)) grown = unite(grown, edges_of(rects_[i]));
        }
        hits = 0;
        for (std::uint32_t i = 0; i < len_; ++i) {
            const std::uint32_t bit = std::uint32_t{1} << i;
            if (!(taken & bit) && meet(edges_of(rects_[i]), grown)) hits |= bit;
        }
    }
    if (taken != 0) {
        std::uint32_t kept = 0;
        for (std::uint32_t i = 0; i < len_; ++i) {
            if (!(taken & (std::uint32_t{1} << i))) rects_[kept++] = rects_[i];
        }
        len_ = kept;
    }
    rects_[len_++] = to_rect(grown);
}

std::expected<void, FramebufferError> DamageCoalescer::add_outside(DamageList& list, Rect rect) {
    if (rect.is_empty()) return {};
    const auto incoming = edges(rect);
    if (!incoming) {
        flush(list);
        return list.add(rect);
    }
    if (pending_) {
        const Edges pending = edges_of(*pending_);
        if (meet(pending, *incoming)) {
            *pending_ = to_rect(unite(pending, *incoming));
            return {};
        }
        flush(list);
    }
    // A rectangle that would collapse a full list goes in now: a later piece might meet an
    // entry, and the joined rectangle would then merge where the lone piece collapsed.
    const auto rects = list.rects();
    const bool collapses = list.len() == DamageList::capacity &&
                           std::none_of(rects.begin(), rects.end(),
                                        [&](const Rect& entry) { return meet(edges_of(entry), *incoming); });
    if (list.overflowed() || collapses) return list.add(rect);
    pending_ = rect;
    return {};
}

void DamageCoalescer::flush(DamageList& list) noexcept {
    if (!pending_) return;
    // Every piece had edges that fit, so their union does and the add cannot fail.
    (void)list.add(*pending_);
    pending_.reset();
}

void DamageList::clear() noexcept {
    len_ = 0;
    overflowed_ = false;
}

}  // namespace framebuffer

// The per-session hand-over of framebuffer updates from an engine to the application.
#pragma once

#include <cstdint>
#include <expected>
#include <memory>
#include <mutex>
#include <optional>
#include <shared_mutex>
#include <span>

#include "framebuffer/damage.hpp"
#include "framebuffer/framebuffer.hpp"

namespace framebuffer {

struct Size {
    std::uint32_t width = 0;
    std::uint32_t height = 0;
    friend constexpr bool operator==(const Size&, const Size&) = default;
};

struct Point {
    std::uint32_t x = 0;
    std::uint32_t y = 0;
    friend constexpr bool operator==(const Point&, const Point&) = default;
};

struct PendingUpdate {
    std::uint64_t generation = 0;  // 0 when empty
    std::optional<Size> resized;
    std::optional<Point> pointer;
    DamageList damage;
    bool notify_pending = false;  // the sink was told and the update has not been taken since
};

// Called on the posting thread: must return quickly and must not call `set_sink` or
// `clear_sink` on the mailbox that calls it.
class FrameSink {
public:
    virtual ~FrameSink() = default;
    virtual void frame_ready() = 0;
};

// Between two takes the sink is told at most once, whatever is posted. The pending-update mutex
// and the sink slot's lock are never held together, and the sink runs outside the mutex.
class UpdateMailbox {
public:
    UpdateMailbox() = default;
    UpdateMailbox(const UpdateMailbox&) = delete;
    UpdateMailbox& operator=(const UpdateMailbox&) = delete;

    [[nodiscard]] std::expected<void, FramebufferError> post_damage(
        std::uint64_t generation, std::span<const Rect> rects);
    [[nodiscard]] std::expected<void, FramebufferError> post_resize(
        std::uint64_t generation, std::uint32_t width, std::uint32_t height);
    [[nodiscard]] std::expected<void, FramebufferError> post_pointer_position(std::uint32_t x, std::uint32_t y);
    [[nodiscard]] std::expected<PendingUpdate, FramebufferError> take();

    // Tells the new sink at once when an update already waits. A null sink clears the slot.
    [[nodiscard]] std::expected<void, FramebufferError> set_sink(std::shared_ptr<FrameSink> sink);
    [[nodiscard]] std::expected<void, FramebufferError> clear_sink();
    [[nodiscard]] std::expected<void, FramebufferError> notify();

private:
    // Marks the update as told, with `pending_mutex_` held; true when this call is the one that
    // must notify.
    [[nodiscard]] bool claim_notification() noexcept;

    std::shared_mutex sink_mutex_;
    std::shared_ptr<FrameSink> sink_;
    std::mutex pending_mutex_;
    PendingUpdate pending_;
};

}  // namespace framebuffer

// The picture of one remote screen: 4-byte pixels in storage a provider supplies.
#pragma once

#include <any>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <memory>
#include <span>
#include <string_view>
#include <vector>

#include "framebuffer/zeroed_bytes.hpp"

#include <fmt/format.h>

namespace framebuffer {

struct Rect {
    std::uint32_t x = 0;
    std::uint32_t y = 0;
    std::uint32_t width = 0;
    std::uint32_t height = 0;

    [[nodiscard]] constexpr bool is_empty() const noexcept { return width == 0 || height == 0; }
    friend constexpr bool operator==(const Rect&, const Rect&) = default;
};

enum class FramebufferError : std::uint8_t {
    DimensionsOverflow = 0,
    RectOutside = 1,
    StrideTooSmall = 2,
    SourceTooShort = 3,
    // C++ locks cannot be poisoned, so nothing produces this; it stays so that the error set and
    // its texts match what the engines map.
    Poisoned = 4,
    StorageUnavailable = 5,
};

[[nodiscard]] std::string_view to_string(FramebufferError error) noexcept;
[[nodiscard]] std::string_view name(FramebufferError error) noexcept;

// The bytes behind a framebuffer. An implementation must return the same bytes and length from
// every call; the framebuffer checks the length once, when it takes the storage.
class PixelStorage {
public:
    virtual ~PixelStorage() = default;

    [[nodiscard]] virtual std::size_t stride() const = 0;
    [[nodiscard]] virtual std::span<const std::uint8_t> as_slice() const = 0;
    [[nodiscard]] virtual std::span<std::uint8_t> as_mut_slice() = 0;
    // A pointer to the concrete storage (e.g. `HeapPixelStorage*`), for callers that know it.
    [[nodiscard]] virtual std::any as_any() = 0;
};

// Shared between threads; `allocate` may be called concurrently.
class PixelStorageProvider {
public:
    virtual ~PixelStorageProvider() = default;

    [[nodiscard]] virtual std::expected<std::unique_ptr<PixelStorage>, FramebufferError> allocate(
        std::uint32_t width, std::uint32_t height) const = 0;
};

class HeapPixelStorage final : public PixelStorage {
public:
    HeapPixelStorage(std::vector<std::uint8_t> bytes, std::size_t stride) noexcept
        : bytes_(std::move(bytes)), view_(bytes_), stride_(stride) {}

    // `length` zero bytes from allocate_zeroed; null when memory is short.
    [[nodiscard]] static std::unique_ptr<HeapPixelStorage> zeroed(std::size_t length, std::size_t stride);

    [[nodiscard]] std::size_t stride() const override { return stride_; }
    [[nodiscard]] std::span<const std::uint8_t> as_slice() const override { return view_; }
    [[nodiscard]] std::span<std::uint8_t> as_mut_slice() override { return view_; }
    [[nodiscard]] std::any as_any() override { return this; }

private:
    HeapPixelStorage(ZeroedBytes zeroed, std::size_t length, std::size_t stride) noexcept
        : zeroed_(std::move(zeroed)), view_(zeroed_.get(), length), stride_(stride) {}

    std::vector<std::uint8_t> bytes_;
    ZeroedBytes zeroed_;
    std::span<std::uint8_t> view_;  // over whichever of the two holds the bytes
    std::size_t stride_;
};

// Zero-filled plain memory with rows packed at width × 4 bytes.
class HeapStorageProvider final : public PixelStorageProvider {
public:
    [[nodiscard]] std::expected<std::unique_ptr<PixelStorage>, FramebufferError> allocate(
        std::uint32_t width, std::uint32_t height) const override;
};

// Plain memory as the heap provider's, every pixel opaque black from the start: for a picture
// drawn from the framebuffer as it stands, where the fourth byte is read as alpha. The engines'
// writers all store 0xFF there, so the picture stays opaque.
class OpaqueHeapStorageProvider final : public PixelStorageProvider {
public:
    [[nodiscard]] std::expected<std::unique_ptr<PixelStorage>, FramebufferError> allocate(
        std::uint32_t width, std::uint32_t height) const override;
};

// A writable run of framebuffer bytes starting at a rectangle's first pixel; row r of the
// rectangle starts at r × stride.
struct RectView {
    std::span<std::uint8_t> bytes;
    std::size_t stride = 0;
};

// Has no lock of its own: writers need exclusive access, readers shared access.
class Framebuffer {
public:
    [[nodiscard]] static std::expected<Framebuffer, FramebufferError> create(
        std::shared_ptr<PixelStorageProvider> provider, std::uint32_t width, std::uint32_t height);

    Framebuffer(Framebuffer&&) noexcept = default;
    Framebuffer& operator=(Framebuffer&&) noexcept = default;
    Framebuffer(const Framebuffer&) = delete;
    Framebuffer& operator=(const Framebuffer&) = delete;
    ~Framebuffer() = default;

    // Replaces the storage (even at the same size) and increases the generation; the old pixels
    // are not carried over. On failure nothing changes.
    [[nodiscard]] std::expected<void, FramebufferError> resize(std::uint32_t width, std::uint32_t height);

    [[nodiscard]] std::expected<void, FramebufferError> write_rect(
        Rect rect, std::span<const std::uint8_t> src, std::size_t src_stride);
    [[nodiscard]] std::expected<RectView, FramebufferError> rect_view(Rect rect);
    // Overlap-safe: the destination shows what the source showed before the copy.
    [[nodiscard]] std::expected<void, FramebufferError> copy_rect(
        Rect dst, std::uint32_t src_x, std::uint32_t src_y);
    // Stores `pixel` least significant byte first.
    [[nodiscard]] std::expected<void, FramebufferError> fill_rect(Rect rect, std::uint32_t pixel);

    [[nodiscard]] std::span<const std::uint8_t> storage_as_slice() const { return storage_->as_slice(); }
    [[nodiscard]] const PixelStorage& storage() const noexcept { return *storage_; }
    [[nodiscard]] PixelStorage& storage() noexcept { return *storage_; }
    [[nodiscard]] const std::shared_ptr<PixelStorageProvider>& storage_provider() const noexcept {
        return storage_provider_;
    }

    [[nodiscard]] std::uint32_t width() const noexcept { return width_; }
    [[nodiscard]] std::uint32_t height() const noexcept { return height_; }
    [[nodiscard]] std::size_t stride() const noexcept { return stride_; }
    [[nodiscard]] std::uint64_t generation() const noexcept { return generation_; }

private:
    Framebuffer(std::shared_ptr<PixelStorageProvider> provider, std::unique_ptr<PixelStorage> storage,
                std::size_t stride, std::uint32_t width, std::uint32_t height) noexcept;

    std::shared_ptr<PixelStorageProvider> storage_provider_;
    std::unique_ptr<PixelStorage> storage_;
    std::uint64_t generation_ = 0;
    std::size_t stride_ = 0;
    std::uint32_t width_ = 0;
    std::uint32_t height_ = 0;
};

}  // namespace framebuffer

template <>
struct fmt::formatter<framebuffer::FramebufferError> : fmt::formatter<std::string_view> {
    template <typename FormatContext>
    auto format(framebuffer::FramebufferError error, FormatContext& ctx) const {
        return fmt::formatter<std::string_view>::format(framebuffer::to_string(error), ctx);
    }
};

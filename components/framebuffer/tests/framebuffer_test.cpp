/*
 * Tests the framebuffer: creation through a storage provider, resizing, and the writing, viewing,
 * copying and filling of rectangles of 4-byte pixels. The heap providers show the real allocation
 * rules, while FakeProvider lets a test choose stride, length or failure. The framebuffer goes
 * back to its provider on a resize, so changing the fake after creation steers the next resize.
 * Results are read back pixel by pixel or as raw bytes, and some tests also check that row padding
 * stays untouched.
 */
#include "framebuffer/framebuffer.hpp"

#include <cstdint>
#include <limits>
#include <memory>
#include <optional>
#include <vector>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "test_support.hpp"

namespace framebuffer {
namespace framebuffer_test {

constexpr std::uint32_t kMax32 = std::numeric_limits<std::uint32_t>::max();

std::shared_ptr<PixelStorageProvider> heap() { return std::make_shared<HeapStorageProvider>(); }

// Storage of any stride and length, to reach the checks the heap provider always passes.
class FakeStorage final : public PixelStorage {
public:
    // Stride and length are independent and taken as given, so a test can hand over storage too
    // small for its picture. The vector starts zeroed, which tests rely on when they expect
    // untouched pixels and padding to read 0.
    FakeStorage(std::size_t stride, std::size_t length) : stride_(stride), bytes_(length) {}
    std::size_t stride() const override { return stride_; }
    std::span<const std::uint8_t> as_slice() const override { return bytes_; }
    std::span<std::uint8_t> as_mut_slice() override { return bytes_; }
    // The any holds a FakeStorage*, so only a cast to exactly that pointer type succeeds.
    std::any as_any() override { return this; }

private:
    std::size_t stride_;
    std::vector<std::uint8_t> bytes_;
};

// Each allocation gives width × 4 + padding bytes a row, unless a failure is set up.
class FakeProvider final : public PixelStorageProvider {
public:
    std::size_t padding = 0;
    // Replaces the whole computed stride, padding included.
    std::optional<std::size_t> stride_override;
    std::optional<std::size_t> length_override;
    // Takes precedence over the other settings, return_null included.
    std::optional<FramebufferError> error;
    // Gives a successful result that holds a null pointer, which is a different case from an
    // error.
    bool return_null = false;

    std::expected<std::unique_ptr<PixelStorage>, FramebufferError> allocate(std::uint32_t width,
                                                                            std::uint32_t height) const override {
        if (error) return std::unexpected(*error);
        if (return_null) return std::unique_ptr<PixelStorage>{};
        const std::size_t stride = stride_override.value_or(std::size_t{width} * 4 + padding);
        // value_or takes a ready value, so stride * height is computed even when length_override
        // is set. With a huge stride it wraps, which unsigned arithmetic permits, and the product
        // is dropped.
        const std::size_t length = length_override.value_or(stride * height);
        return std::make_unique<FakeStorage>(stride, length);
    }
};

Framebuffer make(std::shared_ptr<PixelStorageProvider> provider, std::uint32_t w, std::uint32_t h) {
    auto fb = Framebuffer::create(std::move(provider), w, h);
    // ASSERT_TRUE needs a function that returns void, so this helper throws instead and the test
    // framework reports the exception as a failure.
    if (!fb) throw std::runtime_error(std::string(to_string(fb.error())));
    return std::move(*fb);
}

std::uint32_t pixel_at(const Framebuffer& fb, std::uint32_t x, std::uint32_t y) {
    // Rows are stride bytes apart, not width * 4, so padded pictures read correctly. subspan does
    // not check its range: x and y must lie inside the picture.
    const auto bytes = fb.storage_as_slice().subspan(y * fb.stride() + x * 4, 4);
    // Joining the bytes by shifts gives the same value on any host byte order: 44 33 22 11 reads
    // as 0x11223344.
    return std::uint32_t{bytes[0]} | std::uint32_t{bytes[1]} << 8 | std::uint32_t{bytes[2]} << 16 |
           std::uint32_t{bytes[3]} << 24;
}

// Every pixel holds a value unique to its position, so moved pixels can be traced.
void paint_positions(Framebuffer& fb) {
    // x takes the low 12 bits and y the next 12, so values are unique up to 4096 × 4096; pixel (3,
    // 2) becomes 0x01002003. The top byte keeps them apart from 0, the value of an unpainted
    // pixel.
    for (std::uint32_t y = 0; y < fb.height(); ++y) {
        for (std::uint32_t x = 0; x < fb.width(); ++x) {
            // A failed ASSERT_TRUE leaves only this helper, not the test that called it.
            ASSERT_TRUE(fb.fill_rect({x, y, 1, 1}, 0x01000000u | (y << 12) | x));
        }
    }
}

TEST(FramebufferErrorText, DisplayAndNameAreFixed) {
    struct Case {
        FramebufferError error;
        std::string_view text;
        std::string_view name;
    };
    const Case cases[] = {
        {FramebufferError::DimensionsOverflow, "framebuffer dimensions overflow addressable memory", "DimensionsOverflow"},
        {FramebufferError::RectOutside, "rectangle is outside the framebuffer", "RectOutside"},
        {FramebufferError::StrideTooSmall, "source stride is smaller than one rectangle row", "StrideTooSmall"},
        {FramebufferError::SourceTooShort, "source data is shorter than the declared rectangle", "SourceTooShort"},
        {FramebufferError::Poisoned, "framebuffer synchronization primitive is poisoned", "Poisoned"},
        {FramebufferError::StorageUnavailable, "the platform could not provide pixel storage", "StorageUnavailable"},
    };
    // The display text has to be the same through to_string and through fmt; name gives the
    // enumerator's spelling instead.
    for (const auto& c : cases) {
        EXPECT_EQ(to_string(c.error), c.text);
        EXPECT_EQ(fmt::format("{}", c.error), c.text);
        EXPECT_EQ(name(c.error), c.name);
    }
}

TEST(HeapStorage, GivesZeroFilledPackedRows) {
    struct Case {
        std::uint32_t width, height;
    };
    // A zero side is a valid picture with no bytes. The stride still follows the width: 7x0 has a
    // stride of 28, 0x7 a stride of 0.
    for (const auto c : {Case{0, 0}, Case{0, 7}, Case{7, 0}, Case{3, 2}, Case{1920, 1080}}) {
        SCOPED_TRACE(fmt::format("{}x{}", c.width, c.height));
        auto fb = make(heap(), c.width, c.height);
        EXPECT_EQ(fb.width(), c.width);
        EXPECT_EQ(fb.height(), c.height);
        EXPECT_EQ(fb.stride(), std::size_t{c.width} * 4);
        EXPECT_EQ(fb.generation(), 0u);
        const auto bytes = fb.storage_as_slice();
        EXPECT_EQ(bytes.size(), std::size_t{c.width} * 4 * c.height);
        EXPECT_TRUE(std::all_of(bytes.begin(), bytes.end(), [](auto b) { return b == 0; }));
        // This form of any_cast throws when the type differs, so another storage type shows up as
        // an exception; the comparison itself only rules out a null pointer.
        EXPECT_NE(std::any_cast<HeapPixelStorage*>(fb.storage().as_any()), nullptr);
    }
}

// Large pictures sit on huge-page boundaries; every byte up to the end is theirs to write, and
// storage handed back after a resize is zero again.
TEST(HeapStorage, LargeStorageIsAlignedForHugePagesZeroedAndWritableToItsEnd) {
    auto fb = make(heap(), 1920, 1080);
    for (int round = 0; round < 2; ++round) {
        // Fetched anew each round, because resize replaces the storage and a span taken before it
        // must not be used afterwards.
        auto bytes = fb.storage().as_mut_slice();
        ASSERT_EQ(bytes.size(), std::size_t{1920} * 4 * 1080);
        // 2 << 20 is 2 MiB. The picture takes 1920 * 4 * 1080 = 8294400 bytes, so it spans several
        // pages of that size.
        EXPECT_EQ(reinterpret_cast<std::uintptr_t>(bytes.data()) % (std::uintptr_t{2} << 20), 0u);
        EXPECT_TRUE(std::all_of(bytes.begin(), bytes.end(), [](auto b) { return b == 0; }));
        // Dirties the storage up to its last byte, so that round 1 would show anything left over
        // from round 0.
        std::fill(bytes.begin(), bytes.end(), std::uint8_t{0xA5});
        ASSERT_TRUE(fb.resize(1920, 1080));
    }
}

// Storage a picture is drawn from as it stands: opaque black wherever nothing was written yet,
// also after a resize over pixels that were not.
TEST(OpaqueHeapStorage, EveryPixelStartsOpaqueBlack) {
    struct Case {
        std::uint32_t width, height;
    };
    const auto provider = std::make_shared<OpaqueHeapStorageProvider>();
    for (const auto c : {Case{0, 0}, Case{1, 1}, Case{3, 2}, Case{7, 5}, Case{1920, 1080}}) {
        SCOPED_TRACE(fmt::format("{}x{}", c.width, c.height));
        auto fb = make(provider, c.width, c.height);
        for (int round = 0; round < 2; ++round) {
            const auto bytes = fb.storage().as_mut_slice();
            ASSERT_EQ(bytes.size(), std::size_t{c.width} * 4 * c.height);
            // Byte 3 of each pixel is its opacity and the other three are colour: 00 00 00 FF.
            // Rows are packed here, so i % 4 finds that byte in each row without regard to the
            // stride.
            for (std::size_t i = 0; i < bytes.size(); ++i)
                ASSERT_EQ(bytes[i], i % 4 == 3 ? 0xFF : 0x00) << "byte " << i << ", round " << round;
            // Zero is fully transparent, so round 1 passes only if the resize sets the opacity
            // bytes again.
            std::fill(bytes.begin(), bytes.end(), std::uint8_t{0x00});
            ASSERT_TRUE(fb.resize(c.width, c.height));
        }
    }
    const auto refused = provider->allocate(kMax32, kMax32);
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error(), FramebufferError::DimensionsOverflow);
}

TEST(HeapStorage, SizeBeyondSixtyFourBitsIsDimensionsOverflow) {
    // The picture would need about 2^32 * 2^32 * 4 = 2^66 bytes, so the byte count itself does not
    // fit.
    const auto storage = HeapStorageProvider{}.allocate(kMax32, kMax32);
    ASSERT_FALSE(storage);
    EXPECT_EQ(storage.error(), FramebufferError::DimensionsOverflow);
}

#if defined(__SANITIZE_ADDRESS__)
// GCC announces the sanitizer with a macro, Clang through __has_feature. That check sits in an #if
// of its own, because a compiler without __has_feature could not parse the call inside one
// combined condition.
#define FB_UNDER_ASAN 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define FB_UNDER_ASAN 1
#endif
#endif

TEST(HeapStorage, SizeMemoryCannotHoldIsStorageUnavailable) {
#ifdef FB_UNDER_ASAN
    GTEST_SKIP() << "the sanitizer's allocator aborts instead of failing a huge allocation";
#else
    // About 2^62 bytes: representable, but no machine has it.
    const auto storage = HeapStorageProvider{}.allocate(kMax32, 1u << 28);
    // The byte count fits in 64 bits, so it is the allocation that fails, and that must be told
    // apart from DimensionsOverflow.
    ASSERT_FALSE(storage);
    EXPECT_EQ(storage.error(), FramebufferError::StorageUnavailable);
#endif
}

TEST(FramebufferCreate, RejectsStorageThatBreaksTheInvariants) {
    struct Case {
        const char* what;
        std::optional<std::size_t> stride;
        std::optional<std::size_t> length;
        std::optional<FramebufferError> provider_error;
        bool null_storage;
        FramebufferError expected;
    };
    // A row of 4 pixels takes 16 bytes, hence the stride of 15. Half the size_t range times 4 rows
    // overflows, and that is what gets reported even though a length of 0 would be too short as
    // well. With a stride of 20 the storage must hold all 80 bytes: 79 is refused, although the
    // last pixel ends at 3 * 20 + 16 = 76.
    const Case cases[] = {
        {"stride below one row", 15, 64, {}, false, FramebufferError::StrideTooSmall},
        {"stride times height overflows", std::numeric_limits<std::size_t>::max() / 2, 0, {}, false,
         FramebufferError::DimensionsOverflow},
        {"storage shorter than stride times height", 20, 20 * 4 - 1, {}, false, FramebufferError::SourceTooShort},
        {"provider error passes unchanged", {}, {}, FramebufferError::StorageUnavailable, false,
         FramebufferError::StorageUnavailable},
        {"provider error passes unchanged", {}, {}, FramebufferError::RectOutside, false,
         FramebufferError::RectOutside},
        {"provider gives no storage", {}, {}, {}, true, FramebufferError::StorageUnavailable},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        auto provider = std::make_shared<FakeProvider>();
        provider->stride_override = c.stride;
        provider->length_override = c.length;
        // RectOutside is no natural answer to an allocation; using it shows that the error is
        // handed on and not translated.
        provider->error = c.provider_error;
        provider->return_null = c.null_storage;
        const auto fb = Framebuffer::create(provider, 4, 4);
        ASSERT_FALSE(fb);
        EXPECT_EQ(fb.error(), c.expected);
    }
    // A missing provider is reported like one that gives no storage.
    EXPECT_EQ(Framebuffer::create(nullptr, 4, 4).error(), FramebufferError::StorageUnavailable);
}

TEST(FramebufferCreate, AcceptsPaddedRowsAndLongerStorage) {
    auto provider = std::make_shared<FakeProvider>();
    provider->stride_override = 24;
    // The rows need 24 * 4 = 96 bytes; the five beyond them are allowed.
    provider->length_override = 24 * 4 + 5;
    const auto fb = Framebuffer::create(provider, 4, 4);
    ASSERT_TRUE(fb);
    EXPECT_EQ(fb->stride(), 24u);
}

TEST(FramebufferResize, SameSizeGivesFreshZeroedPictureAndNextGeneration) {
    auto fb = make(heap(), 4, 3);
    ASSERT_TRUE(fb.fill_rect({0, 0, 4, 3}, 0xFFFFFFFF));
    // An unchanged size is no shortcut: the pixels go back to zero and the generation still counts
    // up.
    ASSERT_TRUE(fb.resize(4, 3));
    EXPECT_EQ(fb.generation(), 1u);
    const auto bytes = fb.storage_as_slice();
    EXPECT_EQ(bytes.size(), 48u);
    EXPECT_TRUE(std::all_of(bytes.begin(), bytes.end(), [](auto b) { return b == 0; }));

    ASSERT_TRUE(fb.resize(7, 2));
    EXPECT_EQ(fb.generation(), 2u);
    EXPECT_EQ(fb.width(), 7u);
    EXPECT_EQ(fb.height(), 2u);
    EXPECT_EQ(fb.stride(), 28u);
}

TEST(FramebufferResize, FailureLeavesEverythingAsItWas) {
    auto provider = std::make_shared<FakeProvider>();
    provider->padding = 8;
    auto fb = make(provider, 4, 3);
    ASSERT_TRUE(fb.fill_rect({1, 1, 2, 1}, 0xAABBCCDD));
    // Copied, because a span would show a later change on both sides of the comparison.
    const std::vector<std::uint8_t> before(fb.storage_as_slice().begin(), fb.storage_as_slice().end());

    // With padding 8 the new picture needs 40 * 8 = 320 bytes. The allocation succeeds and the
    // framebuffer's own check refuses it, whereas the second attempt fails inside the provider.
    // Neither may touch size, stride, generation or pixels.
    provider->length_override = 1;  // too short for any picture
    const auto resized = fb.resize(8, 8);
    ASSERT_FALSE(resized);
    EXPECT_EQ(resized.error(), FramebufferError::SourceTooShort);
    provider->length_override.reset();
    provider->error = FramebufferError::StorageUnavailable;
    EXPECT_EQ(fb.resize(8, 8).error(), FramebufferError::StorageUnavailable);

    EXPECT_EQ(fb.width(), 4u);
    EXPECT_EQ(fb.height(), 3u);
    EXPECT_EQ(fb.stride(), 24u);
    EXPECT_EQ(fb.generation(), 0u);
    EXPECT_TRUE(std::ranges::equal(fb.storage_as_slice(), before));
}

struct WriteCase {
    const char* what;
    Rect rect;
    std::size_t src_len;
    std::size_t src_stride;
    // Empty means that the write must succeed.
    std::optional<FramebufferError> expected;
};

TEST(FramebufferWriteRect, ChecksInOrder) {
    auto fb = make(heap(), 8, 8);
    // The source needs (height - 1) * stride + width * 4 bytes, with height 0 counting as one row:
    // 2 * 20 + 8 = 48 where the last row needs only its pixels, 12 for {0, 0, 3, 0}. The cases
    // with source stride 0 show the order: an overflowing edge is reported first, then a rectangle
    // outside, and only then the stride. An extent too large for size_t counts as a short source.
    const WriteCase cases[] = {
        {"height 0 still needs one row of source", {0, 0, 3, 0}, 11, 12, FramebufferError::SourceTooShort},
        {"height 0 with one row of source writes nothing", {0, 0, 3, 0}, 12, 12, std::nullopt},
        {"stride below one row", {0, 0, 2, 2}, 64, 7, FramebufferError::StrideTooSmall},
        {"source one byte short", {0, 0, 2, 2}, 15, 8, FramebufferError::SourceTooShort},
        {"source exactly long enough", {0, 0, 2, 2}, 16, 8, std::nullopt},
        {"last row needs only its pixels", {0, 0, 2, 3}, 2 * 20 + 8, 20, std::nullopt},
        {"x edge overflows", {kMax32, 0, 2, 1}, 64, 8, FramebufferError::DimensionsOverflow},
        {"y edge overflows", {0, kMax32, 1, 2}, 64, 8, FramebufferError::DimensionsOverflow},
        {"overflow comes before the stride check", {kMax32, 0, 2, 1}, 0, 0, FramebufferError::DimensionsOverflow},
        {"one pixel past the right", {7, 0, 2, 1}, 64, 8, FramebufferError::RectOutside},
        {"one row past the bottom", {0, 7, 1, 2}, 64, 8, FramebufferError::RectOutside},
        {"outside comes before the stride check", {7, 0, 2, 1}, 0, 0, FramebufferError::RectOutside},
        {"empty rectangle at the far corner", {8, 8, 0, 0}, 0, 0, std::nullopt},
        {"source extent overflows", {0, 0, 1, 3}, 64, std::numeric_limits<std::size_t>::max(),
         FramebufferError::SourceTooShort},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const std::vector<std::uint8_t> src(c.src_len, 0x5A);
        const auto before = std::vector<std::uint8_t>(fb.storage_as_slice().begin(), fb.storage_as_slice().end());
        const auto result = fb.write_rect(c.rect, src, c.src_stride);
        if (c.expected) {
            ASSERT_FALSE(result);
            EXPECT_EQ(result.error(), *c.expected);
            EXPECT_TRUE(std::ranges::equal(fb.storage_as_slice(), before));
        } else {
            EXPECT_TRUE(result);
        }
        // Back to zero after each case. Otherwise a refused write could put 0x5A over pixels that
        // already hold 0x5A from an earlier case, and the comparison with before would not notice.
        ASSERT_TRUE(fb.fill_rect({0, 0, 8, 8}, 0));
    }
}

TEST(FramebufferWriteRect, CopiesRowsAndIgnoresBytesBetweenThem) {
    struct Case {
        std::size_t padding;  // framebuffer row padding
        std::size_t src_stride;
    };
    for (const auto c : {Case{0, 12}, Case{0, 20}, Case{4, 12}, Case{12, 17}, Case{0, 8 * 4}}) {
        SCOPED_TRACE(fmt::format("padding {} source stride {}", c.padding, c.src_stride));
        auto provider = std::make_shared<FakeProvider>();
        provider->padding = c.padding;
        auto fb = make(provider, 8, 6);
        // A source stride of 32 selects whole rows, 8 pixels from x = 0, which lie back to back in
        // both source and picture because that case has no padding. The others copy 3 pixels at x
        // = 2, 12 bytes a row, with gaps on at least one side.
        const Rect rect{c.src_stride == 32 ? 0u : 2u, 1, c.src_stride == 32 ? 8u : 3u, 4};
        // Ends with the last pixel of the last row, so reading a full stride there could run past
        // the vector. The 0xEE filling would show up in the picture if bytes between the rows were
        // copied.
        std::vector<std::uint8_t> src((rect.height - 1) * c.src_stride + rect.width * 4, 0xEE);
        for (std::uint32_t row = 0; row < rect.height; ++row) {
            for (std::uint32_t col = 0; col < rect.width; ++col) {
                // Row 2, column 1 gives 0x10000201, stored lowest byte first as pixel_at expects.
                const std::uint32_t v = 0x10000000u | row << 8 | col;
                for (int b = 0; b < 4; ++b) src[row * c.src_stride + col * 4 + b] = static_cast<std::uint8_t>(v >> (8 * b));
            }
        }
        ASSERT_TRUE(fb.write_rect(rect, src, c.src_stride));
        for (std::uint32_t y = 0; y < fb.height(); ++y) {
            for (std::uint32_t x = 0; x < fb.width(); ++x) {
                const bool in = x >= rect.x && x < rect.x + rect.width && y >= rect.y && y < rect.y + rect.height;
                const std::uint32_t want = in ? (0x10000000u | (y - rect.y) << 8 | (x - rect.x)) : 0u;
                ASSERT_EQ(pixel_at(fb, x, y), want) << x << "," << y;
            }
        }
        // Row padding of the framebuffer is never written.
        const auto bytes = fb.storage_as_slice();
        // Padding starts at byte 32, after 8 pixels of 4 bytes.
        for (std::uint32_t y = 0; y < fb.height(); ++y) {
            for (std::size_t p = 32; p < fb.stride(); ++p) ASSERT_EQ(bytes[y * fb.stride() + p], 0);
        }
    }
}

TEST(FramebufferRectView, CoversTheRectangleFromItsFirstPixel) {
    auto provider = std::make_shared<FakeProvider>();
    provider->padding = 8;
    auto fb = make(provider, 6, 5);
    const auto view = fb.rect_view({2, 1, 3, 2});
    ASSERT_TRUE(view);
    EXPECT_EQ(view->stride, fb.stride());
    // One full stride to reach the second row and 3 pixels in it: 32 + 12 = 44 bytes, starting 1 *
    // 32 + 2 * 4 = 40 bytes into the storage.
    EXPECT_EQ(view->bytes.size(), fb.stride() + 3 * 4);
    EXPECT_EQ(view->bytes.data(), fb.storage().as_mut_slice().data() + fb.stride() + 2 * 4);

    // The usual offset would be 5 * 32 + 6 * 4 = 184, beyond the 160 bytes of storage, so an empty
    // rectangle at the far corner cannot simply be sliced out like the others.
    const auto empty = fb.rect_view({6, 5, 0, 0});
    ASSERT_TRUE(empty);
    EXPECT_TRUE(empty->bytes.empty());
    EXPECT_EQ(empty->stride, fb.stride());
}

TEST(FramebufferBounds, OverflowingEdgeIsOutsideExceptForWriteRect) {
    struct Case {
        const char* what;
        Rect rect;
    };
    // The last case shows that being empty does not excuse the position: in a picture 4 wide, x =
    // 5 is outside even for width 0.
    const Case cases[] = {
        {"x edge overflows", {kMax32, 0, 2, 1}},
        {"y edge overflows", {0, kMax32, 1, 2}},
        {"one past the right", {3, 0, 2, 1}},
        {"one past the bottom", {0, 3, 1, 2}},
        {"empty but beyond the right", {5, 0, 0, 1}},
    };
    const std::vector<std::uint8_t> src(64);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        auto fb = make(heap(), 4, 4);
        EXPECT_EQ(fb.rect_view(c.rect).error(), FramebufferError::RectOutside);
        EXPECT_EQ(fb.fill_rect(c.rect, 1).error(), FramebufferError::RectOutside);
        // A source at (0, 0) fits for each size in the table, so only the destination can be
        // refused here; the next call swaps the roles.
        EXPECT_EQ(fb.copy_rect(c.rect, 0, 0).error(), FramebufferError::RectOutside);
        // The same rectangle as a copy source.
        EXPECT_EQ(fb.copy_rect({0, 0, c.rect.width, c.rect.height}, c.rect.x, c.rect.y).error(),
                  FramebufferError::RectOutside);
    }
    auto fb = make(heap(), 4, 4);
    EXPECT_EQ(fb.write_rect({kMax32, 0, 2, 1}, src, 8).error(), FramebufferError::DimensionsOverflow);
}

struct CopyCase {
    const char* what;
    Rect dst;
    // Top left corner of the source; its size is that of dst.
    std::uint32_t src_x, src_y;
};

// Holds no state; it only lets each CopyCase run as a test of its own.
class FramebufferCopyRect : public ::testing::TestWithParam<CopyCase> {};

// The destination must show what the source showed before the copy, whatever the overlap.
TEST_P(FramebufferCopyRect, DestinationShowsTheFormerSource) {
    const auto& c = GetParam();
    // Without padding a full-width block is one unbroken run of bytes; with 12 the stride is 52
    // and a gap follows each row.
    for (std::size_t padding : {0u, 12u}) {
        SCOPED_TRACE(fmt::format("padding {}", padding));
        auto provider = std::make_shared<FakeProvider>();
        provider->padding = padding;
        auto fb = make(provider, 10, 10);
        paint_positions(fb);
        // Read before the copy, since an overlapping copy overwrites part of its own source.
        std::vector<std::uint32_t> before(100);
        for (std::uint32_t y = 0; y < 10; ++y)
            for (std::uint32_t x = 0; x < 10; ++x) before[y * 10 + x] = pixel_at(fb, x, y);

        ASSERT_TRUE(fb.copy_rect(c.dst, c.src_x, c.src_y));
        for (std::uint32_t y = 0; y < 10; ++y) {
            for (std::uint32_t x = 0; x < 10; ++x) {
                const bool in = x >= c.dst.x && x < c.dst.x + c.dst.width && y >= c.dst.y && y < c.dst.y + c.dst.height;
                // For dst {1, 4, 6, 5} and source (3, 2), pixel (2, 5) must show what was at (4,
                // 3), which is before[34]. Pixels outside dst keep their value, even where they
                // belong to the source.
                const std::uint32_t want =
                    in ? before[(c.src_y + y - c.dst.y) * 10 + (c.src_x + x - c.dst.x)] : before[y * 10 + x];
                ASSERT_EQ(pixel_at(fb, x, y), want) << x << "," << y;
            }
        }
    }
}

// The direction of the shift decides which order of copying works. Moving one row down from the
// top would overwrite row 1 before it is read and repeat row 0 all the way; moving right has the
// same trouble within a row, and up and left are the mirror cases. The empty copy's source ends
// exactly at the bottom, 5 + 5 = 10, so it is valid and must change nothing.
INSTANTIATE_TEST_SUITE_P(
    Overlaps, FramebufferCopyRect,
    ::testing::Values(CopyCase{"one row down", {0, 1, 4, 4}, 0, 0}, CopyCase{"one row up", {0, 0, 4, 4}, 0, 1},
                      CopyCase{"one column right", {3, 2, 5, 5}, 2, 2}, CopyCase{"one column left", {2, 2, 5, 5}, 3, 2},
                      CopyCase{"down and left", {1, 4, 6, 5}, 3, 2}, CopyCase{"up and right", {4, 0, 6, 6}, 1, 3},
                      CopyCase{"onto itself", {2, 2, 5, 5}, 2, 2}, CopyCase{"disjoint", {6, 6, 3, 3}, 0, 0},
                      CopyCase{"full width rows down", {0, 3, 10, 7}, 0, 0},
                      CopyCase{"empty", {0, 0, 0, 5}, 9, 5}));

TEST(FramebufferFillRect, WritesLeastSignificantByteFirstForEveryWidth) {
    // Widths around the 8-pixel step, at an odd start so no row is aligned to it.
    auto fb = make(heap(), 40, 3);
    // 0 to 7 stay below one step, 8 to 15 give one step with each possible remainder, and 16 to 19
    // give two steps with up to 3 pixels left. The widest fill ends at x = 22, so writing too far
    // would still land in the picture and be seen.
    for (std::uint32_t width = 0; width <= 19; ++width) {
        SCOPED_TRACE(fmt::format("width {}", width));
        ASSERT_TRUE(fb.fill_rect({0, 0, 40, 3}, 0));
        ASSERT_TRUE(fb.fill_rect({3, 1, width, 2}, 0x11223344));
        const auto bytes = fb.storage_as_slice();
        for (std::uint32_t y = 0; y < 3; ++y) {
            for (std::uint32_t x = 0; x < 40; ++x) {
                const bool in = y >= 1 && x >= 3 && x < 3 + width;
                // Looks at the bytes themselves, because pixel_at already assumes the order that
                // is being tested.
                const auto* p = &bytes[y * fb.stride() + x * 4];
                if (in) {
                    ASSERT_EQ(p[0], 0x44);
                    ASSERT_EQ(p[1], 0x33);
                    ASSERT_EQ(p[2], 0x22);
                    ASSERT_EQ(p[3], 0x11);
                } else {
                    ASSERT_EQ(pixel_at(fb, x, y), 0u) << x << "," << y;
                }
            }
        }
    }
}

TEST(FramebufferFillRect, RespectsRowsWithOddStride) {
    auto provider = std::make_shared<FakeProvider>();
    provider->padding = 3;  // rows start at unaligned offsets
    auto fb = make(provider, 17, 4);
    // The stride is 17 * 4 + 3 = 71, so row 1 begins at byte 71, no multiple of 4. The fill
    // reaches the right edge, where writing too far would land in the three padding bytes from 68
    // on, checked at the end.
    ASSERT_TRUE(fb.fill_rect({1, 1, 16, 3}, 0xDEADBEEF));
    for (std::uint32_t y = 0; y < 4; ++y)
        for (std::uint32_t x = 0; x < 17; ++x)
            ASSERT_EQ(pixel_at(fb, x, y), (y >= 1 && x >= 1) ? 0xDEADBEEFu : 0u) << x << "," << y;
    const auto bytes = fb.storage_as_slice();
    for (std::uint32_t y = 0; y < 4; ++y)
        for (std::size_t p = 68; p < fb.stride(); ++p) ASSERT_EQ(bytes[y * fb.stride() + p], 0);
}

}  // namespace framebuffer_test
}  // namespace framebuffer

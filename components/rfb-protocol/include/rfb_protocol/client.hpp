// Wire layouts of the messages the client sends: the standard RFB messages and the Apple
// additions. Pure functions of their arguments; callers queue the bytes.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <optional>
#include <span>
#include <string_view>
#include <vector>

#include "rfb_protocol/protocol_error.hpp"
#include "rfb_protocol/types.hpp"

namespace rfb_protocol::client {

template <std::size_t N>
using Message = std::array<std::uint8_t, N>;

Message<20> set_pixel_format(const types::PixelFormat& format);

// Writes type 2, pad, count and the encodings into `out`; returns 4 + 4 * count. Fails with
// "client encoding list" when the count does not fit 16 bits or `out` is too short.
std::expected<std::size_t, ProtocolError> set_encodings(std::span<const std::int32_t> encodings,
                                                        std::span<std::uint8_t> out);

Message<10> framebuffer_update_request(bool incremental, std::uint16_t x, std::uint16_t y, std::uint16_t width,
                                       std::uint16_t height);

Message<8> key_event(bool down, std::uint32_t keysym);

Message<6> pointer_event(std::uint8_t button_mask, std::uint16_t x, std::uint16_t y);

// The text itself follows the header.
Message<8> client_cut_text_header(std::uint32_t length);

Message<10> scale_factor_message(double factor);

// `n` is at least 1; the byte carries n - 1.
Message<16> apple_message_9(std::uint16_t x, std::uint16_t y, std::uint16_t width, std::uint16_t height,
                            std::uint8_t n);

Message<8> apple_message_11(std::uint8_t flag, std::uint32_t request_number);

// No display: "all displays"; a display: just that one.
Message<8> select_display(std::optional<std::uint32_t> display);

Message<8> drag_request_header(std::uint32_t drag_id);

Message<8> apple_control_mode(bool flag);

// Apple extended input events (type 23).
Message<16> apple_event_sub1_2(bool flag, std::uint32_t value, std::uint16_t a, std::uint16_t b);
Message<20> apple_event_sub3(double value, std::uint16_t a, std::uint16_t b);
Message<12> apple_event_sub4(std::uint16_t x, std::uint16_t y);
Message<20> apple_event_sub5(double value, std::uint16_t a, std::uint16_t b);

// Fields of the subtype-11 event in the order the caller fills them; the wire order differs
// (the first three 16-bit words lead).
struct AppleEventSub11Record {
  std::array<std::int32_t, 8> integers{};
  std::array<std::uint32_t, 2> words{};
  std::array<std::uint16_t, 5> halves{};
};

Message<58> apple_event_sub11(const AppleEventSub11Record& record);

struct DisplayMode {
  double refresh_hz = 0;
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  std::uint32_t points_width = 0;
  std::uint32_t points_height = 0;
  std::uint8_t flags = 0;
};

inline constexpr std::size_t kMaxDisplayModes = 16;

// Message 29. Fails with "display configuration modes" for other than 1 to 16 modes and with
// "display configuration mode index" when an index is not below the mode count.
std::expected<std::vector<std::uint8_t>, ProtocolError> display_configuration(
    std::string_view name, std::uint32_t max_width, std::uint32_t max_height, std::uint16_t first_mode_index,
    std::uint16_t second_mode_index, std::span<const DisplayMode> modes);

// Message 33; every listed byte value sets its bit in a 256-bit set, most significant first.
Message<66> apple_hello(std::uint16_t a, std::uint32_t b, const std::array<std::uint32_t, 3>& first,
                        const std::array<std::uint32_t, 3>& second, std::span<const std::uint8_t> values);

}  // namespace rfb_protocol::client

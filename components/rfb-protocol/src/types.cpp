/*
 * Parses and builds the fixed-layout records of an RFB handshake: version banners, pixel formats
 * and Apple's server-init and session records. Each record parser checks the length first and
 * reports how many bytes are short, then checks the contents. Nothing is remembered between calls,
 * so a caller that fetches more input must pass the whole record again from its start. The
 * builders return zero-filled arrays of fixed size, so positions they don't set go out as zeros.
 */
#include "rfb_protocol/types.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <bit>

#include "rfb_protocol/utf8.hpp"
#include "wire.hpp"

namespace rfb_protocol::types {

namespace {

// wanted must be larger than have, or the unsigned subtraction wraps to a huge request.
std::unexpected<ProtocolError> need(std::size_t wanted, std::size_t have) {
  return std::unexpected(ProtocolError::need_more_input(wanted - have));
}

bool is_digit(std::uint8_t b) { return b >= '0' && b <= '9'; }

// Does no checking; parse() has already made sure that all three bytes are digits. "003" gives 3.
std::uint16_t three_digits(std::span<const std::uint8_t> b, std::size_t at) {
  return static_cast<std::uint16_t>((b[at] - '0') * 100 + (b[at + 1] - '0') * 10 + (b[at + 2] - '0'));
}

// Counts the bits a channel occupies: 255 gives 8 and 31 gives 5.
int bit_width(std::uint16_t max) { return static_cast<int>(std::bit_width(max)); }

// Stretches a channel to 0..255: 16 out of 31 becomes 16 * 255 / 31 = 131. The mask keeps c at or
// below max, and 65535 * 255 still fits 32 bits. max must not be 0 and shift must be below 32.
std::uint8_t scale(std::uint32_t raw, std::uint8_t shift, std::uint16_t max) {
  const std::uint32_t c = (raw >> shift) & max;
  return static_cast<std::uint8_t>(std::min<std::uint32_t>(c * 255 / max, 255));
}

}  // namespace

// Checks the form "RFB ddd.ddd" plus a newline but not whether the version is supported. A short
// input asks for more bytes even if its start is already wrong, and bytes after the banner are
// ignored.
std::expected<RfbVersion, ProtocolError> RfbVersion::parse(std::span<const std::uint8_t> bytes) {
  if (bytes.size() < kVersionBannerSize) return need(kVersionBannerSize, bytes.size());
  const bool shape = bytes[0] == 'R' && bytes[1] == 'F' && bytes[2] == 'B' && bytes[3] == ' ' && bytes[7] == '.' &&
                     bytes[11] == '\n';
  const bool digits = is_digit(bytes[4]) && is_digit(bytes[5]) && is_digit(bytes[6]) && is_digit(bytes[8]) &&
                      is_digit(bytes[9]) && is_digit(bytes[10]);
  if (!shape || !digits) return std::unexpected(ProtocolError{ProtocolError::InvalidVersionBanner{}});
  return RfbVersion{three_digits(bytes, 4), three_digits(bytes, 8)};
}

// The cap at 999 keeps each number at three digits. With 1000 the text would grow by a character
// and the fixed-size copy would lose the newline.
std::array<std::uint8_t, kVersionBannerSize> RfbVersion::banner(std::uint16_t major, std::uint16_t minor) {
  const auto text = fmt::format("RFB {:03}.{:03}\n", std::min<std::uint16_t>(major, 999),
                                std::min<std::uint16_t>(minor, 999));
  std::array<std::uint8_t, kVersionBannerSize> out{};
  std::copy_n(text.begin(), kVersionBannerSize, out.begin());
  return out;
}

std::string to_string(const RfbVersion& version) { return fmt::format("{}.{:03}", version.major, version.minor); }

// Each channel must end inside the pixel: a maximum of 255 at shift 16 needs 8 + 16 = 24 bits,
// which fits 24 or 32 bits per pixel but not 16. As a nonzero maximum takes at least one bit, a
// valid shift is at most 31, which decode_pixel depends on.
bool PixelFormat::is_valid() const {
  if (bits_per_pixel != 8 && bits_per_pixel != 16 && bits_per_pixel != 24 && bits_per_pixel != 32) return false;
  if (!true_colour) return false;
  if (depth < 1 || depth > bits_per_pixel) return false;
  if (red_max == 0 || green_max == 0 || blue_max == 0) return false;
  return bit_width(red_max) + red_shift <= bits_per_pixel && bit_width(green_max) + green_shift <= bits_per_pixel &&
         bit_width(blue_max) + blue_shift <= bits_per_pixel;
}

// Any nonzero flag byte counts as true, so a 5 read here is written back as 1 by to_bytes. Bytes
// after index 12 are not read.
std::expected<PixelFormat, ProtocolError> PixelFormat::parse(std::span<const std::uint8_t> bytes) {
  if (bytes.size() < kPixelFormatSize) return need(kPixelFormatSize, bytes.size());
  PixelFormat f;
  f.bits_per_pixel = bytes[0];
  f.depth = bytes[1];
  f.big_endian = bytes[2] != 0;
  f.true_colour = bytes[3] != 0;
  f.red_max = wire::read_u16(bytes, 4);
  f.green_max = wire::read_u16(bytes, 6);
  f.blue_max = wire::read_u16(bytes, 8);
  f.red_shift = bytes[10];
  f.green_shift = bytes[11];
  f.blue_shift = bytes[12];
  if (!f.is_valid()) return std::unexpected(ProtocolError{ProtocolError::InvalidPixelFormat{}});
  return f;
}

std::array<std::uint8_t, kPixelFormatSize> PixelFormat::to_bytes() const {
  std::array<std::uint8_t, kPixelFormatSize> out{};
  out[0] = bits_per_pixel;
  out[1] = depth;
  out[2] = big_endian ? 1 : 0;
  out[3] = true_colour ? 1 : 0;
  wire::put_u16(&out[4], red_max);
  wire::put_u16(&out[6], green_max);
  wire::put_u16(&out[8], blue_max);
  out[10] = red_shift;
  out[11] = green_shift;
  out[12] = blue_shift;
  return out;
}

// Returns blue, green, red and a fixed 255, in that order. For a 16-bit little-endian pixel 00 F8,
// raw is 0xF800; red with shift 11 and maximum 31 is 31, which scales to 255.
std::expected<std::array<std::uint8_t, 4>, ProtocolError> PixelFormat::decode_pixel(
    std::span<const std::uint8_t> bytes) const {
  const std::size_t size = bytes_per_pixel();
  if (bytes.size() < size) return need(size, bytes.size());
  // A zero maximum would divide by zero; parse never yields one, but a format built by hand can.
  if (size < 1 || size > 4 || red_max == 0 || green_max == 0 || blue_max == 0) {
    return std::unexpected(ProtocolError{ProtocolError::InvalidPixelFormat{}});
  }
  std::uint32_t raw = 0;
  for (std::size_t i = 0; i < size; ++i) {
    // Visits the most significant byte first in either byte order, so the shift below serves both.
    // Three little-endian bytes are taken as 2, 1, 0.
    const std::size_t from = big_endian ? i : size - 1 - i;
    raw = (raw << 8) | bytes[from];
  }
  // Shifts of 32 or more would be undefined; a valid format never has them.
  const auto channel = [raw](std::uint8_t shift, std::uint16_t max) -> std::uint8_t {
    return shift >= 32 ? 0 : scale(raw, shift, max);
  };
  return std::array<std::uint8_t, 4>{channel(blue_shift, blue_max), channel(green_shift, green_max),
                                     channel(red_shift, red_max), 255};
}

// Treats opaque as a bitmap with the highest bit first: type 10 is byte 1, shifted right by 7 - 2
// = 5. Types from 128 up lie beyond the 16 bytes used here and count as not accepted.
bool AppleServerInitPrefix::accepts_message(std::uint8_t message_type) const {
  if (message_type >= 128) return false;
  return (opaque[message_type / 8] >> (7 - message_type % 8)) & 1;
}

// The first two bytes must be zero, then come the flags at 2 and the bitmap at 6. The returned
// span is what follows the prefix and points into name_bytes, so it must not outlive them.
std::expected<std::pair<AppleServerInitPrefix, std::span<const std::uint8_t>>, ProtocolError>
parse_apple_server_init_prefix(std::span<const std::uint8_t> name_bytes) {
  if (name_bytes.size() < kAppleServerInitPrefixSize) return need(kAppleServerInitPrefixSize, name_bytes.size());
  if (wire::read_u16(name_bytes, 0) != 0) {
    return std::unexpected(ProtocolError::malformed(MalformedElement::AppleExtraServerInitPrefix));
  }
  AppleServerInitPrefix prefix;
  prefix.flags = wire::read_u32(name_bytes, 2);
  std::copy_n(name_bytes.begin() + 6, prefix.opaque.size(), prefix.opaque.begin());
  return std::pair{prefix, name_bytes.subspan(kAppleServerInitPrefixSize)};
}

std::expected<AppleSessionRecord, ProtocolError> parse_apple_session_record(std::span<const std::uint8_t> bytes) {
  if (bytes.size() < kAppleSessionRecordSize) return need(kAppleSessionRecordSize, bytes.size());
  // The leading length does not count its own two bytes.
  if (wire::read_u16(bytes, 0) != kAppleSessionRecordSize - 2) {
    return std::unexpected(ProtocolError::malformed(MalformedElement::AppleSessionInfoLength));
  }
  AppleSessionRecord record;
  record.value = wire::read_u16(bytes, 2);
  record.allowed = wire::read_u32(bytes, 4);
  const auto field = bytes.subspan(12, 64);
  // Without a zero byte, find returns the end and the name takes all 64 bytes. Invalid UTF-8 in it
  // is replaced and does not fail the record.
  const auto nul = std::find(field.begin(), field.end(), std::uint8_t{0});
  record.console_user = utf8::decode_lossy(field.first(static_cast<std::size_t>(nul - field.begin())));
  // At least one of the two lowest bits must be set, otherwise the record is refused although its
  // layout is correct.
  if ((record.allowed & 0b11) == 0) {
    return std::unexpected(ProtocolError::malformed(MalformedElement::AppleSessionInfoPermitsNoConsoleCommand));
  }
  return record;
}

// Only the first 4 bytes are required. A body too short for the full record is accepted with
// record left unset, not reported as needing more input.
std::expected<AppleSessionAck, ProtocolError> parse_session_select_ack(std::span<const std::uint8_t> body) {
  if (body.size() < 4) return need(4, body.size());
  AppleSessionAck ack;
  constexpr std::size_t kWithRecord = 4 + kAppleSessionRecordSize;
  if (body.size() >= kWithRecord) {
    const auto record_bytes = body.subspan(4, kAppleSessionRecordSize);
    // An all-zero area means that no record was sent. Parsing it would fail on the length field
    // and reject a usable reply.
    if (std::any_of(record_bytes.begin(), record_bytes.end(), [](std::uint8_t b) { return b != 0; })) {
      auto record = parse_apple_session_record(record_bytes);
      if (!record) return std::unexpected(record.error());
      ack.record = std::move(*record);
    }
  }
  ack.silent = (body[1] & 1) != 0;
  ack.status = body[2];
  ack.accepted = ack.status == 0;
  return ack;
}

// Puts the length without its own two bytes at 0, the value 1 at 2, the command at 8 and the name
// from 10 on.
std::array<std::uint8_t, kSessionSelectMessageSize> session_select_message(std::uint8_t command,
                                                                           std::string_view user_name) {
  std::array<std::uint8_t, kSessionSelectMessageSize> out{};
  wire::put_u16(&out[0], kSessionSelectMessageSize - 2);
  wire::put_u16(&out[2], 1);
  out[8] = command;
  // Limits the name to indexes 10 to 72 without splitting a multi-byte character. Zeros follow a
  // shorter name because the array starts cleared.
  const auto name = utf8::cut_to_boundary(user_name, 63);
  std::copy(name.begin(), name.end(), out.begin() + 10);
  return out;
}

}  // namespace rfb_protocol::types

// A calendar date, a time of day to the nanosecond and a UTC offset, with the RFC 3339 text every
// store file uses.
#pragma once

#include <fmt/format.h>

#include <chrono>
#include <compare>
#include <cstdint>
#include <expected>
#include <string>
#include <string_view>

namespace connection_store {

struct Timestamp {
  std::int32_t year = 1970;
  std::uint8_t month = 1;  // 1..12
  std::uint8_t day = 1;    // 1..31
  std::uint8_t hour = 0;
  std::uint8_t minute = 0;
  std::uint8_t second = 0;
  std::uint32_t nanosecond = 0;     // 0..999,999,999
  std::int32_t offset_seconds = 0;  // east of UTC

  // The instant as seconds and nanoseconds since 1970-01-01 00:00:00 UTC.
  struct Instant {
    std::int64_t seconds;
    std::uint32_t nanos;
    auto operator<=>(const Instant&) const = default;
  };

  static Timestamp from_sys(std::chrono::system_clock::time_point t);  // in UTC
  static Timestamp now_utc();
  Instant instant() const;
  Timestamp whole_seconds() const;  // the same time with the fraction set to zero

  bool operator==(const Timestamp&) const = default;
};

// Fails, with the name of the component, for a year outside 0..9999, an offset of 24 hours or
// more, or an offset with seconds.
std::expected<std::string, std::string> format_rfc3339(const Timestamp& t);
std::expected<Timestamp, std::string> parse_rfc3339(std::string_view text);

// Days since 1970-01-01 of a proleptic Gregorian date, and back.
std::int64_t days_from_civil(std::int64_t y, unsigned m, unsigned d);
unsigned days_in_month(std::int64_t year, unsigned month);

}  // namespace connection_store

/*
 * Converts between calendar fields with a UTC offset, seconds counted from 1970-01-01, and RFC
 * 3339 text. Clock readings are split into UTC fields by way of a day number, and instant() goes
 * the other way, from fields to a day number and then to seconds with the offset taken out. The
 * parser checks its input strictly from left to right and uses both directions to decide whether a
 * second of 60 is allowed. Failures come back as text that names the offending component.
 */
#include "connection_store/timestamp.hpp"

#include <cstdlib>

namespace connection_store {

namespace {

constexpr std::int64_t kSecondsPerDay = 86400;

// Century years are leap years only when divisible by 400: 2000 is one, 1900 is not.
bool is_leap(std::int64_t y) { return (y % 4 == 0 && y % 100 != 0) || y % 400 == 0; }

// Inverse of days_from_civil. Years are counted from 1 March, so a leap day falls at the end of a
// year and never shifts the months before it. Day 0 becomes 719468, which gives era 4, year of era
// 369, day of year 306 and month index 10: 1 January, and the last step turns 1969 into 1970.
void civil_from_days(std::int64_t z, std::int64_t& y, unsigned& m, unsigned& d) {
  z += 719468;
  // Division truncates toward zero, so negative values are shifted first to round down; doe then
  // stays within 0..146096 and fits the unsigned arithmetic below.
  const std::int64_t era = (z >= 0 ? z : z - 146096) / 146097;
  const auto doe = static_cast<unsigned>(z - era * 146097);
  const unsigned yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
  y = static_cast<std::int64_t>(yoe) + era * 400;
  const unsigned doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
  const unsigned mp = (5 * doy + 2) / 153;
  d = doy - (153 * mp + 2) / 5 + 1;
  m = mp < 10 ? mp + 3 : mp - 9;
  // January and February belong to the March-based year that began earlier, so the calendar year
  // is one higher.
  if (m <= 2) ++y;
}

std::string component_error(std::string_view component) {
  return fmt::format("the '{}' component could not be parsed", component);
}

}  // namespace

std::int64_t days_from_civil(std::int64_t y, unsigned m, unsigned d) {
  // Moves January and February into the previous March-based year, matching civil_from_days; the
  // two functions must keep the same shift and the same 719468.
  y -= m <= 2;
  const std::int64_t era = (y >= 0 ? y : y - 399) / 400;
  const auto yoe = static_cast<unsigned>(y - era * 400);
  const unsigned doy = (153 * (m > 2 ? m - 3 : m + 9) + 2) / 5 + d - 1;
  const unsigned doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
  return era * 146097 + static_cast<std::int64_t>(doe) - 719468;
}

unsigned days_in_month(std::int64_t year, unsigned month) {
  static constexpr unsigned kDays[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  if (month == 2 && is_leap(year)) return 29;
  // The modulo only keeps the index inside the table. It does not validate: month 13 reads as
  // January, so callers must check the month first.
  return kDays[(month - 1) % 12];
}

Timestamp Timestamp::from_sys(std::chrono::system_clock::time_point t) {
  const auto ns = std::chrono::duration_cast<std::chrono::nanoseconds>(t.time_since_epoch()).count();
  std::int64_t secs = ns / 1'000'000'000;
  std::int64_t frac = ns % 1'000'000'000;
  // Truncating division leaves a negative remainder before 1970. One nanosecond before the epoch
  // gives secs 0 and frac -1, corrected to secs -1 and frac 999999999; the day split below needs
  // the same correction and yields 1969-12-31T23:59:59.
  if (frac < 0) {
    frac += 1'000'000'000;
    --secs;
  }
  std::int64_t days = secs / kSecondsPerDay;
  std::int64_t rem = secs % kSecondsPerDay;
  if (rem < 0) {
    rem += kSecondsPerDay;
    --days;
  }
  Timestamp out;
  std::int64_t y = 0;
  unsigned m = 0, d = 0;
  civil_from_days(days, y, m, d);
  out.year = static_cast<std::int32_t>(y);
  out.month = static_cast<std::uint8_t>(m);
  out.day = static_cast<std::uint8_t>(d);
  out.hour = static_cast<std::uint8_t>(rem / 3600);
  out.minute = static_cast<std::uint8_t>(rem / 60 % 60);
  out.second = static_cast<std::uint8_t>(rem % 60);
  out.nanosecond = static_cast<std::uint32_t>(frac);
  return out;
}

Timestamp Timestamp::now_utc() { return from_sys(std::chrono::system_clock::now()); }

Timestamp::Instant Timestamp::instant() const {
  const std::int64_t days = days_from_civil(year, month, day);
  // Subtracting the offset turns local time into UTC, so 12:00 at +02:00 and 10:00 at Z give the
  // same instant.
  const std::int64_t secs = days * kSecondsPerDay + hour * 3600 + minute * 60 + second - offset_seconds;
  return {secs, nanosecond};
}

Timestamp Timestamp::whole_seconds() const {
  Timestamp t = *this;
  t.nanosecond = 0;
  return t;
}

std::expected<std::string, std::string> format_rfc3339(const Timestamp& t) {
  if (t.year < 0 || t.year > 9999) {
    return std::unexpected(std::string("the 'year' component cannot be formatted into the requested format"));
  }
  // The sign is written separately from the magnitude, so an offset of -1800 seconds comes out as
  // -00:30 and keeps its minus.
  const std::int32_t abs_offset = std::abs(t.offset_seconds);
  if (abs_offset / 3600 > 23) {
    return std::unexpected(
        std::string("the 'offset hour' component cannot be formatted into the requested format"));
  }
  // The text form has only hours and minutes for the offset; an offset such as 3630 seconds is
  // refused rather than rounded.
  if (abs_offset % 60 != 0) {
    return std::unexpected(
        std::string("the 'offset second' component cannot be formatted into the requested format"));
  }
  std::string out = fmt::format("{:04}-{:02}-{:02}T{:02}:{:02}:{:02}", t.year, t.month, t.day, t.hour,
                                t.minute, t.second);
  // Padding to nine digits keeps leading zeros before trailing ones are cut: 750000000 becomes .75
  // and 5000 becomes .000005. The loop ends because the value is not zero.
  if (t.nanosecond != 0) {
    std::string digits = fmt::format("{:09}", t.nanosecond);
    while (digits.back() == '0') digits.pop_back();
    out += '.';
    out += digits;
  }
  if (t.offset_seconds == 0) {
    out += 'Z';
  } else {
    out += fmt::format("{}{:02}:{:02}", t.offset_seconds < 0 ? '-' : '+', abs_offset / 3600,
                       abs_offset / 60 % 60);
  }
  return out;
}

std::expected<Timestamp, std::string> parse_rfc3339(std::string_view s) {
  std::size_t pos = 0;
  // Reads exactly n ASCII digits.
  auto digits = [&](std::size_t n, int& value) {
    if (pos + n > s.size()) return false;
    value = 0;
    for (std::size_t i = 0; i < n; ++i) {
      const char c = s[pos + i];
      if (c < '0' || c > '9') return false;
      value = value * 10 + (c - '0');
    }
    pos += n;
    return true;
  };
  auto literal = [&](char c) {
    if (pos >= s.size() || s[pos] != c) return false;
    ++pos;
    return true;
  };
  int year = 0, month = 0, day = 0, hour = 0, minute = 0, second = 0;
  if (!digits(4, year)) return std::unexpected(component_error("year"));
  // A missing delimiter is reported under the component that should have followed it.
  if (!literal('-')) return std::unexpected(component_error("month"));
  if (!digits(2, month) || month < 1 || month > 12) return std::unexpected(component_error("month"));
  if (!literal('-')) return std::unexpected(component_error("day"));
  // The month has passed its range check by now, which days_in_month relies on.
  if (!digits(2, day) || day < 1 || static_cast<unsigned>(day) > days_in_month(year, month)) {
    return std::unexpected(component_error("day"));
  }
  // Any one character separates date and time; it must be a whole scalar value.
  if (pos >= s.size()) return std::unexpected(component_error("separator"));
  {
    const auto lead = static_cast<unsigned char>(s[pos]);
    // The lead byte gives the UTF-8 length: 0x54 ('T') is one byte, 0xE2 starts three. A sequence
    // cut off by the end of input is refused.
    const std::size_t len = lead < 0x80 ? 1 : (lead & 0xE0) == 0xC0 ? 2 : (lead & 0xF0) == 0xE0 ? 3 : 4;
    if (pos + len > s.size()) return std::unexpected(component_error("separator"));
    pos += len;
  }
  if (!digits(2, hour) || hour > 23) return std::unexpected(component_error("hour"));
  if (!literal(':')) return std::unexpected(component_error("minute"));
  if (!digits(2, minute) || minute > 59) return std::unexpected(component_error("minute"));
  if (!literal(':')) return std::unexpected(component_error("second"));
  // 60 is let through here and judged at the end, once the offset is known.
  if (!digits(2, second) || second > 60) return std::unexpected(component_error("second"));
  std::uint32_t nanos = 0;
  if (pos < s.size() && s[pos] == '.') {
    ++pos;
    std::size_t count = 0;
    while (pos < s.size() && s[pos] >= '0' && s[pos] <= '9') {
      // Digits after the ninth are consumed but dropped, so the value stays at or below 999999999
      // and cannot overflow 32 bits.
      if (count < 9) nanos = nanos * 10 + static_cast<std::uint32_t>(s[pos] - '0');
      ++count;
      ++pos;
    }
    if (count == 0) return std::unexpected(component_error("subsecond"));
    // Scales short fractions up to nanoseconds: .5 is read as 5 and multiplied by ten eight times,
    // giving 500000000.
    for (std::size_t i = count; i < 9; ++i) nanos *= 10;
  }
  std::int32_t offset = 0;
  if (pos < s.size() && (s[pos] == 'Z' || s[pos] == 'z')) {
    ++pos;
  } else if (pos < s.size() && (s[pos] == '+' || s[pos] == '-')) {
    const bool negative = s[pos] == '-';
    ++pos;
    int oh = 0, om = 0;
    if (!digits(2, oh) || oh > 23) return std::unexpected(component_error("offset hour"));
    if (!literal(':')) return std::unexpected(component_error("offset minute"));
    if (!digits(2, om) || om > 59) return std::unexpected(component_error("offset minute"));
    // The sign applies to hours and minutes together: -05:30 gives -19800.
    offset = (oh * 3600 + om * 60) * (negative ? -1 : 1);
  } else {
    return std::unexpected(component_error("offset hour"));
  }
  if (pos != s.size()) {
    return std::unexpected(std::string("unexpected trailing characters; the end of input was expected"));
  }
  Timestamp t;
  t.year = year;
  t.month = static_cast<std::uint8_t>(month);
  t.day = static_cast<std::uint8_t>(day);
  t.hour = static_cast<std::uint8_t>(hour);
  t.minute = static_cast<std::uint8_t>(minute);
  t.second = static_cast<std::uint8_t>(second);
  t.nanosecond = nanos;
  t.offset_seconds = offset;
  if (second == 60) {
    // A leap second only exists at the end of a UTC month; it is kept as the last instant of :59.
    t.second = 59;
    // The check has to be made in UTC, so the time is converted with :59 in place.
    // 2017-01-01T00:59:60+01:00 becomes 2016-12-31T23:59:59 and is accepted, though its local date
    // is not a month end.
    const Timestamp utc = Timestamp::from_sys(std::chrono::system_clock::time_point{
        std::chrono::seconds{t.instant().seconds}});
    if (utc.hour != 23 || utc.minute != 59 || utc.day != days_in_month(utc.year, utc.month)) {
      return std::unexpected(component_error("second"));
    }
    // Replaces any fraction that was parsed, so the result sorts after the other instants of that
    // :59 second.
    t.nanosecond = 999'999'999;
  }
  return t;
}

}  // namespace connection_store

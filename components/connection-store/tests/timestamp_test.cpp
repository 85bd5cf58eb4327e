/*
 * Checks the conversion between timestamps and RFC 3339 text in both directions, and the
 * comparison of times with different offsets. Tables pair a text with a timestamp or an error
 * message, and one loop runs each table. Writing is strict and yields a single form, while reading
 * also accepts looser spellings and names the component that stopped it.
 */
#include <gtest/gtest.h>

#include "connection_store/timestamp.hpp"
#include "test_support.hpp"

namespace connection_store {
namespace timestamp_test {

using testing::at;

TEST(Rfc3339, WritesWholeSecondsFractionsAndOffsets) {
  // Each pair is checked both ways, so the texts must be in the exact form the writer produces:
  // fractions without trailing zeros, and Z for a zero offset.
  struct Case {
    Timestamp t;
    const char* text;
  } cases[] = {
      {at(2024, 6, 1, 10, 20, 30), "2024-06-01T10:20:30Z"},
      {at(2024, 6, 1, 10, 20, 30, 120'000'000), "2024-06-01T10:20:30.12Z"},
      {at(2024, 6, 1, 10, 20, 30, 1), "2024-06-01T10:20:30.000000001Z"},
      {at(2024, 6, 1, 10, 20, 30, 0, 180), "2024-06-01T10:20:30+03:00"},
      {at(2024, 6, 1, 10, 20, 30, 500'000'000, -330), "2024-06-01T10:20:30.5-05:30"},
      {at(0, 1, 1, 0, 0, 0), "0000-01-01T00:00:00Z"},
      {at(9999, 12, 31, 23, 59, 59, 999'999'999, 23 * 60 + 59), "9999-12-31T23:59:59.999999999+23:59"},
  };
  for (const auto& c : cases) {
    auto text = format_rfc3339(c.t);
    ASSERT_TRUE(text) << c.text;
    EXPECT_EQ(*text, c.text);
    auto back = parse_rfc3339(c.text);
    ASSERT_TRUE(back) << c.text << ": " << back.error();
    EXPECT_EQ(*back, c.t) << c.text;
  }
}

TEST(Rfc3339, RefusesToWriteWhatTheTextCannotHold) {
  Timestamp year = at(10000, 1, 1, 0, 0, 0);
  Timestamp negative_year = at(-1, 1, 1, 0, 0, 0);
  // 24 hours is one minute past the largest offset that can be written, +23:59.
  Timestamp offset_hours = at(2024, 1, 1, 0, 0, 0, 0, 24 * 60);
  Timestamp offset_seconds = at(2024, 1, 1, 0, 0, 0);
  // Set directly because the helper takes whole minutes. 3601 seconds is one second over an hour,
  // which the hh:mm form cannot express.
  offset_seconds.offset_seconds = 3601;
  for (const auto& t : {year, negative_year, offset_hours, offset_seconds}) EXPECT_FALSE(format_rfc3339(t));
}

TEST(Rfc3339, ReadsTheLenientForms) {
  // Digits after the ninth are cut, so .1234567891234 reads as 123456789 nanoseconds. A leap
  // second becomes the last nanosecond of second 59. Its place is judged in UTC: 02:59:60+03:00 on
  // 1 January is 23:59:60 on 31 December.
  struct Case {
    const char* text;
    Timestamp expected;
  } cases[] = {
      {"2024-06-01t10:20:30z", at(2024, 6, 1, 10, 20, 30)},
      {"2024-06-01 10:20:30Z", at(2024, 6, 1, 10, 20, 30)},
      {"2024-06-01T10:20:30.1234567891234Z", at(2024, 6, 1, 10, 20, 30, 123'456'789)},
      {"2024-02-29T00:00:00-00:30", at(2024, 2, 29, 0, 0, 0, 0, -30)},
      // A leap second at the end of a UTC month, also when written in another offset.
      {"2016-12-31T23:59:60Z", at(2016, 12, 31, 23, 59, 59, 999'999'999)},
      {"2017-01-01T02:59:60+03:00", at(2017, 1, 1, 2, 59, 59, 999'999'999, 180)},
  };
  for (const auto& c : cases) {
    auto t = parse_rfc3339(c.text);
    ASSERT_TRUE(t) << c.text << ": " << t.error();
    EXPECT_EQ(*t, c.expected) << c.text;
  }
}

TEST(Rfc3339, NamesTheComponentThatFailed) {
  // Parsing stops at the first bad component, and its name is the whole message. Second 60 is
  // refused in the middle of June, as a leap second has to end a UTC month. A text that ends
  // before its offset is reported as a bad offset hour.
  struct Case {
    const char* text;
    const char* message;
  } cases[] = {
      {"", "the 'year' component could not be parsed"},
      {"24-06-01T10:20:30Z", "the 'year' component could not be parsed"},
      {"2024-13-01T10:20:30Z", "the 'month' component could not be parsed"},
      {"2023-02-29T10:20:30Z", "the 'day' component could not be parsed"},
      {"2024-06-01", "the 'separator' component could not be parsed"},
      {"2024-06-01T24:00:00Z", "the 'hour' component could not be parsed"},
      {"2024-06-01T10:60:00Z", "the 'minute' component could not be parsed"},
      {"2024-06-01T10:20:61Z", "the 'second' component could not be parsed"},
      {"2024-06-01T10:20:60Z", "the 'second' component could not be parsed"},
      {"2024-06-01T10:20:30.Z", "the 'subsecond' component could not be parsed"},
      {"2024-06-01T10:20:30", "the 'offset hour' component could not be parsed"},
      {"2024-06-01T10:20:30+24:00", "the 'offset hour' component could not be parsed"},
      {"2024-06-01T10:20:30+01:60", "the 'offset minute' component could not be parsed"},
      {"2024-06-01T10:20:30Zx", "unexpected trailing characters; the end of input was expected"},
  };
  for (const auto& c : cases) {
    auto t = parse_rfc3339(c.text);
    ASSERT_FALSE(t) << c.text;
    EXPECT_EQ(t.error(), c.message) << c.text;
  }
}

TEST(Timestamp, ComparesInstantsAcrossOffsets) {
  // 03:00 at +03:00 is midnight UTC. At +04:00 the same clock time is 23:00 on the day before,
  // hence the smaller instant below.
  EXPECT_EQ(at(2024, 1, 1, 3, 0, 0, 0, 180).instant(), at(2024, 1, 1, 0, 0, 0).instant());
  EXPECT_LT(at(2024, 1, 1, 3, 0, 0, 0, 240).instant(), at(2024, 1, 1, 0, 0, 0).instant());
  // 951782400 seconds are 11016 whole days after 1970-01-01, which lands on the leap day of 2000.
  EXPECT_EQ(Timestamp::from_sys(std::chrono::system_clock::time_point{std::chrono::seconds{951782400}}),
            at(2000, 2, 29, 0, 0, 0));
}

}  // namespace timestamp_test
}  // namespace connection_store

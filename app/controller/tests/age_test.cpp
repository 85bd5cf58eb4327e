#include "velmarquin/app/age.hpp"

#include <gtest/gtest.h>

#include "test_time.hpp"

namespace velmarquin::app::sidebar {
namespace age_test {

using test::at;
using test::seconds_before;

TEST(AgeOf, NoStampIsNever) {
  EXPECT_EQ(age_of(std::nullopt, at("2026-05-01T12:00:00Z")), (Age{AgeUnit::Never, 0, {}}));
}

TEST(AgeOf, StepsAtTheirBoundaries) {
  struct Case {
    std::int64_t seconds;
    AgeUnit unit;
    std::uint32_t count;
  };
  const Case cases[] = {
      {-3600, AgeUnit::JustNow, 0}, {0, AgeUnit::JustNow, 0},       {44, AgeUnit::JustNow, 0},
      {45, AgeUnit::Minutes, 1},    {89, AgeUnit::Minutes, 1},      {90, AgeUnit::Minutes, 2},
      {3569, AgeUnit::Minutes, 59}, {3570, AgeUnit::Hours, 1},      {5370, AgeUnit::Hours, 2},
      {127769, AgeUnit::Hours, 35}, {127770, AgeUnit::Days, 2},     {5138969, AgeUnit::Days, 59},
  };
  const auto now = at("2026-05-01T12:00:00Z");
  for (const auto& c : cases) {
    EXPECT_EQ(age_of(seconds_before(now, c.seconds), now), (Age{c.unit, c.count, {}})) << c.seconds;
  }
}

TEST(AgeOf, OldStampShowsItsOwnCalendarDate) {
  const auto now = at("2026-05-01T12:00:00Z");
  EXPECT_EQ(age_of(seconds_before(now, 5138970), now).unit, AgeUnit::Date);
  // 23:30 at UTC-5 is already the next day in UTC; the stamp's own date is shown.
  const Age age = age_of(at("2025-03-04T23:30:00-05:00"), now);
  EXPECT_EQ(age, (Age{AgeUnit::Date, 0, "2025-03-04"}));
}

TEST(AgeOf, OffsetsAndFractionsAreTakenIntoAccount) {
  // Same instant written with two offsets.
  EXPECT_EQ(age_of(at("2026-05-01T14:00:00+02:00"), at("2026-05-01T12:00:44Z")).unit, AgeUnit::JustNow);
  // 44.9 seconds are 44 whole seconds.
  EXPECT_EQ(age_of(at("2026-05-01T12:00:00.100Z"), at("2026-05-01T12:00:45Z")).unit, AgeUnit::JustNow);
  EXPECT_EQ(age_of(at("2026-05-01T12:00:00Z"), at("2026-05-01T12:00:45Z")).unit, AgeUnit::Minutes);
}

// The wait until an age reads otherwise ends exactly where `age_of` steps: one second before
// it the age still reads as now, at it the age differs.
TEST(UntilAgeChanges, EndsWhereTheAgeSteps) {
  const auto now = at("2026-05-01T12:00:00Z");
  struct Case {
    std::int64_t seconds, wait;
  };
  const Case cases[] = {
      {-10, 55}, {0, 45},     {44, 1},     {45, 45},       {89, 1},     {90, 60},      {120, 30},
      {3569, 1}, {3570, 1800}, {5369, 1}, {127769, 1}, {127770, 86400}, {214169, 1}, {5138969, 1},
  };
  for (const auto& c : cases) {
    const auto stamp = seconds_before(now, c.seconds);
    const auto wait = until_age_changes(stamp, now);
    ASSERT_TRUE(wait) << c.seconds;
    EXPECT_EQ(*wait, std::chrono::seconds(c.wait)) << c.seconds;
    const auto later = [&](std::int64_t by) { return seconds_before(now, -by); };
    EXPECT_EQ(age_of(stamp, later(c.wait - 1)), age_of(stamp, now)) << c.seconds;
    EXPECT_NE(age_of(stamp, later(c.wait)), age_of(stamp, now)) << c.seconds;
  }
  EXPECT_FALSE(until_age_changes(std::nullopt, now));
  EXPECT_FALSE(until_age_changes(seconds_before(now, 5138970), now)) << "a date stays";
  // A fraction of a second counts: 44.9 s old changes in 0.1 s.
  EXPECT_EQ(until_age_changes(at("2026-05-01T11:59:15.100Z"), now), std::chrono::milliseconds(100));
}

TEST(AgeOf, UiCountSaturates) {
  EXPECT_EQ(ui_count(7), 7);
  EXPECT_EQ(ui_count(4'000'000'000u), 2147483647);
}

}  // namespace age_test
}  // namespace velmarquin::app::sidebar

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

TEST(AgeOf, UiCountSaturates) {
  EXPECT_EQ(ui_count(7), 7);
  EXPECT_EQ(ui_count(4'000'000'000u), 2147483647);
}

}  // namespace age_test
}  // namespace velmarquin::app::sidebar

#include "velmarquin/app/age.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <limits>

namespace velmarquin::app::sidebar {

Age age_of(const std::optional<connection_store::Timestamp>& stamp, const connection_store::Timestamp& now) {
  if (!stamp) return {AgeUnit::Never, 0, {}};
  const auto from = stamp->instant();
  const auto to = now.instant();
  std::int64_t s = to.seconds - from.seconds;
  if (to.nanos < from.nanos) --s;  // whole seconds only
  if (s < 45) return {AgeUnit::JustNow, 0, {}};
  const std::int64_t m = (s + 30) / 60;
  if (s < 3570) return {AgeUnit::Minutes, static_cast<std::uint32_t>(m), {}};
  const std::int64_t h = (m + 30) / 60;
  if (s < 127770) return {AgeUnit::Hours, static_cast<std::uint32_t>(h), {}};
  if (s < 5138970) return {AgeUnit::Days, static_cast<std::uint32_t>((h + 12) / 24), {}};
  return {AgeUnit::Date, 0, fmt::format("{}-{:02}-{:02}", stamp->year, stamp->month, stamp->day)};
}

std::optional<std::chrono::nanoseconds> until_age_changes(const std::optional<connection_store::Timestamp>& stamp,
                                                          const connection_store::Timestamp& now) {
  if (!stamp) return std::nullopt;
  constexpr std::int64_t kNanos = 1'000'000'000;
  const auto from = stamp->instant();
  const auto to = now.instant();
  const std::int64_t elapsed = (to.seconds - from.seconds) * kNanos + (static_cast<std::int64_t>(to.nanos) - from.nanos);
  const std::int64_t s = elapsed >= 0 ? elapsed / kNanos : -((-elapsed + kNanos - 1) / kNanos);
  // The whole seconds at which the next step of `age_of` is reached: the rounded minutes,
  // hours and days each move half a step past their own whole values.
  std::int64_t next = 45;
  if (s >= 45) {
    const std::int64_t m = (s + 30) / 60;
    const std::int64_t h = (m + 30) / 60;
    const auto second_of_minute = [](std::int64_t minutes) { return 60 * minutes - 30; };
    if (s < 3570)
      next = std::min<std::int64_t>(60 * m + 30, 3570);
    else if (s < 127770)
      next = std::min<std::int64_t>(second_of_minute(60 * h + 30), 127770);
    else if (s < 5138970)
      next = std::min<std::int64_t>(second_of_minute(60 * (24 * ((h + 12) / 24) + 12) - 30), 5138970);
    else
      return std::nullopt;
  }
  return std::chrono::nanoseconds(next * kNanos - elapsed);
}

std::int32_t ui_count(std::uint32_t count) {
  constexpr auto kMax = static_cast<std::uint32_t>(std::numeric_limits<std::int32_t>::max());
  return static_cast<std::int32_t>(count > kMax ? kMax : count);
}

}  // namespace velmarquin::app::sidebar

#include "velmarquin/app/age.hpp"

#include <fmt/format.h>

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

std::int32_t ui_count(std::uint32_t count) {
  constexpr auto kMax = static_cast<std::uint32_t>(std::numeric_limits<std::int32_t>::max());
  return static_cast<std::int32_t>(count > kMax ? kMax : count);
}

}  // namespace velmarquin::app::sidebar

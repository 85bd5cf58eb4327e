// How old a stored time is, in the coarse steps the sidebar and the host editor show.
#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>

#include "connection_store/timestamp.hpp"

namespace velmarquin::app::sidebar {

enum class AgeUnit : std::uint8_t { None = 0, Never = 1, JustNow = 2, Minutes = 3, Hours = 4, Days = 5, Date = 6 };

struct Age {
  AgeUnit unit = AgeUnit::None;
  std::uint32_t count = 0;
  std::string text;  // the stamp's own date, for Date only
  bool operator==(const Age&) const = default;
};

// Minutes, hours and days are each rounded to nearest from the step below, so the day count
// comes from the rounded hours.
Age age_of(const std::optional<connection_store::Timestamp>& stamp, const connection_store::Timestamp& now);

// How long until `age_of(stamp, ...)` next reads otherwise than at `now`; none when it never
// will (no stamp, or old enough to show its date).
std::optional<std::chrono::nanoseconds> until_age_changes(const std::optional<connection_store::Timestamp>& stamp,
                                                          const connection_store::Timestamp& now);

// The signed 32-bit count the UI takes.
std::int32_t ui_count(std::uint32_t count);

}  // namespace velmarquin::app::sidebar

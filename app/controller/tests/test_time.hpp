#pragma once

#include <gtest/gtest.h>

#include <string_view>

#include "connection_store/timestamp.hpp"

namespace velmarquin::app::test {

inline connection_store::Timestamp at(std::string_view rfc3339) {
  auto t = connection_store::parse_rfc3339(rfc3339);
  EXPECT_TRUE(t.has_value()) << rfc3339;
  return t.value_or(connection_store::Timestamp{});
}

// `now` moved back by a number of seconds, same offset.
inline connection_store::Timestamp seconds_before(const connection_store::Timestamp& now, std::int64_t seconds) {
  const auto instant = now.instant();
  auto t = connection_store::Timestamp::from_sys(std::chrono::system_clock::time_point(
      std::chrono::seconds(instant.seconds - seconds) + std::chrono::nanoseconds(instant.nanos)));
  return t;
}

}  // namespace velmarquin::app::test

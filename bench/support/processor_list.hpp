// A processor list as taskset writes it ("2-4,9"), for the benchmarks that pin their children.
#pragma once

#include <sched.h>

#include <charconv>
#include <optional>
#include <string_view>

namespace bench_support {

// The set the list names; none when the list is empty, malformed or names a processor beyond
// what a cpu_set_t holds.
inline std::optional<cpu_set_t> parse_cpus(std::string_view list) {
  cpu_set_t set;
  CPU_ZERO(&set);
  const auto number = [](std::string_view text, int& value) {
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    return error == std::errc{} && end == text.data() + text.size() && value >= 0 && value < CPU_SETSIZE;
  };
  while (true) {
    const auto comma = list.find(',');
    const std::string_view part = list.substr(0, comma);
    const auto dash = part.find('-');
    int first = 0, last = 0;
    if (!number(part.substr(0, dash), first)) return std::nullopt;
    if (dash == std::string_view::npos) {
      last = first;
    } else if (!number(part.substr(dash + 1), last) || last < first) {
      return std::nullopt;
    }
    for (int c = first; c <= last; ++c) CPU_SET(c, &set);
    if (comma == std::string_view::npos) return set;
    list.remove_prefix(comma + 1);
  }
}

}  // namespace bench_support

// Strict reading of a filter text, for values that come from the environment.
#pragma once

#include <optional>
#include <string_view>

#include "logging/log.hpp"

namespace logging {

// Like Filter::parse, but nothing when a directive cannot be read (an unknown level, an empty
// target, characters no target has). An empty text parses.
std::optional<Filter> parse_filter_strict(std::string_view directives);

// The text without leading and trailing spaces and tabs.
std::string_view trim_blanks(std::string_view s);

}  // namespace logging

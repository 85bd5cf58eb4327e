// An environment variable read as text.
#pragma once

#include <expected>
#include <optional>
#include <string>

namespace velmarquin::app {

// Nothing when unset; the error "{} is not valid Unicode" when its bytes are not UTF-8.
std::expected<std::optional<std::string>, std::string> read_env_text(const char* name);

}  // namespace velmarquin::app
